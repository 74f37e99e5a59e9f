#pragma once
// Directory listing: how many entries a directory holds, one page of it, or
// all of it page after page.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app_error.hpp"
#include "kova_ccapi/api_list.hpp"
#include "kova_ccapi/error.hpp"
#include "kova_ccapi/http.hpp"
#include "commands/dto.hpp"
#include "kova_base/result.hpp"

namespace kova::app {

struct AppState;

// A page of this many entries is full: the next page may hold more.
inline constexpr std::uint64_t kFullPage = 100;
// The highest page number asked for. One numbered camera folder holds up to
// 9,999 files, twice that as RAW+JPEG pairs, so 200 pages of 100 cover it.
inline constexpr std::uint64_t kMaxPages = 200;
// What one whole listing gathers at most, over all its pages: entries, and
// bytes of page bodies. A full folder of 200 pages of 100 short paths takes
// about 20,000 entries and 1.5 MB; a camera that answers with endless pages
// or long names is stopped here instead of filling the memory.
inline constexpr std::uint64_t kMaxListingEntries = 100'000;
inline constexpr std::uint64_t kMaxListingBytes = 64ull << 20;

struct ListingTarget {
  ccapi::CameraClient client;
  ccapi::ApiList list;
  std::string url;  // the directory's camera path, starting with /ccapi
};

// The directory URL from the optional storage (else the session's selection,
// else the camera's current storage) and the optional directory.
boost::asio::awaitable<kova::Result<ListingTarget, AppError>> resolve_listing_url(std::shared_ptr<AppState> state,
                                                                                  std::optional<std::string> storage,
                                                                                  std::optional<std::string> directory);

// ConnectionLost -> ConnectionFailed; NotFound under a storage the camera no
// longer lists -> UnknownStorage; everything else -> ListFailed. Logs "列举失败".
boost::asio::awaitable<AppError> classify_listing_error(const ListingTarget& target, std::string_view op,
                                                        const ccapi::CameraError& error);

// Removes, in place and keeping the order, every path past what a real
// camera gives (ccapi::plausible_content_path), with one warning naming how
// many and the longest length, never a path; the number removed.
std::size_t drop_implausible_paths(std::vector<std::string>& paths);

using EntriesResult = kova::Result<std::vector<ContentEntryDto>, AppError>;

boost::asio::awaitable<kova::Result<ContentsNumberDto, AppError>> contents_number(std::shared_ptr<AppState> state,
                                                                                  std::optional<std::string> storage,
                                                                                  std::optional<std::string> directory);
boost::asio::awaitable<EntriesResult> list_contents_page(std::shared_ptr<AppState> state,
                                                         std::optional<std::string> storage,
                                                         std::optional<std::string> directory, std::uint64_t page);
boost::asio::awaitable<EntriesResult> list_contents(std::shared_ptr<AppState> state, std::optional<std::string> storage,
                                                    std::optional<std::string> directory);

}  // namespace kova::app
