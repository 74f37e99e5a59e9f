#pragma once
// TEMPORARY: the camera client calls this module expects, declared until the
// camera client's own headers land. Removed at the merge.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "kova_ccapi/api_list.hpp"
#include "kova_ccapi/device_description.hpp"
#include "kova_ccapi/guarded.hpp"
#include "kova_ccapi/http.hpp"

namespace kova::ccapi {

using ApiListCacheField = Guarded<std::optional<ApiListCache>>;

CameraResult<ApiList> parse_api_list(std::string_view text);
std::optional<std::string> lookup_endpoint(const ApiList& list, std::string_view name);
std::optional<std::string> api_version(const ApiList& list);
boost::asio::awaitable<CameraResult<ApiList>> fetch_api_list(ApiListCacheField& cache, const CameraClient& client);

struct DeviceInformation {
  std::optional<std::string> manufacturer, productname, serialnumber, firmwareversion, macaddress, guid;
};
enum class BatteryLevel : std::uint8_t { Low, Quarter, Half, High, Full, Unknown, Charge, ChargeStop, ChargeComp, None };
std::string_view battery_level_word(BatteryLevel level) noexcept;
struct BatteryStatus {
  std::optional<std::string> name;
  std::optional<std::string> quality;
  std::optional<BatteryLevel> level;
};
struct StorageEntry {
  std::string name;
  std::string path;
  std::optional<std::string> access_capability;
  std::optional<std::uint64_t> max_size, space_size, contents_number;
};
struct CurrentStorage {
  std::string name;
  std::string path;
};
CameraResult<DeviceInformation> parse_device_information(std::string_view text);
CameraResult<BatteryStatus> parse_battery_status(std::string_view text);
CameraResult<std::vector<StorageEntry>> parse_storage_list(std::string_view text);
bool is_read_write(const StorageEntry& entry);
CameraResult<CurrentStorage> parse_current_storage(std::string_view text);

struct EventBody {
  std::optional<BatteryStatus> battery;
  std::optional<std::vector<StorageEntry>> storages;
  std::optional<CurrentStorage> current_storage;
  std::vector<std::string> added, deleted, updated;
};
CameraResult<EventBody> parse_event_body(std::string_view text);

std::optional<std::string> normalize_ccapi_path(std::string_view text);
std::string join_path(std::string base, std::string_view rest);
std::optional<std::string> segment_after_prefix(std::string_view path, std::string_view prefix);
CameraResult<std::vector<std::string>> parse_contents_list(std::string_view text);

struct ContentInfo {
  std::optional<std::uint64_t> filesize;
  std::optional<std::string> lastmodifieddate;
  std::optional<std::uint64_t> playtime;
  std::optional<std::uint16_t> rotate;
};
boost::asio::awaitable<CameraResult<ContentInfo>> fetch_content_info(const CameraClient& client, std::string path);

struct RetryPolicy {
  std::string op;
  unsigned max_attempts = 2;
};
std::chrono::milliseconds retry_delay(unsigned n);
template <class F>
auto with_retry(RetryPolicy policy, F attempt) -> decltype(attempt()) {
  const unsigned max = policy.max_attempts < 1 ? 1 : policy.max_attempts;
  for (unsigned n = 1;; ++n) {
    auto r = co_await attempt();
    if (r || !r.error().is(CameraError::Kind::Retryable) || n >= max) co_return r;
    boost::asio::steady_timer t(co_await boost::asio::this_coro::executor, retry_delay(n));
    co_await t.async_wait(boost::asio::use_awaitable);
  }
}

boost::asio::awaitable<CameraResult<std::vector<DiscoveredCamera>>> discover(Duration window);

CameraError timeout_error(std::string_view stage, Duration expired);
CameraResult<void> check_request_path(std::string_view path);

struct NclxColour {
  std::uint16_t colour_primaries = 0, transfer_characteristics = 0, matrix_coefficients = 0;
  bool full_range = false;
};
struct HeicParts {
  Bytes hvcc;
  std::uint32_t width = 0, height = 0;
  std::optional<NclxColour> colour;
};
struct HeadFound {
  HeicParts parts;
  unsigned rotation = 0;
};
std::optional<HeadFound> read_heif_head(std::span<const std::uint8_t> head, std::uint64_t picture_length);
std::optional<HeadFound> read_cr3_head(std::span<const std::uint8_t> head);
std::optional<Bytes> build_heic(const HeicParts& parts, std::span<const std::uint8_t> bitstream);

}  // namespace kova::ccapi

namespace kova::platform {
kova::Result<std::vector<std::uint8_t>, std::string> heic_to_jpeg(std::span<const std::uint8_t> heic);
}
