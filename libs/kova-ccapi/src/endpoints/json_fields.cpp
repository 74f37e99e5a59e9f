/*
 * Reads single members out of parsed camera replies for the endpoint parsers. The two reply
 * functions turn bad text or a wrong top-level type into a Protocol error with status 0, while the
 * member readers report a missing or wrongly typed value as absent. Paths take two steps:
 * path_member finds the value and notes which key it came from, and path_text uses that note to
 * decide whether to cut it.
 */
#include "json_fields.hpp"

#include "kova_ccapi/text.hpp"

namespace kova::ccapi::detail {

namespace json = boost::json;

CameraResult<json::value> parse_reply(std::string_view text, std::string_view not_json) {
  boost::system::error_code ec;
  json::value v = json::parse(text, ec);
  if (ec) return fail(CameraError::protocol(0, std::string(not_json) + ec.message()));
  return v;
}

CameraResult<json::object> parse_object_reply(std::string_view text, std::string_view not_json,
                                              std::string_view not_object) {
  auto doc = parse_reply(text, not_json);
  if (!doc) return fail(std::move(doc).error());
  if (!doc->is_object()) return fail(CameraError::protocol(0, std::string(not_object)));
  return std::move(doc->get_object());
}

std::optional<std::uint64_t> u64_member(const json::object& object, std::string_view key) {
  const json::value* v = object.if_contains(key);
  if (v == nullptr) return std::nullopt;
  // Boost.JSON stores an integer as int64 when it fits and as uint64 only above that, so both
  // kinds are needed: 5 arrives as int64, 2^63 as uint64. A number written as 5.0 is a double and
  // counts as absent.
  if (v->is_uint64()) return v->get_uint64();
  if (v->is_int64() && v->get_int64() >= 0) return static_cast<std::uint64_t>(v->get_int64());
  return std::nullopt;
}

std::optional<std::string> string_member(const json::object& object, std::string_view key) {
  const json::value* v = object.if_contains(key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return std::string(v->get_string());
}

PathMember path_member(const json::object& object) {
  // A "path" holding null or a number still wins here; path_text then refuses it and "url" is not
  // tried. The pointer borrows from `object`.
  if (const json::value* p = object.if_contains("path")) return {p, false};
  if (const json::value* u = object.if_contains("url")) return {u, true};
  return {};
}

std::optional<std::string> path_text(const json::value& value, bool from_url) {
  if (!value.is_string()) return std::nullopt;
  const std::string_view s = value.get_string();
  return std::string(from_url ? from_first_ccapi(s) : s);
}

std::optional<std::string> element_path(const json::value& element, bool list_from_url) {
  if (element.is_string()) return path_text(element, list_from_url);
  if (!element.is_object()) return std::nullopt;
  const PathMember pm = path_member(element.get_object());
  if (pm.value == nullptr) return std::nullopt;
  // Inside an object the key found there decides about cutting, and list_from_url plays no part.
  return path_text(*pm.value, pm.from_url);
}

}  // namespace kova::ccapi::detail

namespace kova::ccapi {

std::optional<std::string> optional_text_field(const boost::json::object& object, std::string_view key) {
  const boost::json::value* v = object.if_contains(key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  const std::string_view t = trim_unicode_whitespace(v->get_string());
  // Unlike string_member, a blank text counts as absent and the rest comes back trimmed.
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

}  // namespace kova::ccapi
