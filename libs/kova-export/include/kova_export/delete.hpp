#pragma once
// Deleting files on the camera: one DELETE per path, in order, an outcome per
// path, progress messages on the run's channel, and the slot that keeps at
// most one run going in the process.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "kova_base/cancel.hpp"
#include "kova_base/guarded.hpp"
#include "kova_base/result.hpp"
#include "kova_export/events.hpp"
#include "kova_export/job_model.hpp"
#include "kova_export/source.hpp"

namespace kova::exporter {

enum class DeleteOutcome : std::uint8_t {
  Deleted = 0,
  AlreadyGone = 1,
  Protected = 2,
  StorageUnavailable = 3,
  Busy = 4,
  Interrupted = 5,
  Cancelled = 6,
  Failed = 7,
};

std::string_view delete_outcome_name(DeleteOutcome o) noexcept;

struct DeleteSummary {
  std::uint64_t total = 0;
  std::uint64_t deleted = 0;
  std::uint64_t already_gone = 0;
  std::uint64_t protected_files = 0;
  std::uint64_t storage_unavailable = 0;
  std::uint64_t busy = 0;
  std::uint64_t interrupted = 0;
  std::uint64_t cancelled = 0;
  std::uint64_t failed = 0;
  friend bool operator==(const DeleteSummary&, const DeleteSummary&) = default;
};

namespace delete_event {
struct Started {
  std::uint64_t total = 0;
};
struct FileDone {
  std::uint64_t done = 0;  // 1-based position in the run's list
  std::uint64_t total = 0;
  std::string path;
  DeleteOutcome outcome = DeleteOutcome::Failed;
};
struct Finished {
  DeleteSummary summary;
};
}  // namespace delete_event

using DeleteEvent = std::variant<delete_event::Started, delete_event::FileDone, delete_event::Finished>;

class DeleteReporter {
 public:
  virtual ~DeleteReporter() = default;
  virtual void started(std::uint64_t total) = 0;
  virtual void file_done(std::uint64_t done, std::uint64_t total, const std::string& path, DeleteOutcome outcome) = 0;
  virtual void finished(const DeleteSummary& summary) = 0;
};

// Sends each report as its message on the run's channel (written in json.hpp).
class ChannelDeleteReporter final : public DeleteReporter {
 public:
  explicit ChannelDeleteReporter(EventChannel channel) : channel_(std::move(channel)) {}
  void started(std::uint64_t total) override;
  void file_done(std::uint64_t done, std::uint64_t total, const std::string& path, DeleteOutcome outcome) override;
  void finished(const DeleteSummary& summary) override;

 private:
  void send(const DeleteEvent& e) const;
  EventChannel channel_;
};

// Whether the program sends a DELETE for this path at all.
bool is_content_path(std::string_view path) noexcept;

// The run, from `started` to `finished`; it never fails once begun.
boost::asio::awaitable<DeleteSummary> run_delete(CameraSource& source, std::vector<std::string> paths,
                                                 CancelToken cancel, DeleteReporter& reporter);

// Holds the slot for one run; releases it (when it still holds this run's
// token) when dropped.
class DeleteClaim {
 public:
  // A claim with a new token; refused while an export round runs or a
  // deletion runs already. Decided while the slot is locked, with the
  // running-job count taken under the same lock (the order every round start
  // uses too), so that no round can start between the two checks.
  static Result<DeleteClaim, StartRefusal> take(DeleteSlot& slot, Guarded<JobTable>& jobs,
                                                Guarded<FinishedJobs>& finished);
  DeleteClaim(DeleteClaim&& other) noexcept : slot_(std::exchange(other.slot_, nullptr)), token_(other.token_) {}
  DeleteClaim(const DeleteClaim&) = delete;
  DeleteClaim& operator=(const DeleteClaim&) = delete;
  DeleteClaim& operator=(DeleteClaim&&) = delete;
  ~DeleteClaim();
  const CancelToken& token() const noexcept { return token_; }

 private:
  DeleteClaim(DeleteSlot& slot, CancelToken token) : slot_(&slot), token_(std::move(token)) {}
  DeleteSlot* slot_;
  CancelToken token_;
};

// Triggers the running deletion's token; false when none runs.
bool cancel_running_delete(DeleteSlot& slot);
bool delete_running(DeleteSlot& slot);

}  // namespace kova::exporter
