// TEMPORARY stand-ins for camera client pieces not merged yet; removed at the merge.

#include "commands/ccapi_pending.hpp"

#include <cstdlib>

#include <boost/json.hpp>
#include <fmt/format.h>

#include "kova_ccapi/text.hpp"

namespace kova::ccapi {

namespace json = boost::json;

// Each top-level member that is an array becomes a group of paths; other members and unusable
// items are skipped without an error. The members go through an ordered map first, so when a path
// occurs in two groups, the `get` flag from the key that sorts later is the one kept.
CameraResult<ApiList> parse_api_list(std::string_view text) {
  boost::system::error_code ec;
  json::value doc = json::parse(text, ec);
  if (ec) return kova::fail(CameraError::protocol(0, fmt::format("能力清单返回非法 JSON：{}", ec.message())));
  if (!doc.is_object()) return kova::fail(CameraError::protocol(0, "能力清单不是对象"));
  std::map<std::string, const json::value*> members;
  for (const auto& [k, v] : doc.as_object()) members[std::string(k)] = &v;
  ApiList list;
  for (const auto& [key, v] : members) {
    if (!v->is_array()) continue;
    for (const auto& item : v->as_array()) {
      if (!item.is_object()) continue;
      const auto& o = item.as_object();
      const json::value* p = o.if_contains("path");
      // `url` is consulted only when `path` is absent; a `path` that is not a string drops the
      // item.
      if (!p) p = o.if_contains("url");
      if (!p || !p->is_string()) continue;
      std::string path(from_first_ccapi(std::string_view(p->as_string())));
      const auto* g = o.if_contains("get");
      list.endpoints[path] = g && g->is_bool() && g->as_bool();
      list.groups[key].push_back(path);
    }
  }
  // A group is created by its first usable path, so a document with nothing but empty arrays also
  // ends here.
  if (list.groups.empty()) return kova::fail(CameraError::protocol(0, "能力清单为空"));
  return list;
}

// The shortest matching path that supports GET wins: for "/contents", "/ccapi/a/contents" beats
// "/ccapi/a/b/contents". Between equal lengths the one met first stays.
std::optional<std::string> lookup_endpoint(const ApiList& list, std::string_view name) {
  std::optional<std::string> kept;
  for (const auto& [path, get] : list.endpoints) {
    if (!get || !std::string_view(path).ends_with(name)) continue;
    if (!kept || path.size() < kept->size()) kept = path;
  }
  return kept;
}

std::optional<std::string> api_version(const ApiList& list) {
  if (list.groups.empty()) return std::nullopt;
  return list.groups.rbegin()->first;
}

// A cached list counts only for the client's own base URL. The cache is not held while the request
// is awaited, so two callers can both miss and both fetch, and the later one to finish sets the
// entry. A failed request or an unreadable list empties the cache.
boost::asio::awaitable<CameraResult<ApiList>> fetch_api_list(ApiListCacheField& cache, const CameraClient& client) {
  auto hit = cache.with([&](std::optional<ApiListCache>& c) -> std::optional<ApiList> {
    if (c && c->base_url == client.base_url()) return c->list;
    return std::nullopt;
  });
  if (hit) co_return *hit;
  auto r = co_await get(client, "/ccapi");
  if (!r) {
    cache.with([](auto& c) { c.reset(); });
    co_return kova::fail(std::move(r).error());
  }
  auto list = parse_api_list(utf8_lossy(r->body));
  if (!list) {
    cache.with([](auto& c) { c.reset(); });
    co_return list;
  }
  cache.with([&](auto& c) { c = ApiListCache{client.base_url(), *list}; });
  co_return list;
}

// Doubles from 500 ms up to a ceiling: n = 1, 2, 3 give 500, 1000 and 2000 ms, and larger values
// stay at 2000. Capping the exponent at 16 keeps the shift within range for a large n.
std::chrono::milliseconds retry_delay(unsigned n) {
  const unsigned k = std::min(n - 1, 16u);
  return std::chrono::milliseconds(std::min<long long>(500ll << k, 2000));
}

boost::asio::awaitable<CameraResult<std::vector<DiscoveredCamera>>> discover(Duration) {
  const char* env = std::getenv("KOVA_CAMERA_URL");
  std::string u = env ? std::string(trim_unicode_whitespace(env)) : std::string();
  while (!u.empty() && u.back() == '/') u.pop_back();
  if (u.empty()) co_return kova::fail(CameraError::discovery_failed("在 6s 内未收到任何相机的 SSDP 应答"));
  co_return std::vector<DiscoveredCamera>{{"override:" + u, u, "", "", u, std::nullopt, true}};
}

}  // namespace kova::ccapi

namespace kova::ccapi {
// Tries at most twice. The path is taken by value so that it lives in the coroutine while the
// request is repeated; the client is only borrowed and must outlive the wait.
boost::asio::awaitable<CameraResult<ContentInfo>> fetch_content_info(const CameraClient& client, std::string path) {
  const RetryPolicy policy{"info", 2};
  auto r = co_await with_retry(policy, [&] { return get(client, path + "?kind=info"); });
  if (!r) co_return kova::fail(std::move(r).error());
  co_return parse_content_info(utf8_lossy(r->body));
}
}  // namespace kova::ccapi
