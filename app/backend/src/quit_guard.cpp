#include "quit_guard.hpp"

#include <algorithm>
#include <vector>

#include <boost/json.hpp>

#include "router.hpp"
#include "state.hpp"

namespace kova::app {

namespace {

bool is_listed(const exporter::FinishedJobs& finished, const std::string& id) {
  return std::find(finished.ids.begin(), finished.ids.end(), id) != finished.ids.end();
}

struct Pending {
  std::uint64_t jobs;
  std::uint64_t files;
  bool any() const { return jobs > 0 || files > 0; }
};

Pending pending(AppState& state) { return {running_job_count(state), unfinished_file_count(state)}; }

}  // namespace

std::uint64_t running_job_count(AppState& state) {
  auto jobs = state.jobs.lock();  // held for the whole count: jobs before finished_jobs
  std::uint64_t n = 0;
  auto finished = state.finished_jobs.lock();
  for (const auto& [id, handle] : *jobs)
    if (!is_listed(*finished, id)) ++n;
  return n;
}

std::uint64_t unfinished_file_count(AppState& state) {
  auto records = state.job_records.lock();
  std::uint64_t n = 0;
  for (const auto& [id, record] : *records) n += exporter::count_failed(*record);
  return n;
}

void cancel_all_jobs(AppState& state) {
  auto jobs = state.jobs.lock();
  std::vector<CancelToken> tokens;
  {
    auto finished = state.finished_jobs.lock();
    for (const auto& [id, handle] : *jobs)
      if (!is_listed(*finished, id)) tokens.push_back(handle.cancel);
  }
  for (const auto& t : tokens) t.cancel();
}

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
