/*
 * Turns export events into JSON messages and hands them to a channel. std::visit picks the name_of
 * and data_of overloads for the variant's current alternative, and channel_message joins name and
 * data. The sink takes a run's callbacks; for a finished file and a finished run it updates the
 * shared job record before sending, so a listener that looks up the record on such an event finds
 * it current. Only progress is throttled.
 */
#include "kova_export/events.hpp"

#include <boost/json/value.hpp>

#include "kova_export/json.hpp"

namespace kova::exporter {

namespace json = boost::json;

namespace {

json::object data_of(const event::Started& e) {
  json::object d;
  d["jobId"] = e.job_id;
  d["total"] = e.total;
  return d;
}

json::object data_of(const event::Progress& e) {
  json::object d;
  d["jobId"] = e.job_id;
  d["completed"] = e.completed;
  d["total"] = e.total;
  d["currentFile"] = e.current_file;
  d["bytesTransferred"] = e.bytes_transferred;
  d["fileBytes"] = e.file_bytes;
  return d;
}

json::object data_of(const event::Conflict& e) {
  json::object d;
  d["jobId"] = e.job_id;
  d["cameraFileName"] = e.camera_file_name;
  d["targetPath"] = e.target_path;
  return d;
}

json::object data_of(const event::FileDone& e) {
  json::object d;
  d["jobId"] = e.job_id;
  d["result"] = file_result_json(e.result);
  return d;
}

json::object data_of(const event::Finished& e) {
  json::object d;
  d["jobId"] = e.job_id;
  d["state"] = state_name(e.state);
  json::object s;
  s["succeeded"] = e.summary.succeeded;
  s["failed"] = e.summary.failed;
  s["skipped"] = e.summary.skipped;
  s["cancelled"] = e.summary.cancelled;
  d["summary"] = std::move(s);
  d["job"] = snapshot_json(e.job);
  return d;
}

const char* name_of(const event::Started&) { return "started"; }
const char* name_of(const event::Progress&) { return "progress"; }
const char* name_of(const event::Conflict&) { return "conflict"; }
const char* name_of(const event::FileDone&) { return "fileDone"; }
const char* name_of(const event::Finished&) { return "finished"; }

}  // namespace

json::value export_event_json(const ExportEvent& e) {
  // A new alternative in ExportEvent needs both a name_of and a data_of overload, or this visit
  // does not compile.
  return std::visit([](const auto& v) { return channel_message(name_of(v), data_of(v)); }, e);
}

void send_export_event(const EventChannel& channel, const ExportEvent& e) {
  // With an empty channel the event is dropped before any JSON is built.
  if (channel) channel(export_event_json(e));
}

ChannelExportSink::ChannelExportSink(std::string job_id, SharedJobRecord job, EventChannel channel, Clock clock)
    : job_id_(std::move(job_id)), job_(std::move(job)), channel_(std::move(channel)), clock_(std::move(clock)) {
  if (!clock_) clock_ = [] { return std::chrono::steady_clock::now(); };
}

void ChannelExportSink::started(std::uint64_t total) { send_export_event(channel_, event::Started{job_id_, total}); }

void ChannelExportSink::progress(std::uint64_t completed, std::uint64_t total, const std::string& current_file,
                                 std::uint64_t bytes_transferred, std::uint64_t file_bytes) {
  {
    // The lock covers only the time check. Sending happens after it is released, so a slow channel
    // does not hold up other progress callers.
    std::lock_guard lock(progress_mutex_);
    auto now = clock_();
    // The first call passes. A dropped call leaves last_progress_ alone, so the interval runs from
    // the last event sent, and its numbers are not sent later.
    if (last_progress_ && (now < *last_progress_ || now - *last_progress_ < kProgressInterval)) return;
    last_progress_ = now;
  }
  send_export_event(channel_,
                    event::Progress{job_id_, completed, total, current_file, bytes_transferred, file_bytes});
}

void ChannelExportSink::file_done(const FileResult& result) {
  if (job_) job_->with([&](JobRecord& r) { (void)job_record_result(r, result); });
  send_export_event(channel_, event::FileDone{job_id_, result});
}

void ChannelExportSink::finished(RunState state, const ExportSummary& summary) {
  JobSnapshot snap;
  if (job_) {
    // State and snapshot share one lock, so the snapshot's phase already reflects this state.
    // Without a record a default snapshot is sent.
    snap = job_->with([&](JobRecord& r) {
      r.last_state = state;
      return job_snapshot(r);
    });
  }
  send_export_event(channel_, event::Finished{job_id_, state, summary, std::move(snap)});
}

}  // namespace kova::exporter
