/*
 * Deletes a list of camera files one after the other, reporting progress and adding up a summary,
 * and keeps the slot that marks a deletion as running. A claim puts a token into the slot and
 * takes it out again when destroyed; cancelling goes through a copy of that token, which the run
 * checks before each file. Camera errors become outcomes here, so one file's failure does not by
 * itself end the run.
 */
#include "kova_export/delete.hpp"

#include "kova_export/json.hpp"

namespace kova::exporter {

namespace asio = boost::asio;

std::string_view delete_outcome_name(DeleteOutcome o) noexcept {
  switch (o) {
    case DeleteOutcome::Deleted: return "Deleted";
    case DeleteOutcome::AlreadyGone: return "AlreadyGone";
    case DeleteOutcome::Protected: return "Protected";
    case DeleteOutcome::StorageUnavailable: return "StorageUnavailable";
    case DeleteOutcome::Busy: return "Busy";
    case DeleteOutcome::Interrupted: return "Interrupted";
    case DeleteOutcome::Cancelled: return "Cancelled";
    case DeleteOutcome::Failed: return "Failed";
  }
  return "Failed";
}

void ChannelDeleteReporter::send(const DeleteEvent& e) const {
  if (channel_) channel_(delete_event_json(e));
}
void ChannelDeleteReporter::started(std::uint64_t total) { send(delete_event::Started{total}); }
void ChannelDeleteReporter::file_done(std::uint64_t done, std::uint64_t total, const std::string& path,
                                      DeleteOutcome outcome) {
  send(delete_event::FileDone{done, total, path, outcome});
}
void ChannelDeleteReporter::finished(const DeleteSummary& summary) { send(delete_event::Finished{summary}); }

bool is_content_path(std::string_view path) noexcept { return path.find("/contents/") != std::string_view::npos; }

namespace {

DeleteOutcome outcome_of(const CameraError& e) {
  switch (e.kind) {
    case CameraError::Kind::NotFound: return DeleteOutcome::AlreadyGone;
    case CameraError::Kind::ContentProtected: return DeleteOutcome::Protected;
    case CameraError::Kind::StorageUnavailable: return DeleteOutcome::StorageUnavailable;
    case CameraError::Kind::Retryable: return DeleteOutcome::Busy;
    case CameraError::Kind::ConnectionLost: return DeleteOutcome::Interrupted;
    default: return DeleteOutcome::Failed;
  }
}

void count(DeleteSummary& s, DeleteOutcome o) {
  switch (o) {
    case DeleteOutcome::Deleted: ++s.deleted; break;
    case DeleteOutcome::AlreadyGone: ++s.already_gone; break;
    case DeleteOutcome::Protected: ++s.protected_files; break;
    case DeleteOutcome::StorageUnavailable: ++s.storage_unavailable; break;
    case DeleteOutcome::Busy: ++s.busy; break;
    case DeleteOutcome::Interrupted: ++s.interrupted; break;
    case DeleteOutcome::Cancelled: ++s.cancelled; break;
    case DeleteOutcome::Failed: ++s.failed; break;
  }
}

}  // namespace

// Each path is counted exactly once, so the summary's counts add up to the total. An empty list
// still sends started and finished, both with zero files.
asio::awaitable<DeleteSummary> run_delete(CameraSource& source, std::vector<std::string> paths, CancelToken cancel,
                                          DeleteReporter& reporter) {
  const std::uint64_t total = paths.size();
  reporter.started(total);
  DeleteSummary summary;
  summary.total = total;
  bool lost_connection = false;
  for (std::uint64_t k = 1; k <= total; ++k) {
    const auto& path = paths[k - 1];
    DeleteOutcome outcome;
    // Checked before the lost connection, so files after a cancel count as Cancelled even when the
    // connection went first. A removal already under way is not cut short by the token.
    if (cancel.is_cancelled()) {
      outcome = DeleteOutcome::Cancelled;
    } else if (lost_connection) {
      outcome = DeleteOutcome::Interrupted;
    } else {
      if (!is_content_path(path)) {
        outcome = DeleteOutcome::Failed;
      } else {
        auto r = co_await source.remove(path);
        outcome = r ? DeleteOutcome::Deleted : outcome_of(r.error());
        // Only a lost connection stops further requests. With 5 paths and the loss at the second,
        // file_done is sent for 1 and 2, and the summary gives interrupted = 4.
        if (outcome == DeleteOutcome::Interrupted) lost_connection = true;
      }
      reporter.file_done(k, total, path, outcome);
    }
    count(summary, outcome);
  }
  reporter.finished(summary);
  co_return summary;
}

Result<DeleteClaim, StartRefusal> DeleteClaim::take(DeleteSlot& slot, Guarded<JobTable>& jobs,
                                                   Guarded<FinishedJobs>& finished) {
  CancelToken token;
  auto held = slot.lock();
  // Counted while the slot is held, so no export round can be installed between this check and the
  // token being stored.
  if (running_job_count(jobs, finished) > 0) return fail(StartRefusal::ExportRunning);
  if (held->has_value()) return fail(StartRefusal::DeleteRunning);
  *held = token;
  return DeleteClaim(slot, std::move(token));
}

DeleteClaim::~DeleteClaim() {
  if (!slot_) return;
  slot_->with([&](std::optional<CancelToken>& s) {
    // Clears the slot only if it still holds this claim's own token, so another claim's token is
    // left in place.
    if (s && s->same_as(token_)) s.reset();
  });
}

bool cancel_running_delete(DeleteSlot& slot) {
  // The token stays in the slot, so delete_running remains true until the claim is gone, and a
  // repeated cancel returns true again.
  auto token = slot.with([](std::optional<CancelToken>& s) { return s; });
  if (!token) return false;
  token->cancel();
  return true;
}

bool delete_running(DeleteSlot& slot) {
  return slot.with([](std::optional<CancelToken>& s) { return s.has_value(); });
}

}  // namespace kova::exporter
