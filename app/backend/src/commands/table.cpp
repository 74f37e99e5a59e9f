// The command table: every command the front end can call, by name, with its
// kind (sync: runs on the calling thread; async: a task of its own on the
// runtime) and its handler.

#include "commands/registry.hpp"
#include "router.hpp"

namespace kova::app {

void register_commands(Router& router) {
  // What this platform offers the front end, and the codec self-test (capabilities.cpp).
  router.add_sync("discovery_capabilities",  discovery_capabilities_command);
  router.add_sync("donate_capabilities",     donate_capabilities_command);
  router.add_sync("preview_codec_status",    preview_codec_status_command);
  router.add_sync("open_codec_page",         open_codec_page_command);
  router.add_async("pick_export_directory",  pick_export_directory_command);

  // Quitting once the user confirmed it (quit.cpp).
  router.add_sync("quit_app",                quit_app_command);

  // Files the user takes away: the log export and the tip-code image (files.cpp).
  router.add_async("save_log_file",          save_log_file_command);
  router.add_async("save_donate_code",       save_donate_code_command);
  router.add_async("share_donate_code",      share_donate_code_command);

  // The diagnostic report (diagnostics.cpp).
  router.add_async("save_diagnostic_report", save_diagnostic_report_command);

  // Starting an export job (export_start.cpp).
  router.add_async("start_export",           start_export_command);

  // An export job once it exists (jobs.cpp).
  router.add_sync("cancel_export",           cancel_export_command);
  router.add_sync("discard_job",             discard_job_command);
  router.add_sync("resolve_conflict",        resolve_conflict_command);
  router.add_sync("get_export_results",      get_export_results_command);
  router.add_sync("attach_export",           attach_export_command);
  router.add_async("retry_job",              retry_job_command);
  router.add_async("resume_job",             resume_job_command);

  // Deleting files on the camera (delete.cpp).
  router.add_async("delete_contents",        delete_contents_command);
  router.add_sync("cancel_delete",           cancel_delete_command);

  // Finding and connecting a camera (connect.cpp).
  router.add_async("discover_cameras",       discover_cameras_command);
  router.add_async("connect_camera",         connect_camera_command);
  router.add_sync("disconnect_camera",       disconnect_camera_command);

  // The connected camera's state and storage (status.cpp).
  router.add_async("get_device_status",      get_device_status_command);
  router.add_async("select_storage",         select_storage_command);

  // The camera's change events (events.cpp).
  router.add_async("poll_events",            poll_events_command);
  router.add_async("watch_events",           watch_events_command);

  // Listing a card folder (listing.cpp).
  router.add_async("contents_number",        contents_number_command);
  router.add_async("list_contents_page",     list_contents_page_command);
  router.add_async("list_contents",          list_contents_command);

  // File information (content_info.cpp).
  router.add_async("load_content_info",      load_content_info_command);

  // Thumbnails and full images (images.cpp).
  router.add_async("get_thumbnail",          get_thumbnail_command);
  router.add_async("get_full_image",         get_full_image_command);
}

}  // namespace kova::app
