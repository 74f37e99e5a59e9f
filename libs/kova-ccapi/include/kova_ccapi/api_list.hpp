#pragma once
// The camera's published API list ("/ccapi"): endpoint paths with their GET
// permission, grouped by API version, read once per camera and cached.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "kova_ccapi/error.hpp"
#include "kova_base/guarded.hpp"
#include "kova_ccapi/http.hpp"

namespace kova::ccapi {

struct ApiList {
  // Endpoint path -> whether GET is permitted, in byte order of the path.
  std::map<std::string, bool, std::less<>> endpoints;
  // Top-level key (an API version such as "ver100") -> its paths in document order.
  std::map<std::string, std::vector<std::string>, std::less<>> groups;

  friend bool operator==(const ApiList&, const ApiList&) = default;
};

// The list last read, with the base URL of the client that read it.
struct ApiListCache {
  std::string base_url;
  ApiList list;
};

using ApiListSlot = kova::Guarded<std::optional<ApiListCache>>;

// Parses the text of a "/ccapi" reply. Errors are Protocol with status 0.
CameraResult<ApiList> parse_api_list(std::string_view text);

// The shortest GET-permitted path ending in `name` (the lowest in byte order
// among equally short ones); absent when none.
std::optional<std::string> lookup_endpoint(const ApiList& list, std::string_view name);

// The greatest group key in byte order; absent when there is none.
std::optional<std::string> api_version(const ApiList& list);

// The cached list when it belongs to the client's base URL; otherwise reads
// "/ccapi" and caches it. Every failure empties the cache. The slot's lock is
// never held across the request.
boost::asio::awaitable<CameraResult<ApiList>> fetch_api_list(ApiListSlot& slot, const CameraClient& client);

void clear_api_list_cache(ApiListSlot& slot);

}  // namespace kova::ccapi
