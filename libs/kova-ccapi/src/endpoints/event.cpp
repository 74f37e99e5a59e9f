/*
 * Turns the text of a camera event reply into an EventBody, and offers string_list_field for
 * reading a list of texts out of a JSON object. Only a reply that is no JSON object fails as a
 * whole. After that each member is read on its own, and one that is missing or unreadable leaves
 * its field at the default without failing the event.
 */
#include "kova_ccapi/event.hpp"

#include "json_fields.hpp"
#include "kova_ccapi/text.hpp"

namespace kova::ccapi {

namespace json = boost::json;

std::vector<std::string> string_list_field(const json::object& object, std::string_view key) {
  std::vector<std::string> out;
  const json::value* v = object.if_contains(key);
  if (v == nullptr || !v->is_array()) return out;
  for (const json::value& element : v->get_array()) {
    // Elements of another type and blank texts are dropped, so the result can be shorter than the
    // array: ["a", 5, " "] gives just "a".
    if (!element.is_string()) continue;
    const std::string_view t = trim_unicode_whitespace(element.get_string());
    if (!t.empty()) out.emplace_back(t);
  }
  return out;
}

namespace {

// Replies of the first API version list full URLs; later versions list paths.
std::vector<std::string> content_paths(const json::object& object, std::string_view key) {
  std::vector<std::string> paths = string_list_field(object, key);
  // The texts are already trimmed here, so a leading blank cannot hide the slash. The cut text is
  // copied into a new string before it replaces p.
  for (std::string& p : paths)
    if (!p.starts_with('/')) p = std::string(from_first_ccapi(p));
  return paths;
}

}  // namespace

CameraResult<EventBody> parse_event_body(std::string_view text) {
  auto doc = detail::parse_object_reply(text, "事件体不是合法 JSON：", "事件体不是对象");
  if (!doc) return fail(std::move(doc).error());
  const auto& o = *doc;
  EventBody e;
  if (const json::value* v = o.if_contains("battery")) {
    if (auto b = detail::battery_from_json(*v)) e.battery = std::move(*b);
  }
  if (const json::value* v = o.if_contains("storage")) {
    // An array is a bare storage list; anything else is read as a whole storage reply.
    if (v->is_array()) {
      e.storages = detail::storage_entries_from_array(v->get_array(), false);
    } else if (auto list = detail::storage_list_from_json(*v)) {
      e.storages = std::move(*list);
    }
  }
  if (const json::value* v = o.if_contains("currentstorage")) {
    if (auto c = detail::current_storage_from_json(*v)) e.current_storage = std::move(*c);
  }
  e.added = content_paths(o, "addedcontents");
  e.deleted = content_paths(o, "deletedcontents");
  e.updated = content_paths(o, "updatedcontents");
  return e;
}

}  // namespace kova::ccapi
