#pragma once
// The command table (commands/table.cpp) and the handler of every command in
// it. Each handler lives in the file named above its declaration, beside the
// code it calls.

#include <boost/asio/awaitable.hpp>

namespace kova::app {

class Router;
struct Call;

// Registers every command of the table.
void register_commands(Router& router);

// capabilities.cpp
void discovery_capabilities_command(Call& call);
void donate_capabilities_command(Call& call);
void preview_codec_status_command(Call& call);
void open_codec_page_command(Call& call);
boost::asio::awaitable<void> pick_export_directory_command(Call call);

// quit.cpp
void quit_app_command(Call& call);

// files.cpp
boost::asio::awaitable<void> save_log_file_command(Call call);
boost::asio::awaitable<void> save_donate_code_command(Call call);
boost::asio::awaitable<void> share_donate_code_command(Call call);

// diagnostics.cpp
boost::asio::awaitable<void> save_diagnostic_report_command(Call call);

// export_start.cpp
boost::asio::awaitable<void> start_export_command(Call call);

// jobs.cpp
void cancel_export_command(Call& call);
void discard_job_command(Call& call);
void resolve_conflict_command(Call& call);
void get_export_results_command(Call& call);
void attach_export_command(Call& call);
boost::asio::awaitable<void> retry_job_command(Call call);
boost::asio::awaitable<void> resume_job_command(Call call);

// delete.cpp
boost::asio::awaitable<void> delete_contents_command(Call call);
void cancel_delete_command(Call& call);

// connect.cpp
boost::asio::awaitable<void> discover_cameras_command(Call call);
boost::asio::awaitable<void> connect_camera_command(Call call);
void disconnect_camera_command(Call& call);

// status.cpp
boost::asio::awaitable<void> get_device_status_command(Call call);
boost::asio::awaitable<void> select_storage_command(Call call);

// events.cpp
boost::asio::awaitable<void> poll_events_command(Call call);
boost::asio::awaitable<void> watch_events_command(Call call);

// listing.cpp
boost::asio::awaitable<void> contents_number_command(Call call);
boost::asio::awaitable<void> list_contents_page_command(Call call);
boost::asio::awaitable<void> list_contents_command(Call call);

// content_info.cpp
boost::asio::awaitable<void> load_content_info_command(Call call);

// images.cpp
boost::asio::awaitable<void> get_thumbnail_command(Call call);
boost::asio::awaitable<void> get_full_image_command(Call call);

}  // namespace kova::app
