/*
 * Turns export and deletion events, job snapshots and attachments into Boost.JSON values. For an
 * event, message_json visits the variant and picks the name_of and data_of overloads for the type
 * it holds, then wraps both in one envelope. Snapshots and file results have their own builders,
 * which the events and the attachment share, so a job looks the same wherever it is sent. Enum
 * values are written as the names from job_model.cpp.
 */
#include "kova_export/json.hpp"

#include <variant>

namespace kova::exporter {

namespace json = boost::json;

namespace {

// What more than one message says of a job: how its round ended, and the job.
constexpr std::string_view kStateKey = "state", kJobKey = "job";
// The message names a round and a deletion run share.
constexpr std::string_view kStarted = "started", kFileDone = "fileDone", kFinished = "finished";

// Used by the conflict message and by the attachment, so an open question has the same keys in
// both. It adds to the object and leaves other keys alone.
void put_question(json::object& o, std::string_view camera_file_name, std::string_view target_path) {
  o["cameraFileName"] = camera_file_name;
  o["targetPath"] = target_path;
}

// Every kind other than Path is written as a tree, so a new kind needs its own branch here.
json::object target_json(const ExportTarget& t) {
  if (t.kind == ExportTarget::Kind::Path) return {{"kind", "path"}, {"path", t.path}};
  return {{"kind", "tree"}, {"uri", t.uri}, {"name", t.name}};
}

// ---- A round's messages: every "data" opens with the job id.

std::string_view name_of(const event::Started&) { return kStarted; }
std::string_view name_of(const event::Progress&) { return "progress"; }
std::string_view name_of(const event::Conflict&) { return "conflict"; }
std::string_view name_of(const event::FileDone&) { return kFileDone; }
std::string_view name_of(const event::Finished&) { return kFinished; }

json::object data_of(const event::Started& e) {
  auto d = job_id_json(e.job_id);
  d["total"] = e.total;
  return d;
}

json::object data_of(const event::Progress& e) {
  auto d = job_id_json(e.job_id);
  d["completed"] = e.completed;
  d["total"] = e.total;
  d["currentFile"] = e.current_file;
  d["bytesTransferred"] = e.bytes_transferred;
  d["fileBytes"] = e.file_bytes;
  return d;
}

json::object data_of(const event::Conflict& e) {
  auto d = job_id_json(e.job_id);
  put_question(d, e.camera_file_name, e.target_path);
  return d;
}

json::object data_of(const event::FileDone& e) {
  auto d = job_id_json(e.job_id);
  d["result"] = file_result_json(e.result);
  return d;
}

// The summary's total is not written. In a summary made by ResultsLedger it equals the four counts
// added up: 3, 1, 1 and 0 mean 5 files.
json::object data_of(const event::Finished& e) {
  auto d = job_id_json(e.job_id);
  d[kStateKey] = state_name(e.state);
  json::object s;
  s["succeeded"] = e.summary.succeeded;
  s["failed"] = e.summary.failed;
  s["skipped"] = e.summary.skipped;
  s["cancelled"] = e.summary.cancelled;
  d["summary"] = std::move(s);
  d[kJobKey] = snapshot_json(e.job);
  return d;
}

// ---- A deletion run's messages.

std::string_view name_of(const delete_event::Started&) { return kStarted; }
std::string_view name_of(const delete_event::FileDone&) { return kFileDone; }
std::string_view name_of(const delete_event::Finished&) { return kFinished; }

json::object data_of(const delete_event::Started& e) {
  json::object d;
  d["total"] = e.total;
  return d;
}

// Deletion messages carry no job id. Progress is in the message itself: done 2 with total 5 leaves
// three files.
json::object data_of(const delete_event::FileDone& e) {
  json::object d;
  d["done"] = e.done;
  d["total"] = e.total;
  d["path"] = e.path;
  d["outcome"] = delete_outcome_name(e.outcome);
  return d;
}

json::object data_of(const delete_event::Finished& e) {
  const auto& s = e.summary;
  json::object sum;
  sum["total"] = s.total;
  sum["deleted"] = s.deleted;
  sum["alreadyGone"] = s.already_gone;
  sum["protected"] = s.protected_files;
  sum["storageUnavailable"] = s.storage_unavailable;
  sum["busy"] = s.busy;
  sum["interrupted"] = s.interrupted;
  sum["cancelled"] = s.cancelled;
  sum["failed"] = s.failed;
  json::object d;
  d["summary"] = std::move(sum);
  return d;
}

// The one shape of every message on a progress channel.
template <class Event>
json::value message_json(const Event& e) {
  // An event type needs both a name_of and a data_of overload, or this does not compile. A Started
  // event for job-1000-0 with 3 files becomes event "started" with data holding jobId "job-1000-0"
  // and total 3.
  return std::visit(
      [](const auto& v) {
        json::object o;
        o["event"] = name_of(v);
        o["data"] = data_of(v);
        return json::value(std::move(o));
      },
      e);
}

}  // namespace

// failureReason is always present and is null when no reason is set, as for a succeeded or
// cancelled file. The result's message text is not written.
json::object file_result_json(const FileResult& r) {
  json::object o;
  o["path"] = r.path;
  o["outcome"] = outcome_name(r.outcome);
  o["failureReason"] = r.failure_reason ? json::value(reason_name(*r.failure_reason)) : json::value(nullptr);
  o["verified"] = r.verified;
  o["bytesTransferred"] = r.bytes_transferred;
  return o;
}

json::array file_results_json(const std::vector<FileResult>& rs) {
  json::array a;
  a.reserve(rs.size());
  for (const auto& r : rs) a.emplace_back(file_result_json(r));
  return a;
}

// results can hold fewer entries than total, because job_snapshot leaves out files that have no
// result yet.
json::object snapshot_json(const JobSnapshot& s) {
  auto o = job_id_json(s.job_id);
  o["attempts"] = s.attempts;
  o["phase"] = phase_name(s.phase);
  o["succeeded"] = s.succeeded;
  o["total"] = s.total;
  o["unfinished"] = s.unfinished;
  o["resumable"] = s.resumable;
  o["results"] = file_results_json(s.results);
  return o;
}

json::value export_event_json(const ExportEvent& e) { return message_json(e); }
json::value delete_event_json(const DeleteEvent& e) { return message_json(e); }

// The common start of the job objects; callers add their own keys to the returned object.
json::object job_id_json(std::string_view job_id) {
  json::object o;
  o["jobId"] = job_id;
  return o;
}

// Keys with nothing to report are written as null rather than left out, so a reader finds the same
// set of keys each time.
json::object attachment_json(const JobAttachment& a) {
  auto o = job_id_json(a.job_id);
  o["running"] = a.running;
  o[kStateKey] = a.state ? json::value(state_name(*a.state)) : json::value(nullptr);
  o[kJobKey] = snapshot_json(a.job);
  json::value question = nullptr;
  // emplace_object replaces the null with an empty object and returns it for filling. Without an
  // open question the null stays.
  if (a.conflict) put_question(question.emplace_object(), a.conflict->camera_file_name, a.conflict->target_path);
  o["conflict"] = std::move(question);
  o["target"] = target_json(a.target);
  o["cameraUdn"] = a.camera_udn.empty() ? json::value(nullptr) : json::value(a.camera_udn);
  return o;
}

}  // namespace kova::exporter
