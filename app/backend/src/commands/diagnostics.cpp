/*
 * Builds the diagnostic report from what the front end sends and what the program holds, then
 * writes it to a file. The command reads its optional arguments, the cache counters through the
 * strict readers here, and passes them to save_diagnostic_report, which has the report assembled,
 * serialized and saved. Assembling has no failure of its own: a source with nothing to give leaves
 * its part of the report unfilled or unknown. Only the writing step can turn into a ReportFailed
 * error.
 */
#include "commands/diagnostics.hpp"

#include <boost/json.hpp>
#include <fmt/format.h>

#include "commands/registry.hpp"
#include "commands/reply_with.hpp"
#include "kova_log/log_export.hpp"
#include "kova_log/log_sink.hpp"
#include "router.hpp"
#include "session.hpp"
#include "state.hpp"

namespace kova::app {

namespace json = boost::json;
using exporter::CacheLayer;
using exporter::CacheLayerCountersDto;

namespace {

std::string expected_layer_names() {
  std::string s;
  const auto& names = exporter::kCacheLayerNames;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) s += i + 1 == names.size() ? " or " : ", ";
    s += fmt::format("`{}`", names[i]);
  }
  return s;
}

// A missing counter is an error and is not taken as 0. The message already carries the key, so the
// caller passes it on unchanged.
kova::Result<std::uint64_t, std::string> counter(const json::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  if (!v) return kova::fail(fmt::format("missing field `{}`", key));
  auto n = json_read::uint(*v);
  if (!n) return kova::fail(fmt::format("field `{}`: {}", key, n.error()));
  return *n;
}

}  // namespace

// Refuses an unlisted name with the same wording as the enumeration tables in args.cpp, but takes
// the names from the export library's own list.
kova::Result<CacheLayer, std::string> deserialize_cache_layer_value(const json::value& v) {
  if (!v.is_string()) return kova::fail(json_read::invalid_type(v, "a variant name"));
  const std::string_view name = v.get_string();
  if (auto layer = exporter::cache_layer_from_name(name)) return *layer;
  return kova::fail(fmt::format("unknown variant `{}`, expected {}", name, expected_layer_names()));
}

kova::Result<CacheLayerCountersDto, std::string> read_cache_layer_counters(const json::value& v) {
  if (!v.is_object()) return kova::fail(json_read::invalid_type(v, "struct CacheLayerCountersDto"));
  const auto& o = v.get_object();
  CacheLayerCountersDto c;
  const auto* layer = o.if_contains("layer");
  if (!layer) return kova::fail(std::string("missing field `layer`"));
  auto l = deserialize_cache_layer_value(*layer);
  if (!l) return kova::fail(fmt::format("field `layer`: {}", l.error()));
  c.layer = *l;
  // Pairs a JSON key with the member it fills, so one loop reads all the counters. A new counter
  // needs a row here, and from then on the front end has to send it.
  struct Field {
    std::string_view key;
    std::uint64_t CacheLayerCountersDto::*member;
  };
  static constexpr Field kFields[] = {
      {"hit", &CacheLayerCountersDto::hit},         {"miss", &CacheLayerCountersDto::miss},
      {"evict", &CacheLayerCountersDto::evict},     {"write", &CacheLayerCountersDto::write},
      {"dropped", &CacheLayerCountersDto::dropped}, {"refetch", &CacheLayerCountersDto::refetch},
      {"entries", &CacheLayerCountersDto::entries},
  };
  // Runs in table order and stops at the first bad counter: if "miss" and "write" are both absent,
  // the message names "miss".
  for (const auto& f : kFields) {
    auto n = counter(o, f.key);
    if (!n) return kova::fail(std::move(n).error());
    c.*f.member = *n;
  }
  return c;
}

// One bad record refuses the whole list. An empty array is accepted and gives an empty list, and
// two records for the same layer are both kept, in the order sent.
kova::Result<std::vector<CacheLayerCountersDto>, std::string> read_cache_counters(const json::value& v) {
  if (!v.is_array()) return kova::fail(json_read::invalid_type(v, "a sequence"));
  std::vector<CacheLayerCountersDto> out;
  out.reserve(v.get_array().size());
  for (const auto& item : v.get_array()) {
    auto c = read_cache_layer_counters(item);
    if (!c) return kova::fail(std::move(c).error());
    out.push_back(*c);
  }
  return out;
}

boost::asio::awaitable<exporter::DiagnosticReport> assemble_diagnostic_report(std::shared_ptr<AppState> state,
                                                                              DiagnosticReportArgs args) {
  exporter::DiagnosticReport report;

  // No lock is held while the camera is asked.
  if (auto sc = session_client(*state)) {
    // Skipped without a session client, which leaves the clock at its default. This is the only
    // point where the coroutine waits, so the facts and session below are read after the camera's
    // answer and may have changed in the meantime.
    report.camera_clock = co_await exporter::read_camera_clock(state->api_list_cache, sc->client);
  }

  report.storage_persisted = exporter::storage_persistence_from(args.storage_persisted);

  state->camera_facts.with([&](CameraFacts& f) {
    report.api_version = exporter::or_unknown(f.api_version);
    report.firmware_version = exporter::or_unknown(f.firmware_version);
  });

  // Filled under the session lock and used by trace_events further down, so the session has to be
  // read before the events are built.
  bool camera_found = false;
  state->session.with([&](CameraSession& s) {
    report.connection_state = std::string(connection_state_name(s.connection_state));
    if (s.camera) {
      report.camera_model = exporter::or_unknown(std::string_view(s.camera->model_name));
      // A connected camera with an empty model name counts as not found.
      camera_found = !s.camera->model_name.empty();
    }
  });

  report.generated_at = kova::log::utc_timestamp();
  report.app_version = std::string(kova::log::kAppVersion);
  report.os_version = exporter::report_os_version();
  // Moves the counters out of args, so nothing below may read args.cache.
  report.cache = std::move(args.cache);
  report.events = exporter::trace_events(exporter::collect_report_results(state->jobs), camera_found);
  co_return report;
}

boost::asio::awaitable<kova::Result<std::string, AppError>> save_diagnostic_report(std::shared_ptr<AppState> state,
                                                                                   DiagnosticReportArgs args) {
  // Copied out first because args is moved into the assembling coroutine on the next line.
  auto path = args.path;
  const auto report = co_await assemble_diagnostic_report(std::move(state), std::move(args));
  // The success value is the string save_report_file returns, which the command turns into its
  // reply with saved_path_json.
  auto written = exporter::save_report_file(exporter::serialize_diagnostic_report(report), path);
  if (!written) co_return kova::fail(app_error(AppErrorKind::ReportFailed, std::move(written).error()));
  co_return std::move(written).value();
}

boost::asio::awaitable<void> save_diagnostic_report_command(Call call) {
  ArgReader reader(call);
  DiagnosticReportArgs args;
  args.path = reader.opt_text("path");
  args.cache = reader.opt_record<std::vector<CacheLayerCountersDto>>("cache", read_cache_counters);
  args.storage_persisted = reader.opt_text("storagePersisted");
  // Comes before any assembling, so a call with unreadable arguments neither asks the camera nor
  // writes a file.
  if (reader.reject_if_failed()) co_return;
  reply_with(call.reply, co_await save_diagnostic_report(call.state, std::move(args)), kova::log::saved_path_json);
}

}  // namespace kova::app
