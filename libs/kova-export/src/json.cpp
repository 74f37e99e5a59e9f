/*
 * Builds the JSON forms of file results, job snapshots and channel messages. The builders nest: a
 * snapshot contains the result array, which is made of single result objects, so a changed result
 * field shows up in all of them and in the serialized strings. Enum values are written as the
 * names from the job model.
 */
#include "kova_export/json.hpp"

#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

namespace kova::exporter {

namespace json = boost::json;

json::object file_result_json(const FileResult& r) {
  json::object o;
  o["path"] = r.path;
  o["outcome"] = outcome_name(r.outcome);
  if (r.failure_reason) o["failureReason"] = reason_name(*r.failure_reason);
  else o["failureReason"] = nullptr;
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

json::object snapshot_json(const JobSnapshot& s) {
  json::object o;
  o["jobId"] = s.job_id;
  o["attempts"] = s.attempts;
  o["phase"] = phase_name(s.phase);
  o["succeeded"] = s.succeeded;
  o["total"] = s.total;
  o["unfinished"] = s.unfinished;
  o["resumable"] = s.resumable;
  o["results"] = file_results_json(s.results);
  return o;
}

json::value channel_message(std::string_view event, json::object data) {
  json::object o;
  o["event"] = event;
  o["data"] = std::move(data);
  return o;
}

std::string serialize_file_result(const FileResult& r) { return json::serialize(file_result_json(r)); }
std::string serialize_file_results(const std::vector<FileResult>& rs) { return json::serialize(file_results_json(rs)); }

}  // namespace kova::exporter
