#pragma once
// The export job model: per-file results, the ledger of one round, the lasting
// job record, the per-round handle, the list of finished jobs, and the
// derivations (phase, snapshot, files of a retry or resume round, counts).
// Every operation is a short step under one lock; none waits.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kova_base/cancel.hpp"
#include "kova_base/guarded.hpp"
#include "kova_base/result.hpp"
#include "kova_export/conflict.hpp"

namespace kova::exporter {

enum class FileOutcome : std::uint8_t { Succeeded = 0, Failed = 1, Skipped = 2, Cancelled = 3 };

enum class FailureReason : std::uint8_t {
  ConnectionLost = 0,
  DeviceBusy = 1,
  NotFound = 2,
  IntegrityMismatch = 3,
  DiskFull = 4,
  TargetUnwritable = 5,
  PublishFailed = 6,
  ConflictSkipped = 7,
  Other = 8,
  // The camera's file name cannot be written as given: empty, a dot name, a
  // separator, one of our temporary names, or a control or format character
  // that would make the name read as another (see check_export_name).
  UnsafeName = 9,
  // The name is longer than a file name of the target folder may be.
  NameTooLong = 10,
  // The camera's information on the file has no usable size, so the bytes
  // received could not be checked.
  SizeUnknown = 11,
};

enum class RunState : std::uint8_t { Idle = 0, Running = 1, Cancelled = 2, Interrupted = 3, Failed = 4, Completed = 5 };

enum class JobPhase : std::uint8_t { Draft, InProgress, Stopped, Settled };

std::string_view outcome_name(FileOutcome o) noexcept;
std::string_view reason_name(FailureReason r) noexcept;
std::string_view state_name(RunState s) noexcept;
std::string_view phase_name(JobPhase p) noexcept;
bool is_final(RunState s) noexcept;

// Texts carried by results with reason Other (kept in memory, never in JSON).
inline constexpr std::string_view kOtherCameraError = "协议或存储错误";
inline constexpr std::string_view kRoundEndedEarly = "这一轮提前结束，这个文件没被处理";

struct FileResult {
  std::string path;
  FileOutcome outcome = FileOutcome::Failed;
  std::optional<FailureReason> failure_reason;
  std::string message;  // only with reason Other
  bool verified = false;
  std::uint64_t bytes_transferred = 0;

  static FileResult succeeded(std::string path, std::uint64_t bytes);
  static FileResult failed(std::string path, FailureReason reason, std::uint64_t bytes = 0, std::string message = {});
  static FileResult skipped(std::string path);
  static FileResult cancelled(std::string path, std::uint64_t bytes = 0);

  friend bool operator==(const FileResult&, const FileResult&) = default;
};

struct ExportSummary {
  std::uint64_t total = 0;
  std::uint64_t succeeded = 0;
  std::uint64_t failed = 0;
  std::uint64_t skipped = 0;
  std::uint64_t cancelled = 0;
  friend bool operator==(const ExportSummary&, const ExportSummary&) = default;
};

struct LedgerError {
  enum class Kind : std::uint8_t { AlreadyRecorded = 0, Overflow = 1, NotFinal = 2, Incomplete = 3, NotSelected = 4 };
  Kind kind = Kind::NotFinal;
  std::string path;           // AlreadyRecorded, NotSelected
  std::uint64_t limit = 0;    // Overflow; Incomplete: expected
  std::uint64_t actual = 0;   // Incomplete

  std::string text() const;
  friend bool operator==(const LedgerError&, const LedgerError&) = default;
};

// The results of one round, owned by the round and lent to the engine.
class ResultsLedger {
 public:
  explicit ResultsLedger(std::size_t limit) : limit_(limit) { results_.reserve(limit); }

  Result<void, LedgerError> record(FileResult r);
  Result<ExportSummary, LedgerError> summary() const;
  bool has_result(std::string_view path) const;

  const std::vector<FileResult>& results() const noexcept { return results_; }
  std::size_t limit() const noexcept { return limit_; }
  RunState state() const noexcept { return state_; }
  void set_state(RunState s) noexcept { state_ = s; }

