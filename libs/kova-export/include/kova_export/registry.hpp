#pragma once
// The one owner of the export and deletion bookkeeping that several commands
// share: a view over the deletion slot, the job table, the finished list and
// the record map of the application state. Commands go through its methods
// instead of passing the fields one by one.
//
// Lock order where two are held together: the deletion slot before the job
// table (deciding an export round or a deletion start, so that the two can
// never both start and two rounds of one job can never run at once); the job
// table before the finished list; the record map before any single record.
// Tokens are cancelled and handles dropped only after every lock is released.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "kova_base/cancel.hpp"
#include "kova_base/guarded.hpp"
#include "kova_base/result.hpp"
#include "kova_export/delete.hpp"
#include "kova_export/job_model.hpp"

namespace kova::exporter {

class ExportRegistry {
 public:
  ExportRegistry(DeleteSlot& delete_cancel, Guarded<JobTable>& jobs, Guarded<FinishedJobs>& finished_jobs,
                 Guarded<JobRecordMap>& job_records) noexcept
      : delete_cancel_(delete_cancel), jobs_(jobs), finished_jobs_(finished_jobs), job_records_(job_records) {}

  // Deletion runs.
  Result<DeleteClaim, StartRefusal> claim_delete() { return DeleteClaim::take(delete_cancel_, jobs_, finished_jobs_); }
  bool cancel_running_delete() { return exporter::cancel_running_delete(delete_cancel_); }
  bool delete_running() { return exporter::delete_running(delete_cancel_); }

  // Export rounds.
  Result<JobHandle, StartRefusal> install_round_handle(const std::string& id) {
    return exporter::install_round_handle(delete_cancel_, jobs_, finished_jobs_, id);
  }
  void remember_finished_job(const std::string& id, const CancelToken& own) {
    exporter::remember_finished_job(jobs_, finished_jobs_, id, own);
  }
  bool round_running(const std::string& id) { return exporter::round_running(jobs_, finished_jobs_, id); }
  std::optional<JobHandle> find_job(const std::string& id) { return exporter::find_job(jobs_, id); }
  std::uint64_t running_job_count() { return exporter::running_job_count(jobs_, finished_jobs_); }
  void cancel_all_jobs() { exporter::cancel_all_jobs(jobs_, finished_jobs_); }
  bool update_exports_busy(std::atomic<bool>& busy, const std::function<void(bool)>& hook = {}) {
    return exporter::update_exports_busy(jobs_, finished_jobs_, busy, hook);
  }

  // Job records.
  void file_job_record(SharedJobRecord record) { exporter::file_job_record(job_records_, std::move(record)); }
  bool cancel_job(const std::string& id) { return exporter::cancel_job(jobs_, finished_jobs_, id); }
  bool discard_job(const std::string& id) { return exporter::discard_job(job_records_, jobs_, finished_jobs_, id); }
  std::optional<Rerun> pick_rerun(const std::string& id, RerunKind kind) {
    return exporter::pick_rerun(job_records_, id, kind);
  }
  std::uint64_t unfinished_file_count() { return exporter::unfinished_file_count(job_records_); }
  // A copy of the map (it holds at most the newest job's record).
  JobRecordMap job_records() { return job_records_.with([](JobRecordMap& m) { return m; }); }

 private:
  DeleteSlot& delete_cancel_;
  Guarded<JobTable>& jobs_;
  Guarded<FinishedJobs>& finished_jobs_;
  Guarded<JobRecordMap>& job_records_;
};

}  // namespace kova::exporter
