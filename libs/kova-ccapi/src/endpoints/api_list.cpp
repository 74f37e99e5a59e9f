/*
 * Fetches the list of endpoints a camera offers, parses it and caches it for one base URL. The
 * parser fills two views of the same JSON: endpoints maps a path to its GET permission, and groups
 * maps each key to its paths. lookup_endpoint searches the first and api_version the second. A
 * failed fetch or parse empties the cache slot, so the next call asks the camera again.
 */
#include "kova_ccapi/api_list.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <fmt/format.h>

#include "kova_ccapi/text.hpp"

namespace kova::ccapi {

namespace {

CameraError list_error(std::string message) { return CameraError::protocol(0, std::move(message)); }

}  // namespace

CameraResult<ApiList> parse_api_list(std::string_view text) {
  boost::system::error_code ec;
  const boost::json::value doc = boost::json::parse(text, ec);
  if (ec) return fail(list_error(fmt::format("能力清单返回非法 JSON：{}", ec.message())));
  if (!doc.is_object()) return fail(list_error("能力清单不是对象"));

  // Members in byte order of their key; a key given twice counts once, with its last value.
  std::map<std::string_view, const boost::json::value*> members;
  // Keys and pointers refer into doc and are valid only while it lives; what goes into the list is
  // copied.
  for (const auto& m : doc.as_object()) members[std::string_view(m.key())] = &m.value();

  ApiList list;
  for (const auto& [key, value] : members) {
    if (!value->is_array()) continue;
    for (const auto& item : value->as_array()) {
      if (!item.is_object()) continue;
      const auto& obj = item.as_object();
      // "url" stands in only when there is no "path" member at all.
      const boost::json::value* where = obj.if_contains("path");
      if (!where) where = obj.if_contains("url");
      if (!where || !where->is_string()) continue;
      const std::string_view path = from_first_ccapi(std::string_view(where->as_string()));
      const boost::json::value* get = obj.if_contains("get");
      // A missing "get", or one that is not a boolean, counts as not permitted.
      const bool permitted = get && get->is_bool() && get->as_bool();
      // A path listed under two keys keeps the permission of the later key, while both groups list
      // it.
      list.endpoints.insert_or_assign(std::string(path), permitted);
      // A group is created only with its first usable item, so empty arrays leave no group and can
      // lead to the error below.
      auto group = list.groups.find(key);
      if (group == list.groups.end()) group = list.groups.emplace(std::string(key), std::vector<std::string>{}).first;
      group->second.emplace_back(path);
    }
  }
  if (list.groups.empty()) return fail(list_error("能力清单为空"));
  return list;
}

// Picks the shortest permitted path with this ending: for "/b", "/ccapi/v/b" wins over
// "/ccapi/v/a/b". On equal length the first one met stays.
std::optional<std::string> lookup_endpoint(const ApiList& list, std::string_view name) {
  const std::string* best = nullptr;
  for (const auto& [path, permitted] : list.endpoints) {
    if (!permitted || !std::string_view(path).ends_with(name)) continue;
    if (!best || path.size() < best->size()) best = &path;
  }
  if (!best) return std::nullopt;
  return *best;
}

std::optional<std::string> api_version(const ApiList& list) {
  if (list.groups.empty()) return std::nullopt;
  return list.groups.rbegin()->first;
}

void clear_api_list_cache(ApiListSlot& slot) {
  slot.with([](std::optional<ApiListCache>& cache) { cache.reset(); });
}

// Slot and client are held by reference, so both must outlive the coroutine.
boost::asio::awaitable<CameraResult<ApiList>> fetch_api_list(ApiListSlot& slot, const CameraClient& client) {
  // The list is copied out, so nothing inside the slot is referenced during the request.
  auto cached = slot.with([&](std::optional<ApiListCache>& cache) -> std::optional<ApiList> {
    if (cache && cache->base_url == client.base_url()) return cache->list;
    return std::nullopt;
  });
  if (cached) co_return std::move(*cached);

  auto reply = co_await get(client, "/ccapi");
  if (!reply) {
    // This also drops an entry that belongs to another base URL.
    clear_api_list_cache(slot);
    co_return fail(std::move(reply).error());
  }
  auto list = parse_api_list(utf8_lossy(reply->body));
  if (!list) {
    clear_api_list_cache(slot);
    co_return fail(std::move(list).error());
  }
  slot.with([&](std::optional<ApiListCache>& cache) { cache = ApiListCache{client.base_url(), *list}; });
  co_return std::move(list);
}

}  // namespace kova::ccapi