 private:
  std::vector<FileResult> results_;
  std::size_t limit_;
  RunState state_ = RunState::Idle;
};

// Where a job writes; kept for every later round.
struct ExportTarget {
  enum class Kind : std::uint8_t { Path, Tree };
  Kind kind = Kind::Path;
  std::string path;  // Path
  std::string uri;   // Tree
  std::string name;  // Tree
  friend bool operator==(const ExportTarget&, const ExportTarget&) = default;
};

struct JobRecord {
  std::string job_id;
  ExportTarget target;
  std::vector<std::string> paths;
  std::unordered_map<std::string, FileResult> results;  // latest result per path
  std::uint64_t attempts = 0;
  std::optional<RunState> last_state;
  // The camera whose files these are (its udn), as connected when the job
  // started; empty when not known.
  std::string camera_udn;
};

// Shared by the record map, the round task, its sink and its guard.
using SharedJobRecord = std::shared_ptr<Guarded<JobRecord>>;
SharedJobRecord make_job_record(std::string job_id, ExportTarget target, std::vector<std::string> paths);

struct JobSnapshot {
  std::string job_id;
  std::uint64_t attempts = 0;
  JobPhase phase = JobPhase::Draft;
  std::uint64_t succeeded = 0;
  std::uint64_t total = 0;
  std::uint64_t unfinished = 0;
  std::uint64_t resumable = 0;
  std::vector<FileResult> results;  // in the job's path order
};

// All of these expect the record's lock to be held (call them inside with()).
Result<void, LedgerError> job_record_result(JobRecord& job, FileResult r);
JobPhase job_phase(const JobRecord& job) noexcept;
JobSnapshot job_snapshot(const JobRecord& job);
std::uint64_t count_failed(const JobRecord& job) noexcept;
// (succeeded, number of paths)
std::pair<std::uint64_t, std::uint64_t> count_succeeded(const JobRecord& job) noexcept;
// The files a resume round exports: failed with ConnectionLost. A job whose
// last round ended Cancelled has none, so that a cancel is never undone by an
// automatic resume.
std::vector<std::string> resumable_paths(const JobRecord& job);
// The files a retry round exports: failed with any reason.
std::vector<std::string> failed_paths(const JobRecord& job);
// File name -> camera path for every file this job has published; a later
// round must never replace one of them with a different camera file.
std::map<std::string, std::string> published_names(const JobRecord& job);

// Every path of the job still without a result is failed with kRoundEndedEarly
// and the last state becomes Failed: how a round that did not end normally is
// completed. Gives the results it stored, in path order, and the snapshot.
struct EarlyEnd {
  std::vector<FileResult> stored;
  JobSnapshot snapshot;
};
EarlyEnd complete_round_early(JobRecord& job);

// The per-round handles of a job, held by value in the job table.
using SharedResultsList = std::shared_ptr<Guarded<std::vector<FileResult>>>;
class RoundEvents;

struct JobHandle {
  CancelToken cancel;
  SharedResultsList results;
  std::shared_ptr<ConflictSlot> pending_conflict;
  // The job was discarded while this round still ran: the round stays in the
  // table, counted as running (no deletion beside it, the quit guard asks),
  // but no job command finds it; its end removes it.
  bool discarded = false;
  // Where the round's messages go; a page that comes back takes it over.
  std::shared_ptr<RoundEvents> events;

  // A new token, an empty results list, an empty slot, a message path bound to nothing.
  static JobHandle fresh();
};

std::vector<FileResult> job_results_snapshot(const SharedResultsList& list);

// Ids of jobs whose latest round has ended, oldest first, at most 32.
class FinishedJobs {
 public:
  static constexpr std::size_t kLimit = 32;
  // Appends (without looking for an earlier entry) and gives the ids pushed out.
  std::vector<std::string> push(std::string id);
  void remove(std::string_view id);
  bool contains(std::string_view id) const;
  std::size_t size() const noexcept { return ids_.size(); }
  const std::deque<std::string>& ids() const noexcept { return ids_; }

