#include "quit_guard.hpp"

#include <boost/json/object.hpp>

#include "kova_export/job_model.hpp"
#include "kova_export/publish.hpp"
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

// A running job is in the job table and not listed as finished; the table
// is held for the whole count.
std::uint64_t running_job_count(AppState& state) { return state.registry().running_job_count(); }

// Failed files over every job record.
std::uint64_t unfinished_file_count(AppState& state) { return state.registry().unfinished_file_count(); }

// The tokens are collected under the job table and cancelled after it is
// released, so nothing a cancellation wakes can run under that lock.
void cancel_all_jobs(AppState& state) { state.registry().cancel_all_jobs(); }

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

// The rounds are told to stop first, so none starts a new temporary file
// after its next check; then every temporary file still alive is removed, so
// no partial file outlives the process.
void confirm_quit(AppState& state, AppHandle& app) {
  state.quit_confirmed.store(true, std::memory_order_seq_cst);
  cancel_all_jobs(state);
  exporter::remove_live_temporary_files();
  app.exit(0);
}

}  // namespace kova::app
