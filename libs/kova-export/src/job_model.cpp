/*
 * Keeps the state of export jobs: which files were selected, how they ended, and which rounds are
 * running or have ended. A job record holds one result per path, and the phase, counts, rerun
 * lists and snapshots are worked out from it on demand. A round counts as running while its id is
 * in the job table but not in the finished list. install_round_handle enters a round,
 * remember_finished_job marks its end and discard_job removes a job. Functions that hold both
 * locks take the table before the finished list; keep that order, or two threads can deadlock.
 */
#include "kova_export/job_model.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>

#include <fmt/format.h>

#include "kova_export/names.hpp"
#include "kova_export/round_events.hpp"

namespace kova::exporter {

// The JSON messages carry these names as they are, so a changed literal changes the message
// format. A value outside the enum falls past the switch.
std::string_view outcome_name(FileOutcome o) noexcept {
  switch (o) {
    case FileOutcome::Succeeded: return "Succeeded";
    case FileOutcome::Failed: return "Failed";
    case FileOutcome::Skipped: return "Skipped";
    case FileOutcome::Cancelled: return "Cancelled";
  }
  return "Failed";
}

std::string_view reason_name(FailureReason r) noexcept {
  switch (r) {
    case FailureReason::ConnectionLost: return "ConnectionLost";
    case FailureReason::DeviceBusy: return "DeviceBusy";
    case FailureReason::NotFound: return "NotFound";
    case FailureReason::IntegrityMismatch: return "IntegrityMismatch";
    case FailureReason::DiskFull: return "DiskFull";
    case FailureReason::TargetUnwritable: return "TargetUnwritable";
    case FailureReason::PublishFailed: return "PublishFailed";
    case FailureReason::ConflictSkipped: return "ConflictSkipped";
    case FailureReason::Other: return "Other";
    case FailureReason::UnsafeName: return "UnsafeName";
    case FailureReason::NameTooLong: return "NameTooLong";
    case FailureReason::SizeUnknown: return "SizeUnknown";
  }
  return "Other";
}

std::string_view state_name(RunState s) noexcept {
  switch (s) {
    case RunState::Idle: return "Idle";
    case RunState::Running: return "Running";
    case RunState::Cancelled: return "Cancelled";
    case RunState::Interrupted: return "Interrupted";
    case RunState::Failed: return "Failed";
    case RunState::Completed: return "Completed";
  }
  return "Failed";
}

std::string_view phase_name(JobPhase p) noexcept {
  switch (p) {
    case JobPhase::Draft: return "Draft";
    case JobPhase::InProgress: return "InProgress";
    case JobPhase::Stopped: return "Stopped";
    case JobPhase::Settled: return "Settled";
  }
  return "Draft";
}

bool is_final(RunState s) noexcept { return s != RunState::Idle && s != RunState::Running; }

FileResult FileResult::succeeded(std::string path, std::uint64_t bytes) {
  return {std::move(path), FileOutcome::Succeeded, std::nullopt, {}, true, bytes};
}
FileResult FileResult::failed(std::string path, FailureReason reason, std::uint64_t bytes, std::string message) {
  return {std::move(path), FileOutcome::Failed, reason, std::move(message), false, bytes};
}
// A skip carries a reason too, so a set failure_reason does not by itself mean failure; the
// failure counts go by the outcome.
FileResult FileResult::skipped(std::string path) {
  return {std::move(path), FileOutcome::Skipped, FailureReason::ConflictSkipped, {}, false, 0};
}
FileResult FileResult::cancelled(std::string path, std::uint64_t bytes) {
  return {std::move(path), FileOutcome::Cancelled, std::nullopt, {}, false, bytes};
}

std::string LedgerError::text() const {
  switch (kind) {
    case Kind::AlreadyRecorded: return fmt::format("路径已登记过结果：{}", path);
    case Kind::Overflow: return fmt::format("结果数超过选中文件总数（{}）", limit);
    case Kind::NotFinal: return "这一轮尚未进入终态，无法给出汇总";
    case Kind::Incomplete: return fmt::format("终态下结果不完整：应有 {} 条，实际 {} 条", limit, actual);
    case Kind::NotSelected: return fmt::format("路径不在选中清单里：{}", path);
  }
  return {};
}

// The duplicate check comes first. With limit 2 and a and b recorded, a again gives
// AlreadyRecorded, while c gives Overflow. A refused result leaves the ledger unchanged.
Result<void, LedgerError> ResultsLedger::record(FileResult r) {
  if (has_result(r.path)) return fail(LedgerError{LedgerError::Kind::AlreadyRecorded, r.path});
  if (results_.size() >= limit_) return fail(LedgerError{LedgerError::Kind::Overflow, {}, limit_});
  results_.push_back(std::move(r));
  return {};
}

bool ResultsLedger::has_result(std::string_view path) const {
  return std::any_of(results_.begin(), results_.end(), [&](const FileResult& r) { return r.path == path; });
}

// Needs a final state and exactly limit_ results. Each result raises one counter, so the four add
// up to total: 3 succeeded, 1 failed and 1 skipped give 5. With limit 5 and 4 results the answer
// is Incomplete.
Result<ExportSummary, LedgerError> ResultsLedger::summary() const {
  if (!is_final(state_)) return fail(LedgerError{LedgerError::Kind::NotFinal});
  if (results_.size() != limit_) return fail(LedgerError{LedgerError::Kind::Incomplete, {}, limit_, results_.size()});
  ExportSummary s;
  s.total = results_.size();
  for (const auto& r : results_) {
    switch (r.outcome) {
      case FileOutcome::Succeeded: ++s.succeeded; break;
      case FileOutcome::Failed: ++s.failed; break;
      case FileOutcome::Skipped: ++s.skipped; break;
      case FileOutcome::Cancelled: ++s.cancelled; break;
    }
  }
  return s;
}

SharedJobRecord make_job_record(std::string job_id, ExportTarget target, std::vector<std::string> paths) {
  JobRecord r;
  r.job_id = std::move(job_id);
  r.target = std::move(target);
  r.paths = std::move(paths);
  return std::make_shared<Guarded<JobRecord>>(std::move(r));
}

// Unlike the ledger, this accepts a second result for a path and replaces the first, so a retried
// file can go from Failed to Succeeded. A path outside the selection is refused.
Result<void, LedgerError> job_record_result(JobRecord& job, FileResult r) {
  if (std::find(job.paths.begin(), job.paths.end(), r.path) == job.paths.end())
    return fail(LedgerError{LedgerError::Kind::NotSelected, r.path});
  // Copied first, because r itself is moved into the map by the next call.
  auto key = r.path;
  job.results.insert_or_assign(std::move(key), std::move(r));
  return {};
}

// Once the last round is final, only the failed count decides, not which final state it was. A
// Completed round with 4 succeeded and 1 failed is Stopped; when a later round turns that file
// into a success, the job is Settled.
JobPhase job_phase(const JobRecord& job) noexcept {
  if (!job.last_state) return JobPhase::Draft;
  if (!is_final(*job.last_state)) return JobPhase::InProgress;
  return count_failed(job) > 0 ? JobPhase::Stopped : JobPhase::Settled;
}

std::uint64_t count_failed(const JobRecord& job) noexcept {
  std::uint64_t n = 0;
  for (const auto& [path, r] : job.results) n += r.outcome == FileOutcome::Failed;
  return n;
}

std::pair<std::uint64_t, std::uint64_t> count_succeeded(const JobRecord& job) noexcept {
  std::uint64_t n = 0;
  for (const auto& [path, r] : job.results) n += r.outcome == FileOutcome::Succeeded;
  return {n, job.paths.size()};
}

namespace {

// Walks the selection rather than the result map, so the output keeps the selection order. Paths
// without a result are left out.
template <class Pred>
std::vector<std::string> paths_where(const JobRecord& job, Pred pred) {
  std::vector<std::string> out;
  for (const auto& p : job.paths) {
    auto it = job.results.find(p);
    if (it != job.results.end() && pred(it->second)) out.push_back(p);
  }
  return out;
}

}  // namespace

// Only lost connections qualify, and a cancelled round offers nothing to resume. failed_paths has
// neither limit.
std::vector<std::string> resumable_paths(const JobRecord& job) {
  if (job.last_state == RunState::Cancelled) return {};
  return paths_where(job, [](const FileResult& r) {
    return r.outcome == FileOutcome::Failed && r.failure_reason == FailureReason::ConnectionLost;
  });
}

std::vector<std::string> failed_paths(const JobRecord& job) {
  return paths_where(job, [](const FileResult& r) { return r.outcome == FileOutcome::Failed; });
}

// If two succeeded paths map to one export name, emplace keeps the earlier one in selection order.
std::map<std::string, std::string> published_names(const JobRecord& job) {
  std::map<std::string, std::string> out;
  for (const auto& p : job.paths) {
    auto it = job.results.find(p);
    if (it == job.results.end() || it->second.outcome != FileOutcome::Succeeded) continue;
    out.emplace(export_name_of(p), p);  // the name the file was written under
  }
  return out;
}

// Results follow the selection order and files without one are left out, so the list can be
// shorter than total: 10 selected and 4 recorded give total 10 and 4 results. The caller must hold
// the record's lock.
JobSnapshot job_snapshot(const JobRecord& job) {
  JobSnapshot s;
  s.job_id = job.job_id;
  s.attempts = job.attempts;
  s.phase = job_phase(job);
  std::tie(s.succeeded, s.total) = count_succeeded(job);
  s.unfinished = count_failed(job);
  s.resumable = resumable_paths(job).size();
  for (const auto& p : job.paths) {
    auto it = job.results.find(p);
    if (it != job.results.end()) s.results.push_back(it->second);
  }
  return s;
}

// Gives each selected file without a result a failure and keeps the results already there. For a,
// b and c with only a recorded, stored holds b and c, which lets the caller report just the added
// ones.
EarlyEnd complete_round_early(JobRecord& job) {
  EarlyEnd out;
  for (const auto& p : job.paths) {
    if (job.results.count(p)) continue;
    auto r = FileResult::failed(p, FailureReason::Other, 0, std::string(kRoundEndedEarly));
    (void)job_record_result(job, r);
    out.stored.push_back(std::move(r));
  }
  // Set before the snapshot, because the phase in it is derived from last_state.
  job.last_state = RunState::Failed;
  out.snapshot = job_snapshot(job);
  return out;
}

JobHandle JobHandle::fresh() {
  JobHandle h{CancelToken(), std::make_shared<Guarded<std::vector<FileResult>>>(), std::make_shared<ConflictSlot>()};
  h.events = std::make_shared<RoundEvents>();
  return h;
}

// Copies the list under its lock, so the caller can read it while the round goes on adding. A null
// list reads as empty.
std::vector<FileResult> job_results_snapshot(const SharedResultsList& list) {
  if (!list) return {};
  return list->with([](const std::vector<FileResult>& v) { return v; });
}

// Drops the oldest ids beyond kLimit and returns them, since the caller must also remove their
// handles from the job table. An id left there would count as running again.
std::vector<std::string> FinishedJobs::push(std::string id) {
  ids_.push_back(std::move(id));
  std::vector<std::string> evicted;
  while (ids_.size() > kLimit) {
    evicted.push_back(std::move(ids_.front()));
    ids_.pop_front();
  }
  return evicted;
}

void FinishedJobs::remove(std::string_view id) {
  ids_.erase(std::remove(ids_.begin(), ids_.end(), id), ids_.end());
}

bool FinishedJobs::contains(std::string_view id) const {
  return std::find(ids_.begin(), ids_.end(), id) != ids_.end();
}

// A discarded job is reported as absent even while its round is still winding down. The handle is
// returned as a copy, usable after the lock is released.
std::optional<JobHandle> find_job(Guarded<JobTable>& jobs, const std::string& id) {
  return jobs.with([&](JobTable& t) -> std::optional<JobHandle> {
    auto it = t.find(id);
    if (it == t.end() || it->second.discarded) return std::nullopt;
    return it->second;
  });
}

// Both locks are held together, so a round cannot move to the finished list between the two
// checks.
bool round_running(Guarded<JobTable>& jobs, Guarded<FinishedJobs>& finished, const std::string& id) {
  return jobs.with([&](JobTable& t) {
    return t.count(id) > 0 && !finished.with([&](FinishedJobs& f) { return f.contains(id); });
  });
}

void remember_finished_job(Guarded<JobTable>& jobs, Guarded<FinishedJobs>& finished, const std::string& id,
                           const CancelToken& own) {
  // Handles are dropped outside the lock: dropping a pending sender posts.
  std::vector<JobHandle> dropped;
  {
    auto table = jobs.lock();
    auto it = table->find(id);
    // The id alone is not enough, since a rerun reuses it; the token tells whether the entry still
    // belongs to the round that is ending.
    if (it == table->end() || !it->second.cancel.same_as(own)) return;  // a newer round owns the entry
    // discard_job left this entry for the ending round to remove. Its id never enters the finished
    // list.
    if (it->second.discarded) {
      dropped.push_back(std::move(it->second));
      table->erase(it);
      return;
    }
    auto evicted = finished.with([&](FinishedJobs& f) { return f.push(id); });
    for (const auto& e : evicted) {
      auto old = table->find(e);
      if (old == table->end()) continue;
      dropped.push_back(std::move(old->second));
      table->erase(old);
    }
  }
}

// Counts table entries that are not in the finished list: a, b and c in the table with a finished
// give 2. Discarded rounds count until they end.
std::uint64_t running_job_count(Guarded<JobTable>& jobs, Guarded<FinishedJobs>& finished) {
  return jobs.with([&](JobTable& t) {
    return finished.with([&](FinishedJobs& f) {
      std::uint64_t n = 0;
      for (const auto& [id, h] : t) n += !f.contains(id);
      return n;
    });
  });
}

// Locks the map first, then each record in turn. Code holding a record's lock must not ask for the
// map's.
std::uint64_t unfinished_file_count(Guarded<JobRecordMap>& records) {
  return records.with([](JobRecordMap& m) {
    std::uint64_t n = 0;
    for (const auto& [id, rec] : m)
      if (rec) n += rec->with([](JobRecord& r) { return count_failed(r); });
    return n;
  });
}

void cancel_all_jobs(Guarded<JobTable>& jobs, Guarded<FinishedJobs>& finished) {
  std::vector<CancelToken> tokens;
  jobs.with([&](JobTable& t) {
    finished.with([&](FinishedJobs& f) {
      for (const auto& [id, h] : t)
        if (!f.contains(id)) tokens.push_back(h.cancel);
    });
  });
  // Cancellation callbacks only post, but nothing of ours needs to run them under a lock.
  for (const auto& t : tokens) t.cancel();
}

// Checks and entry happen under all three locks, so two starts for one id cannot both succeed, and
// the deletion slot cannot be filled between its check and the new entry.
Result<JobHandle, StartRefusal> install_round_handle(DeleteSlot& slot, Guarded<JobTable>& jobs,
                                                     Guarded<FinishedJobs>& finished, const std::string& id) {
  std::optional<JobHandle> replaced;
  auto handle = JobHandle::fresh();
  {
    auto deletion = slot.lock();
    if (deletion->has_value()) return fail(StartRefusal::DeleteRunning);
    auto table = jobs.lock();
    auto ended = finished.lock();
    auto it = table->find(id);
    if (it != table->end() && !ended->contains(id)) return fail(StartRefusal::ExportRunning);
    // Without this the new round would look finished from the start, and cancel_job would refuse
    // it.
    ended->remove(id);
    if (it != table->end()) {
      replaced = std::move(it->second);
      it->second = handle;
    } else {
      table->emplace(id, handle);
    }
  }
  // Outside every lock: the replaced round is told to stop, and dropping its
  // slot only posts to a waiter.
  if (replaced) replaced->cancel.cancel();
  return handle;
}

// Swapping the map out leaves the new record as the only one. The old records are released after
// the lock, when dropped goes out of scope. The record must not be null.
void file_job_record(Guarded<JobRecordMap>& records, SharedJobRecord record) {
  JobRecordMap dropped;
  records.with([&](JobRecordMap& m) {
    dropped.swap(m);
    auto id = record->with([](JobRecord& r) { return r.job_id; });
    m.emplace(std::move(id), std::move(record));
  });
}

// True means that cancellation was requested, not that the round has ended. Finished, unknown and
// discarded jobs give false.
bool cancel_job(Guarded<JobTable>& jobs, Guarded<FinishedJobs>& finished, const std::string& id) {
  if (finished.with([&](FinishedJobs& f) { return f.contains(id); })) return false;
  auto handle = find_job(jobs, id);
  if (!handle) return false;
  handle->cancel.cancel();
  return true;
}

// The record goes first and decides the return value; a job without a handle can still be
// discarded. An ended round's handle is removed at once, a running one's stays in the table so
// that the round still counts as running.
bool discard_job(Guarded<JobRecordMap>& records, Guarded<JobTable>& jobs, Guarded<FinishedJobs>& finished,
                 const std::string& id) {
  auto removed = records.with([&](JobRecordMap& m) { return m.erase(id) > 0; });
  if (!removed) return false;
  std::optional<JobHandle> dropped;
  std::optional<CancelToken> round;
  jobs.with([&](JobTable& t) {
    auto it = t.find(id);
    if (it == t.end()) return;
    round = it->second.cancel;
    const bool running = !finished.with([&](FinishedJobs& f) { return f.contains(id); });
    if (running) {
      it->second.discarded = true;  // removed when the round ends
    } else {
      dropped = std::move(it->second);
      t.erase(it);
    }
  });
  finished.with([&](FinishedJobs& f) { f.remove(id); });
  // Outside the locks: a cancellation only posts, a dropped slot too.
  if (round) round->cancel();
  return true;
}

// Retry takes every failed file, the other kind only the resumable ones: with one DiskFull and one
// ConnectionLost failure, that is 2 paths against 1. The list may be empty; nullopt means there is
// no record.
std::optional<Rerun> pick_rerun(Guarded<JobRecordMap>& records, const std::string& id, RerunKind kind) {
  auto record = records.with([&](JobRecordMap& m) -> SharedJobRecord {
    auto it = m.find(id);
    return it == m.end() ? nullptr : it->second;
  });
  if (!record) return std::nullopt;
  return record->with([&](JobRecord& r) {
    return Rerun{record, r.target, kind == RerunKind::Retry ? failed_paths(r) : resumable_paths(r)};
  });
}

// exchange returns the previous value, so the hook hears only changes. When one of two running
// rounds ends, busy stays true and the hook is not called.
bool update_exports_busy(Guarded<JobTable>& jobs, Guarded<FinishedJobs>& finished, std::atomic<bool>& busy,
                         const std::function<void(bool)>& hook) {
  const bool now = running_job_count(jobs, finished) > 0;
  const bool before = busy.exchange(now);
  if (before != now && hook) hook(now);
  return now;
}

// The counter separates ids made in the same millisecond, such as job-1000-0 and job-1000-1.
// Relaxed order is enough, as only the counter's own value matters. A clock before the epoch gives
// 0.
std::string make_job_id() {
  static std::atomic<std::uint64_t> counter{0};
  auto n = counter.fetch_add(1, std::memory_order_relaxed);
  auto now = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
  return fmt::format("job-{}-{}", ms < 0 ? 0 : ms, n);
}

}  // namespace kova::exporter
