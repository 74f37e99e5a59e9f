#include "kova_ccapi/info.hpp"

#include "json_fields.hpp"
#include "kova_ccapi/http.hpp"
#include "kova_ccapi/text.hpp"

namespace kova::ccapi {

namespace {

// An unsigned 16-bit decimal with at most one leading "+"; only the four
// right angles are rotations.
std::optional<std::uint16_t> rotation_from_text(std::string_view text) {
  std::string_view s = trim_unicode_whitespace(text);
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint32_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint32_t>(c - '0');
    if (n > 65535) return std::nullopt;
  }
  if (n == 0 || n == 90 || n == 180 || n == 270) return static_cast<std::uint16_t>(n);
  return std::nullopt;
}

}  // namespace

CameraResult<ContentInfo> parse_content_info(std::string_view text) {
  auto doc = detail::parse_object_reply(text, "元数据不是合法 JSON：", "元数据不是对象");
  if (!doc) return fail(std::move(doc).error());
  const auto& o = *doc;
  ContentInfo info;
  info.filesize = detail::u64_member(o, "filesize");
  info.playtime = detail::u64_member(o, "playtime");
  info.lastmodifieddate = detail::string_member(o, "lastmodifieddate");
  // The camera writes the rotation as a string; a JSON number is not read.
  if (const auto* r = o.if_contains("rotate"); r != nullptr && r->is_string())
    info.rotate = rotation_from_text(r->get_string());
  return info;
}

boost::asio::awaitable<CameraResult<ContentInfo>> fetch_content_info(const CameraClient& client, std::string path,
                                                                     RetryPause pause) {
  // Content paths come from the camera's replies: the transport refuses one
  // that is no plain request path before anything is sent.
  RetryPolicy policy;
  policy.op = "info";
  policy.max_attempts = 2;
  policy.pause = std::move(pause);
  auto reply = co_await with_retry(std::move(policy), [&] { return get(client, path, "kind=info"); });
  if (!reply) co_return fail(std::move(reply).error());
  co_return parse_content_info(utf8_lossy(reply->body));
}

}  // namespace kova::ccapi
