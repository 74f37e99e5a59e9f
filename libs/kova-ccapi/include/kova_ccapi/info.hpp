#pragma once
// One file's information (size, date, clip length, rotation).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "kova_ccapi/error.hpp"
#include "kova_ccapi/retry.hpp"

namespace kova::ccapi {

struct ContentInfo {
  std::optional<std::uint64_t> filesize;
  std::optional<std::string> lastmodifieddate;
  std::optional<std::uint64_t> playtime;
  std::optional<std::uint16_t> rotate;  // 0, 90, 180 or 270

  friend bool operator==(const ContentInfo&, const ContentInfo&) = default;
};

CameraResult<ContentInfo> parse_content_info(std::string_view text);

// GET {path}?kind=info, asking a busy camera twice, then the parse. The path
// is checked as a request path first. `pause` replaces the wait between the
// two attempts (tests shorten it).
boost::asio::awaitable<CameraResult<ContentInfo>> fetch_content_info(const CameraClient& client, std::string path,
                                                                     RetryPause pause = {});

}  // namespace kova::ccapi
