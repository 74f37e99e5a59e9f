#pragma once
// What an export round reports, and the messages that carry it to the front
// end on the round's progress channel: {"event": name, "data": {...}} with
// keys in a fixed order.

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "kova_export/conflict.hpp"
#include "kova_export/job_model.hpp"

namespace kova::exporter {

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

// The message as a JSON value, as the channel carries it.
boost::json::value export_event_json(const ExportEvent& e);
// Writes and sends the message; a failed send is dropped without a report.
void send_export_event(const EventChannel& channel, const ExportEvent& e);

// The sink of one round: keeps the job record up to date and sends the
// messages; progress is thinned to one message per 100 ms per round.
class ChannelExportSink final : public ExportSink {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr std::chrono::milliseconds kProgressInterval{100};

  ChannelExportSink(std::string job_id, SharedJobRecord job, EventChannel channel, Clock clock = {});

  void started(std::uint64_t total) override;
  void progress(std::uint64_t completed, std::uint64_t total, const std::string& current_file,
                std::uint64_t bytes_transferred, std::uint64_t file_bytes) override;
  void file_done(const FileResult& result) override;
  void finished(RunState state, const ExportSummary& summary) override;

 private:
  std::string job_id_;
  SharedJobRecord job_;
  EventChannel channel_;
  Clock clock_;
  std::mutex progress_mutex_;
  std::optional<std::chrono::steady_clock::time_point> last_progress_;
};

}  // namespace kova::exporter
