/*
 * Normalizes, joins and splits /ccapi paths, and reads a contents listing into a list of paths.
 */
#include "kova_ccapi/contents.hpp"

#include "json_fields.hpp"
#include "kova_ccapi/text.hpp"

namespace kova::ccapi {

namespace json = boost::json;

namespace {

// Only the ends are cut: "//a//b/" gives "a//b". The result points into the argument.
std::string_view trim_slashes(std::string_view s) noexcept {
  while (!s.empty() && s.front() == '/') s.remove_prefix(1);
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

}  // namespace

// " ccapi/ver100/ " gives "/ccapi/ver100". "ccapix" and full URLs give nothing, because the text
// must begin with the ccapi segment.
std::optional<std::string> normalize_ccapi_path(std::string_view text) {
  const std::string_view core = trim_slashes(trim_unicode_whitespace(text));
  if (core == "ccapi") return std::string("/ccapi");
  if (core.size() > 5 && core.starts_with("ccapi/")) return "/" + std::string(core);
  return std::nullopt;
}

// The base must come without a trailing slash, since none is removed from it.
std::string join_path(std::string base, std::string_view rest) {
  rest = trim_slashes(rest);
  if (rest.empty()) return base;
  base += '/';
  base += rest;
  return base;
}

std::optional<std::string> segment_after_prefix(std::string_view path, std::string_view prefix) {
  // The slash test keeps the prefix "/a/b" from matching "/a/bc/d"; "/a/b/c/d" gives "c".
  if (!path.starts_with(prefix) || path.size() <= prefix.size() || path[prefix.size()] != '/') return std::nullopt;
  std::string_view rest = path.substr(prefix.size() + 1);
  rest = rest.substr(0, rest.find('/'));
  if (rest.empty()) return std::nullopt;
  return std::string(rest);
}

CameraResult<std::vector<std::string>> parse_contents_list(std::string_view text) {
  auto doc = detail::parse_reply(text, "内容列表返回非法 JSON：");
  if (!doc) return fail(std::move(doc).error());
  detail::PathMember pm;
  if (doc->is_object()) pm = detail::path_member(doc->get_object());
  if (pm.value == nullptr || !pm.value->is_array()) return fail(CameraError::protocol(0, "内容列表返回缺少 path 数组"));
  std::vector<std::string> out;
  // Elements without a usable path are dropped; an empty array is a valid, empty listing.
  for (const json::value& element : pm.value->get_array())
    if (auto p = detail::element_path(element, pm.from_url)) out.push_back(std::move(*p));
  return out;
}

}  // namespace kova::ccapi
