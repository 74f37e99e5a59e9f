#pragma once
// The diagnostic report: one JSON document a user sends along with a problem
// report. It is assembled at the moment it is asked for, from what the
// application holds then (versions, connection, the camera clock, the front
// end's cache counters, its storage persistence, and events made from the
// results of the latest export rounds); nothing is recorded over time for it.
//
// Every object of the document is written with its keys in ascending byte
// order, as compact JSON followed by one line feed.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "kova_ccapi/api_list.hpp"
#include "kova_base/guarded.hpp"
#include "kova_ccapi/http.hpp"
#include "kova_base/result.hpp"
#include "kova_export/job_model.hpp"

namespace kova::exporter {

// ---- the front end's cache counters ---------------------------------------

enum class CacheLayer : std::uint8_t { PreviewMemory = 0, PreviewDisk = 1, List = 2, Local = 3 };

inline constexpr std::array<std::string_view, 4> kCacheLayerNames = {"previewMemory", "previewDisk", "list", "local"};

std::string_view cache_layer_name(CacheLayer layer) noexcept;
// Exactly one of the four names (case counts); none otherwise.
std::optional<CacheLayer> cache_layer_from_name(std::string_view name) noexcept;

// The counters of one cache layer, as the front end sends them.
struct CacheLayerCountersDto {
  CacheLayer layer = CacheLayer::PreviewMemory;
  std::uint64_t hit = 0;
  std::uint64_t miss = 0;
  std::uint64_t evict = 0;
  std::uint64_t write = 0;
  std::uint64_t dropped = 0;
  std::uint64_t refetch = 0;
  std::uint64_t entries = 0;

  friend bool operator==(const CacheLayerCountersDto&, const CacheLayerCountersDto&) = default;
};

// ---- storage persistence ----------------------------------------------------

enum class StoragePersistence : std::uint8_t { Granted, Denied, Failed, Unsupported, Unknown };

// "granted", "denied", "failed" or "unsupported" when the text is exactly one
// of them; Unknown for any other text and when there is none.
StoragePersistence storage_persistence_from(const std::optional<std::string>& text) noexcept;
std::string_view storage_persistence_name(StoragePersistence value) noexcept;

// ---- the camera clock -------------------------------------------------------

struct CameraClockReading {
  std::string datetime;     // trimmed, never empty
  std::optional<bool> dst;  // only when the camera sent a JSON boolean

  friend bool operator==(const CameraClockReading&, const CameraClockReading&) = default;
};

// A reply body that is a JSON object whose "datetime" is a string with
// characters besides white space; none for anything else.
std::optional<CameraClockReading> parse_camera_clock(std::string_view body);

// Reads the camera's clock once: the API list (cached per base URL), the
// endpoint "functions/datetime", one GET without retry. Any failure on the
// way gives none; nothing is reported or logged.
boost::asio::awaitable<std::optional<CameraClockReading>> read_camera_clock(ccapi::ApiListSlot& api_list,
                                                                            ccapi::CameraClient client);

// ---- events from the export results -----------------------------------------

inline constexpr std::size_t kReportResultLimit = 500;

// Under the job table's lock: job ids in descending byte order, and of each
// job its latest round's results from the last to the first, until `limit`
// results are collected.
std::vector<FileResult> collect_report_results(Guarded<JobTable>& jobs, std::size_t limit = kReportResultLimit);

struct TraceEvent {
  enum class Kind : std::uint8_t { TransferEnd, Failure, Discovery };
  Kind kind = Kind::Discovery;
  std::uint64_t bytes_written = 0;              // TransferEnd
  bool verified = false;                        // TransferEnd
  FileOutcome outcome = FileOutcome::Failed;    // TransferEnd
  FailureReason reason = FailureReason::Other;  // Failure
  bool camera_found = false;                    // Discovery

  friend bool operator==(const TraceEvent&, const TraceEvent&) = default;
};

// A "transferEnd" for every result, followed by a "failure" when it has a
// reason; without any result a single "discovery" event.
std::vector<TraceEvent> trace_events(const std::vector<FileResult>& results, bool camera_found);

// ---- the document -------------------------------------------------------------

struct DiagnosticReport {
  std::string api_version = "unknown";
  std::string app_version;
  std::optional<std::vector<CacheLayerCountersDto>> cache;  // null when absent
  std::optional<CameraClockReading> camera_clock;           // null when unread
  std::string camera_model = "unknown";
  std::string connection_state;
  std::vector<TraceEvent> events;
  std::string firmware_version = "unknown";
  std::string generated_at;
  std::string os_version;
  StoragePersistence storage_persisted = StoragePersistence::Unknown;
};

// The text unchanged when it has characters besides white space at both
// ends; otherwise "unknown".
std::string or_unknown(std::string_view text);
std::string or_unknown(const std::optional<std::string>& text);

// What the program runs on: "linux" and the kernel release.
std::string report_os_version();

// Compact JSON with every object's keys in ascending byte order, and a line feed.
std::string serialize_diagnostic_report(const DiagnosticReport& report);

// kova-export-诊断-2025-01-02T03-04-05Z.json for the time stamp 2025-01-02T03:04:05Z.
std::string report_file_name_at(std::string_view timestamp);
std::string report_file_name();

// Writes the document to `path` when the caller named one (an absolute path
// of a file in an existing folder), else into the save folder under
// report_file_name(). Through a temporary file and a rename; nothing is
// written on failure. Gives the path written, or the error's text.
kova::Result<std::string, std::string> save_report_file(std::string_view document,
                                                        const std::optional<std::string>& path);

}  // namespace kova::exporter