 private:
  std::deque<std::string> ids_;
};

using JobTable = std::unordered_map<std::string, JobHandle>;
using JobRecordMap = std::unordered_map<std::string, SharedJobRecord>;

// The slot of the running deletion's token; empty while no deletion runs.
using DeleteSlot = Guarded<std::optional<CancelToken>>;

// Why an export round or a deletion may not start now.
enum class StartRefusal : std::uint8_t {
  DeleteRunning,  // a deletion holds the slot
  ExportRunning,  // a round: the job's earlier round still runs; a deletion: any round runs
};

// Registry operations over the application state's fields, used through
// ExportRegistry (registry.hpp), which states the order of their locks.
// The job's handle; none for a discarded job.
std::optional<JobHandle> find_job(Guarded<JobTable>& jobs, const std::string& id);
// Whether a round of the job runs: its handle is in the table and the job is
// not listed as finished (a discarded job's round too, until it ends).
bool round_running(Guarded<JobTable>& jobs, Guarded<FinishedJobs>& finished, const std::string& id);
std::uint64_t running_job_count(Guarded<JobTable>& jobs, Guarded<FinishedJobs>& finished);
std::uint64_t unfinished_file_count(Guarded<JobRecordMap>& records);
// Cancels the token of every running job.
void cancel_all_jobs(Guarded<JobTable>& jobs, Guarded<FinishedJobs>& finished);
// The start of a round: puts a fresh handle for the job in the table and
// takes the id out of the finished list, decided while the deletion slot is
// held so that no deletion can be decided meanwhile. Refused while a deletion
// runs or while the job's earlier round still runs (one round per job). A
// handle it replaces (of an ended round) has its token cancelled.
Result<JobHandle, StartRefusal> install_round_handle(DeleteSlot& slot, Guarded<JobTable>& jobs,
                                                     Guarded<FinishedJobs>& finished, const std::string& id);
// The end of the round whose token is `own`: only while the table still holds
// that round's handle is the job listed as finished (the oldest finished jobs
// then leave the table with their handles); a discarded job's round takes its
// handle out and lists nothing. The end of a replaced round changes nothing.
void remember_finished_job(Guarded<JobTable>& jobs, Guarded<FinishedJobs>& finished, const std::string& id,
                           const CancelToken& own);

// Steps of the job commands, each a few short locks taken one after the other.

// Files the new job's record: every earlier record is dropped first.
void file_job_record(Guarded<JobRecordMap>& records, SharedJobRecord record);
// Cancels the running round of a job; false when the job's latest round has
// ended or the job has no handle.
bool cancel_job(Guarded<JobTable>& jobs, Guarded<FinishedJobs>& finished, const std::string& id);
// Removes the job's record, cancels its round and takes its id out of the
// finished list; the handle is removed, or marked discarded while its round
// still runs. False when there is no record.
bool discard_job(Guarded<JobRecordMap>& records, Guarded<JobTable>& jobs, Guarded<FinishedJobs>& finished,
                 const std::string& id);
// What a retry or resume round is started with: the record, its target and
// the picked files (empty when there is nothing to run again).
struct Rerun {
  SharedJobRecord record;
  ExportTarget target;
  std::vector<std::string> paths;
};
enum class RerunKind : std::uint8_t { Retry, Resume };
std::optional<Rerun> pick_rerun(Guarded<JobRecordMap>& records, const std::string& id, RerunKind kind);
// Sets the exports-busy flag from the running-job count; calls `hook` (when
// given) only when the value changed. Gives the new value.
bool update_exports_busy(Guarded<JobTable>& jobs, Guarded<FinishedJobs>& finished, std::atomic<bool>& busy,
                         const std::function<void(bool)>& hook = {});

// "job-" + Unix milliseconds + "-" + the next value of a process-wide counter from 0.
std::string make_job_id();

}  // namespace kova::exporter
