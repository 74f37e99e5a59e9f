#include "quit_guard.hpp"

#include <boost/json.hpp>

#include "router.hpp"
#include "state.hpp"

namespace kova::app {

namespace {

struct Pending {
  std::uint64_t jobs;
  std::uint64_t files;
  bool any() const { return jobs > 0 || files > 0; }
};

Pending pending(AppState& state) { return {running_job_count(state), unfinished_file_count(state)}; }

}  // namespace

std::uint64_t running_job_count(AppState& state) { return exporter::running_job_count(state.jobs, state.finished_jobs); }

std::uint64_t unfinished_file_count(AppState& state) { return exporter::unfinished_file_count(state.job_records); }

void cancel_all_jobs(AppState& state) { exporter::cancel_all_jobs(state.jobs, state.finished_jobs); }

void emit_quit_requested(AppHandle& app, std::uint64_t running_jobs, std::uint64_t unfinished_files) {
  boost::json::object payload;
  payload.emplace("runningJobs", running_jobs);
  payload.emplace("unfinishedFiles", unfinished_files);
  app.emit("quit://requested", std::move(payload));
}

bool on_app_event_exit(AppState& state, AppHandle& app, int exit_code) {
  const auto p = pending(state);
  const bool confirmed = state.quit_confirmed.load(std::memory_order_acquire);
  if (!p.any() || confirmed) return false;
  const bool prevent = exit_code != kRestartExitCode;
  emit_quit_requested(app, p.jobs, p.files);
  return prevent;
}

bool on_close_requested(AppState& state, AppHandle& app) {
  const auto p = pending(state);
  if (!p.any() || state.quit_confirmed.load(std::memory_order_acquire)) return false;
  emit_quit_requested(app, p.jobs, p.files);
  return true;
}

void on_quit_menu(AppState& state, AppHandle& app) {
  const auto p = pending(state);
  if (!p.any() || state.quit_confirmed.load(std::memory_order_acquire)) {
    confirm_quit(state, app);
    return;
  }
  emit_quit_requested(app, p.jobs, p.files);
}

void confirm_quit(AppState& state, AppHandle& app) {
  state.quit_confirmed.store(true, std::memory_order_seq_cst);
  cancel_all_jobs(state);
  app.exit(0);
}

}  // namespace kova::app
