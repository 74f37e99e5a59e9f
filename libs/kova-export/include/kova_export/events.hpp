#pragma once
// What an export round reports and asks, and the way its messages take to
// the front end: typed from the engine's sink and asker until they leave on
// the round's progress channel, where they are written once (json.hpp) as
// {"event": name, "data": {...}}.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include "kova_base/cancel.hpp"
#include "kova_export/conflict.hpp"
#include "kova_export/job_model.hpp"

namespace kova::exporter {

// A round's or a deletion's progress channel, as the front end's command
// gave it: it takes each message written; a failed send is dropped.
using EventChannel = std::function<void(boost::json::value message)>;

// The reports of one round, in the order the engine makes them.
class ExportSink {
 public:
  virtual ~ExportSink() = default;
  virtual void started(std::uint64_t total) = 0;
  virtual void progress(std::uint64_t completed, std::uint64_t total, const std::string& current_file,
                        std::uint64_t bytes_transferred, std::uint64_t file_bytes) = 0;
  virtual void file_done(const FileResult& result) = 0;
  virtual void finished(RunState state, const ExportSummary& summary) = 0;
};

namespace event {
struct Started {
  std::string job_id;
  std::uint64_t total = 0;
};
struct Progress {
  std::string job_id;
  std::uint64_t completed = 0;
  std::uint64_t total = 0;
  std::string current_file;
  std::uint64_t bytes_transferred = 0;
  std::uint64_t file_bytes = 0;
};
struct Conflict {
  std::string job_id;
  std::string camera_file_name;
  std::string target_path;
};
struct FileDone {
  std::string job_id;
  FileResult result;
};
struct Finished {
  std::string job_id;
  RunState state = RunState::Completed;
  ExportSummary summary;
  JobSnapshot job;
};
}  // namespace event

using ExportEvent = std::variant<event::Started, event::Progress, event::Conflict, event::FileDone, event::Finished>;

// Writes the message and sends it; nothing is written without a channel.
void send_export_event(const EventChannel& channel, const ExportEvent& e);

// Where the sink and the asker of a round send: a progress channel itself
// (each message written as it comes), or the round's message path, which
// keeps the messages typed until they leave.
class ExportChannel {
 public:
  using Typed = std::function<void(ExportEvent)>;

  ExportChannel() = default;
  ExportChannel(EventChannel out);  // NOLINT: implicit, a progress channel takes the messages as they come
  explicit ExportChannel(Typed to) : to_(std::move(to)) {}

  void send(ExportEvent e) const {
    if (to_) to_(std::move(e));
  }

 private:
  Typed to_;
};

// The sink of one round: keeps the job record up to date and sends the
// messages; progress is thinned to one message per 100 ms per round.
class ChannelExportSink final : public ExportSink {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr std::chrono::milliseconds kProgressInterval{100};

  ChannelExportSink(std::string job_id, SharedJobRecord job, ExportChannel channel, Clock clock = {});

  void started(std::uint64_t total) override;
  void progress(std::uint64_t completed, std::uint64_t total, const std::string& current_file,
                std::uint64_t bytes_transferred, std::uint64_t file_bytes) override;
  void file_done(const FileResult& result) override;
  void finished(RunState state, const ExportSummary& summary) override;

 private:
  std::string job_id_;
  SharedJobRecord job_;
  ExportChannel channel_;
  Clock clock_;
  std::mutex progress_mutex_;
  std::optional<std::chrono::steady_clock::time_point> last_progress_;
};

// Asks through the channel and waits on the slot for the answer or the
// cancellation of the round's token, whichever comes first.
class ChannelConflictAsker final : public ConflictAsker {
 public:
  ChannelConflictAsker(std::string job_id, CancelToken cancel, std::shared_ptr<ConflictSlot> slot,
                       ExportChannel channel)
      : job_id_(std::move(job_id)), cancel_(std::move(cancel)), slot_(std::move(slot)), channel_(std::move(channel)) {}

  boost::asio::awaitable<ConflictAnswer> ask(ConflictRequest request) override;

 private:
  std::string job_id_;
  CancelToken cancel_;
  std::shared_ptr<ConflictSlot> slot_;
  ExportChannel channel_;
};

}  // namespace kova::exporter
