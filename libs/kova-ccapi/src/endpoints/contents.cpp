/*
 * Cleans, joins, splits and bounds slash-separated camera paths, and reads lists of them out of
 * JSON replies. The path helpers are plain string functions that share no state and need no order
 * of calls. Text that does not fit gives an empty optional, false or the input unchanged; only the
 * list parser reports a CameraError.
 */
#include "kova_ccapi/contents.hpp"

#include "json_fields.hpp"
#include "kova_base/utf8.hpp"
#include "kova_ccapi/text.hpp"

namespace kova::ccapi {

namespace json = boost::json;

namespace {

std::string_view trim_slashes(std::string_view s) noexcept {
  while (!s.empty() && s.front() == '/') s.remove_prefix(1);
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

int hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Decoding is all or nothing: "a%20b" gives "a b", but "a%20b%4" comes back untouched because its
// last escape lacks a digit.
std::string decoded_segment(std::string_view segment) {
  if (segment.find('%') == std::string_view::npos) return std::string(segment);
  std::string out;
  out.reserve(segment.size());
  for (std::size_t i = 0; i < segment.size(); ++i) {
    if (segment[i] != '%') {
      out += segment[i];
      continue;
    }
    const int hi = i + 2 < segment.size() ? hex_value(segment[i + 1]) : -1;
    const int lo = hi >= 0 ? hex_value(segment[i + 2]) : -1;
    if (lo < 0) return std::string(segment);
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  // Escapes can spell bytes that are not UTF-8, such as "%FF"; the escaped text is returned then.
  return kova::utf8::is_valid(out) ? out : std::string(segment);
}

// White space goes first, then outer slashes, so " ccapi/ver100/ " becomes "/ccapi/ver100", while
// "ccapix" is refused.
std::optional<std::string> normalize_ccapi_path(std::string_view text) {
  const std::string_view core = trim_slashes(trim_unicode_whitespace(text));
  if (core == "ccapi") return std::string("/ccapi");
  if (core.size() > 5 && core.starts_with("ccapi/")) return "/" + std::string(core);
  return std::nullopt;
}

std::string join_path(std::string base, std::string_view rest) {
  rest = trim_slashes(rest);
  if (rest.empty()) return base;
  base += '/';
  base += rest;
  return base;
}

// The prefix must end at a slash: with "/ccapi", the path "/ccapi/ver100/contents" gives "ver100",
// but "/ccapix/a" and "/ccapi//a" give nothing.
std::optional<std::string> segment_after_prefix(std::string_view path, std::string_view prefix) {
  if (!path.starts_with(prefix) || path.size() <= prefix.size() || path[prefix.size()] != '/') return std::nullopt;
  std::string_view rest = path.substr(prefix.size() + 1);
  rest = rest.substr(0, rest.find('/'));
  if (rest.empty()) return std::nullopt;
  return std::string(rest);
}

bool plausible_content_path(std::string_view path) noexcept {
  if (path.size() > kMaxContentPathBytes) return false;
  std::size_t segments = 0;
  // Counts segment starts, so repeated slashes add nothing: "/a//b" has two segments.
  for (std::size_t i = 0; i < path.size(); ++i)
    if (path[i] != '/' && (i == 0 || path[i - 1] == '/') && ++segments > kMaxContentPathSegments) return false;
  return true;
}

CameraResult<std::vector<std::string>> parse_contents_list(std::string_view text) {
  auto doc = detail::parse_reply(text, "内容列表返回非法 JSON：");
  if (!doc) return fail(std::move(doc).error());
  detail::PathMember pm;
  if (doc->is_object()) pm = detail::path_member(doc->get_object());
  if (pm.value == nullptr || !pm.value->is_array()) return fail(CameraError::protocol(0, "内容列表返回缺少 path 数组"));
  std::vector<std::string> out;
  // Elements without a usable path are dropped silently, and an empty array is a successful empty
  // list.
  for (const json::value& element : pm.value->get_array())
    if (auto p = detail::element_path(element, pm.from_url)) out.push_back(std::move(*p));
  return out;
}

}  // namespace kova::ccapi
