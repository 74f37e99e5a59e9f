#pragma once
// Finding cameras: the KOVA_CAMERA_URL override, or an SSDP search followed
// by one device-description request per answering camera.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address_v4.hpp>

#include "kova_ccapi/device_description.hpp"
#include "kova_ccapi/error.hpp"
#include "kova_ccapi/http.hpp"

namespace kova::ccapi {

inline constexpr std::string_view kSearchTarget = "urn:schemas-canon-com:service:ICPO-CameraControlAPIService:1";

// A datagram destination, written as address:port.
struct SsdpTarget {
  boost::asio::ip::address_v4 address;
  std::uint16_t port = 1900;

  std::string text() const;
  friend bool operator==(const SsdpTarget&, const SsdpTarget&) = default;
};

// The SSDP multicast group, then the IPv4 limited broadcast, both on port 1900.
std::vector<SsdpTarget> default_ssdp_targets();

// The M-SEARCH datagram sent to every target.
std::string msearch_datagram();

// The pacing of a search; tests shorten it.
struct SearchTimings {
  Duration repeat_after = std::chrono::milliseconds(700);  // next search while nobody answered
  Duration collect_after_first = std::chrono::milliseconds(500);
  ClientTimeouts description = ClientTimeouts::standard();
  // Answers come from any host on the network: at most this many distinct
  // descriptions are fetched per search.
  std::size_t max_descriptions = 32;
};

// The LOCATION an SSDP answer offers, when the answer is for the camera
// interface and names an http:// URL; absent for answers to ignore.
std::optional<std::string> accepted_location(std::string_view datagram);

// The camera that a KOVA_CAMERA_URL value names; absent when the value is
// unset, not UTF-8, or nothing once trimmed of white space and trailing "/".
std::optional<DiscoveredCamera> camera_from_url_override(const char* value);

// The window as it appears in messages: "6s", "1.5s", "500ms".
std::string window_text(Duration window);

// Never an empty list on success; every failure is DiscoveryFailed.
boost::asio::awaitable<CameraResult<std::vector<DiscoveredCamera>>> discover(Duration window);

boost::asio::awaitable<CameraResult<std::vector<DiscoveredCamera>>> ssdp_search(std::vector<SsdpTarget> targets,
                                                                               Duration window,
                                                                               SearchTimings timings = {});

}  // namespace kova::ccapi
