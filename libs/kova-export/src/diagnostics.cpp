/*
 * Builds the diagnostic report: it gathers recent transfer results, turns them into trace events,
 * and writes them with version, camera and cache details as one JSON document. Results are copied
 * out of the job table under its lock, so the later steps work on plain values. Serializing sorts
 * the keys of the finished document, which makes the key order independent of how the helpers fill
 * their objects. Saving takes the finished text and either a given path or a generated name in the
 * save folder.
 */
#include "kova_export/diagnostics.hpp"

#include <algorithm>

#include <boost/json.hpp>

#include "kova_log/log_export.hpp"
#include "kova_log/log_sink.hpp"
#include "kova_ccapi/text.hpp"

namespace kova::exporter {

namespace json = boost::json;

namespace {


// The position of a name is the numeric value of its StoragePersistence enumerator, and both
// conversions below cast between the two. Reordering either side alone would change the meaning of
// the names.
constexpr std::array<std::string_view, 4> kPersistenceNames = {"granted", "denied", "failed", "unsupported"};

json::string_view js(std::string_view s) { return {s.data(), s.size()}; }

// Rebuilds every object below `v` with its keys in ascending byte order.
// Comparing as std::string_view compares bytes as unsigned values.
void sort_keys(json::value& v) {
  if (v.is_array()) {
    // Array items keep their order; only objects nested inside them are rearranged.
    for (auto& item : v.get_array()) sort_keys(item);
    return;
  }
  if (!v.is_object()) return;
  auto& obj = v.get_object();
  // Pointers are sorted instead of the members themselves. They stay valid because obj is not
  // restructured until the final assignment.
  std::vector<json::key_value_pair*> members;
  members.reserve(obj.size());
  for (auto& kv : obj) members.push_back(&kv);
  std::sort(members.begin(), members.end(), [](const json::key_value_pair* a, const json::key_value_pair* b) {
    return std::string_view(a->key()) < std::string_view(b->key());
  });
  // Uses the same storage as obj, so the move assignment at the end takes over the contents
  // instead of copying them.
  json::object sorted(obj.storage());
  sorted.reserve(obj.size());
  for (auto* kv : members) {
    // The child is sorted before it is moved, because afterwards this pointer refers to a
    // moved-from value.
    sort_keys(kv->value());
    sorted.emplace(kv->key(), std::move(kv->value()));
  }
  obj = std::move(sorted);
}

json::value counters_json(const CacheLayerCountersDto& c) {
  return json::object{{"layer", js(cache_layer_name(c.layer))}, {"hit", c.hit},         {"miss", c.miss},
                      {"evict", c.evict},                       {"write", c.write},     {"dropped", c.dropped},
                      {"refetch", c.refetch},                   {"entries", c.entries}};
}

json::value clock_json(const CameraClockReading& clock) {
  json::object o;
  o["datetime"] = js(clock.datetime);
  // An unknown daylight-saving flag is written as null, which keeps it distinct from false.
  o["dst"] = clock.dst ? json::value(*clock.dst) : json::value(nullptr);
  return o;
}

// The kind decides which fields are written; values set in a TraceEvent for another kind do not
// appear in the output.
json::value event_json(const TraceEvent& e) {
  json::object o;
  switch (e.kind) {
    case TraceEvent::Kind::TransferEnd:
      o["event"] = "transferEnd";
      o["bytesWritten"] = e.bytes_written;
      o["verified"] = e.verified;
      o["outcome"] = js(outcome_name(e.outcome));
      break;
    case TraceEvent::Kind::Failure:
      o["event"] = "failure";
      o["reason"] = js(reason_name(e.reason));
      break;
    case TraceEvent::Kind::Discovery:
      o["event"] = "discovery";
      o["durationMs"] = 0;
      o["cameraFound"] = e.camera_found;
      break;
  }
  return o;
}

}  // namespace

// A value outside the table gets the first layer's name, so the lookup never reads past the array.
std::string_view cache_layer_name(CacheLayer layer) noexcept {
  const auto i = static_cast<std::size_t>(layer);
  return i < kCacheLayerNames.size() ? kCacheLayerNames[i] : kCacheLayerNames[0];
}

std::optional<CacheLayer> cache_layer_from_name(std::string_view name) noexcept {
  for (std::size_t i = 0; i < kCacheLayerNames.size(); ++i)
    if (kCacheLayerNames[i] == name) return static_cast<CacheLayer>(i);
  return std::nullopt;
}

// Missing text and unrecognised text both give Unknown. The comparison is exact: "denied" gives
// the enumerator with value 1, "Denied" gives Unknown.
StoragePersistence storage_persistence_from(const std::optional<std::string>& text) noexcept {
  if (!text) return StoragePersistence::Unknown;
  for (std::size_t i = 0; i < kPersistenceNames.size(); ++i)
    if (kPersistenceNames[i] == *text) return static_cast<StoragePersistence>(i);
  return StoragePersistence::Unknown;
}

std::string_view storage_persistence_name(StoragePersistence value) noexcept {
  const auto i = static_cast<std::size_t>(value);
  return i < kPersistenceNames.size() ? kPersistenceNames[i] : std::string_view("unknown");
}

// A usable, non-blank datetime string is required, while a missing or non-boolean dst merely
// leaves that field empty. The text is trimmed but not checked to be a date.
std::optional<CameraClockReading> parse_camera_clock(std::string_view body) {
  boost::system::error_code ec;
  json::value v = json::parse(js(body), ec);
  if (ec || !v.is_object()) return std::nullopt;
  const auto& obj = v.get_object();
  const auto* datetime = obj.if_contains("datetime");
  if (!datetime || !datetime->is_string()) return std::nullopt;
  const auto text = ccapi::trim_unicode_whitespace(std::string_view(datetime->get_string()));
  if (text.empty()) return std::nullopt;
  CameraClockReading reading{std::string(text), std::nullopt};
  if (const auto* dst = obj.if_contains("dst"); dst && dst->is_bool()) reading.dst = dst->get_bool();
  return reading;
}

// Returns at most limit results, highest job key first and, within a job, last recorded first.
// With job 1 holding a, b and job 2 holding c, d, a limit of 3 gives d, c, b. Discarded jobs are
// left out.
std::vector<FileResult> collect_report_results(Guarded<JobTable>& jobs, std::size_t limit) {
  std::vector<FileResult> out;
  // The limit is tested only after a push below, so without this return a limit of 0 would still
  // yield one result.
  if (limit == 0) return out;
  jobs.with([&](JobTable& table) {
    // These pointers lead into the table and are valid only while its lock is held, so sorting and
    // copying both happen inside the callback.
    std::vector<const JobTable::value_type*> entries;
    entries.reserve(table.size());
    for (const auto& entry : table)
      if (!entry.second.discarded) entries.push_back(&entry);
    std::sort(entries.begin(), entries.end(), [](const auto* a, const auto* b) { return a->first > b->first; });
    for (const auto* entry : entries) {
      // Each list is copied under its own lock, taken inside the table's.
      const auto results = job_results_snapshot(entry->second.results);
      for (auto it = results.rbegin(); it != results.rend(); ++it) {
        out.push_back(*it);
        if (out.size() >= limit) return;
      }
    }
  });
  return out;
}

// Each result gives a TransferEnd, directly followed by a Failure when it has a reason; one
// success and one failed file thus give three events. The camera_found flag is used only when
// there are no results, for the single Discovery event.
std::vector<TraceEvent> trace_events(const std::vector<FileResult>& results, bool camera_found) {
  std::vector<TraceEvent> events;
  if (results.empty()) {
    TraceEvent e;
    e.kind = TraceEvent::Kind::Discovery;
    e.camera_found = camera_found;
    events.push_back(e);
    return events;
  }
  events.reserve(results.size() * 2);
  for (const auto& r : results) {
    TraceEvent end;
    end.kind = TraceEvent::Kind::TransferEnd;
    end.bytes_written = r.bytes_transferred;
    end.verified = r.verified;
    end.outcome = r.outcome;
    events.push_back(end);
    if (r.failure_reason) {
      TraceEvent failure;
      failure.kind = TraceEvent::Kind::Failure;
      failure.reason = *r.failure_reason;
      events.push_back(failure);
    }
  }
  return events;
}

// Trimming serves only the blank test: "  " becomes "unknown", while " 1.2 " is returned with its
// spaces.
std::string or_unknown(std::string_view text) {
  if (ccapi::trim_unicode_whitespace(text).empty()) return "unknown";
  return std::string(text);
}

std::string or_unknown(const std::optional<std::string>& text) {
  return text ? or_unknown(std::string_view(*text)) : std::string("unknown");
}

std::string report_os_version() {
  std::string version(kova::log::os_name());
  const auto release = kova::log::os_release();
  if (!release.empty()) version += " " + release;
  return version;
}

std::string serialize_diagnostic_report(const DiagnosticReport& report) {
  json::object doc;
  doc["apiVersion"] = js(report.api_version);
  doc["appVersion"] = js(report.app_version);
  // An absent cache section becomes null, whereas a present but empty list becomes [].
  if (report.cache) {
    json::array cache;
    cache.reserve(report.cache->size());
    for (const auto& c : *report.cache) cache.push_back(counters_json(c));
    doc["cache"] = std::move(cache);
  } else {
    doc["cache"] = nullptr;
  }
  doc["cameraClock"] = report.camera_clock ? clock_json(*report.camera_clock) : json::value(nullptr);
  doc["cameraModel"] = js(report.camera_model);
  doc["connectionState"] = js(report.connection_state);
  json::array events;
  events.reserve(report.events.size());
  for (const auto& e : report.events) events.push_back(event_json(e));
  doc["events"] = std::move(events);
  doc["firmwareVersion"] = js(report.firmware_version);
  doc["generatedAt"] = js(report.generated_at);
  doc["osVersion"] = js(report.os_version);
  doc["storagePersisted"] = js(storage_persistence_name(report.storage_persisted));

  json::value v = std::move(doc);
  // Nested objects are not filled in key order, so this pass is what fixes it: a cache entry built
  // as layer, hit, miss and so on comes out as dropped, entries, evict, hit, layer, miss, refetch,
  // write.
  sort_keys(v);
  std::string text = json::serialize(v);
  text.push_back('\n');
  return text;
}

std::string report_file_name_at(std::string_view timestamp) {
  return "kova-export-诊断-" + kova::log::file_name_timestamp(timestamp) + ".json";
}

std::string report_file_name() { return report_file_name_at(kova::log::utc_timestamp()); }

// A given path is used as it is, without asking for the save folder. Otherwise a missing folder is
// returned as an error before anything is written, and the default name carries the time of
// saving, which can differ from the report's generatedAt.
kova::Result<std::string, std::string> save_report_file(std::string_view document,
                                                        const std::optional<std::string>& path) {
  if (path) return kova::log::write_export_file(*path, document);
  const auto folder = kova::log::save_folder();
  if (!folder) return kova::fail(std::string(kova::log::kNoSaveFolder));
  return kova::log::write_export_file(*folder / report_file_name(), document);
}

}  // namespace kova::exporter
