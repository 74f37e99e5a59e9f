#pragma once
// save_diagnostic_report: the report assembled from the application state,
// the camera clock and the front end's counters, saved as one JSON file.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/json/fwd.hpp>

#include "app_error.hpp"
#include "kova_base/result.hpp"
#include "kova_export/diagnostics.hpp"

namespace kova::app {

struct AppState;

struct DiagnosticReportArgs {
  std::optional<std::string> path;
  std::optional<std::vector<exporter::CacheLayerCountersDto>> cache;
  std::optional<std::string> storage_persisted;
};

// Readers of the `cache` argument; the error is the JSON reader's complaint.
// Keys other than the eight counters (such as `skip`) are ignored.
kova::Result<exporter::CacheLayer, std::string> deserialize_cache_layer_value(const boost::json::value& v);
kova::Result<exporter::CacheLayerCountersDto, std::string> read_cache_layer_counters(const boost::json::value& v);
kova::Result<std::vector<exporter::CacheLayerCountersDto>, std::string> read_cache_counters(const boost::json::value& v);

// The document as it stands now; reads the camera clock when a camera is
// stored. Changes nothing in the state but the caches of the camera client.
boost::asio::awaitable<exporter::DiagnosticReport> assemble_diagnostic_report(std::shared_ptr<AppState> state,
                                                                              DiagnosticReportArgs args);

// Assembles and writes the report; gives the path written, or ReportFailed.
boost::asio::awaitable<kova::Result<std::string, AppError>> save_diagnostic_report(std::shared_ptr<AppState> state,
                                                                                   DiagnosticReportArgs args);

}  // namespace kova::app
