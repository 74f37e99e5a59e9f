// The transport's text work: base URLs, request paths and URLs, reply texts
// and the errors that carry them.

#include <boost/json/parse.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>
#include <fmt/format.h>

#include "kova_base/utf8.hpp"
#include "wire.hpp"
#include "kova_log/logging.hpp"
#include "kova_ccapi/text.hpp"

namespace kova::ccapi {

namespace {

// Shapes the text that goes into a camera request and turns bad input, reply bodies and expiries
// into CameraError values. normalise_base_url trims the base, check_request_path vets a path and
// encode_path escapes it; parse_target splits an absolute URL into what is needed to connect, send
// and pool. The check has to see the raw path: encode_path turns blanks, control bytes and "#"
// into escapes, after which those refusals no longer fire. The functions share no mutable state,
// but body_too_large and is_body_too_large depend on the same prefix.
constexpr std::string_view kTimeoutText = "等待相机响应超时";
constexpr std::string_view kTooLargePrefix = "相机应答过大：超过 ";

bool is_hex(char c) noexcept {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// "." or ".." once "%2e" (any case) is read as a dot.
bool is_dot_segment(std::string_view seg) noexcept {
  int dots = 0;
  for (std::size_t i = 0; i < seg.size();) {
    if (seg[i] == '.') {
      ++i;
    } else if (seg.size() - i >= 3 && seg[i] == '%' && seg[i + 1] == '2' && (seg[i + 2] == 'e' || seg[i + 2] == 'E')) {
      i += 3;
    } else {
      return false;
    }
    if (++dots > 2) return false;
  }
  return dots == 1 || dots == 2;
}

CameraError bad_path(std::string_view why) { return CameraError::protocol(0, fmt::format("请求路径不合法：{}", why)); }

}  // namespace

// Drops the fraction of a millisecond: 1,500,999,999 ns gives 1500. Zero and negative durations
// give 0, which also keeps the unsigned casts below from wrapping.
std::uint64_t duration_ms(Duration d) noexcept {
  if (d.count() <= 0) return 0;
  const auto secs = static_cast<std::uint64_t>(d.count() / 1'000'000'000);
  const auto nanos = static_cast<std::uint64_t>(d.count() % 1'000'000'000);
  return secs * 1000 + nanos / 1'000'000;
}

std::string normalise_base_url(std::string base_url) {
  while (!base_url.empty() && base_url.back() == '/') base_url.pop_back();
  constexpr std::string_view suffix = "/ccapi";
  if (std::string_view(base_url).ends_with(suffix)) base_url.resize(base_url.size() - suffix.size());
  return base_url;
}

CameraResult<void> check_request_path(std::string_view path, bool allow_query) {
  // An empty path is valid and means the base URL alone; front() below needs at least one
  // character.
  if (path.empty()) return {};
  // A leading "/" also keeps the base URL's host what it is: nothing of the
  // path can reach the authority (an "@" there would make the host user information).
  if (path.front() != '/') return fail(bad_path("必须以 / 开头"));
  // Read as unsigned, the bytes of UTF-8 text are 0x80 and up and pass; as signed chars they would
  // be negative and fail the `<= 0x20` test.
  for (unsigned char c : path) {
    if (c <= 0x20 || c == 0x7f) return fail(bad_path("含有空白或控制字符"));
    if (c == '#') return fail(bad_path("含有片段标记 #"));
  }
  std::string_view route = path;
  if (const auto q = path.find('?'); q != std::string_view::npos) {
    // Even where a query is allowed, a second "?" is refused.
    if (!allow_query || path.find('?', q + 1) != std::string_view::npos) return fail(bad_path("含有多余的查询标记 ?"));
    route = path.substr(0, q);
  }
  std::size_t start = 0;
  // `<=` lets start reach the end after a trailing "/", where substr still gives a valid empty
  // segment. Only the route is searched for dot segments, so dots in the query are left alone.
  while (start <= route.size()) {
    const auto slash = route.find('/', start);
    const auto end = slash == std::string_view::npos ? route.size() : slash;
    if (is_dot_segment(route.substr(start, end - start))) return fail(bad_path("含有 . 或 .. 段"));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return {};
}

std::string utf8_lossy(const std::uint8_t* data, std::size_t size) {
  return kova::utf8::lossy(std::string_view(reinterpret_cast<const char*>(data), size));
}

// Prefers the "message" string of a JSON object. Anything else, such as broken JSON, an array or a
// non-string message, falls back to the whole body as text. Both ways out are clipped.
std::string error_message_from_body(const Bytes& body) {
  std::string text = utf8_lossy(body);
  // With an error code to fill, a body that does not parse is reported through ec instead of an
  // exception.
  boost::system::error_code ec;
  const boost::json::value v = boost::json::parse(text, ec);
  if (!ec && v.is_object()) {
    if (const auto* m = v.as_object().if_contains("message"); m && m->is_string())
      return kova::utf8::clip(std::string(m->as_string()));
  }
  return kova::utf8::clip(std::move(text));
}

// The stage and the bound go to the log only; the error itself carries just the fixed text.
CameraError timeout_error(std::string_view stage, Duration expired) {
  KOVA_WARN(log::kHttp, kTimeoutText, {"stage", stage}, {"timeout_ms", duration_ms(expired)});
  return CameraError::connection_lost(std::string(kTimeoutText));
}

CameraError transport_error(std::string detail) { return CameraError::connection_lost(std::move(detail)); }

// bad_path also makes Protocol errors with status 0, so the text prefix is what tells the two
// apart. Changing how body_too_large begins its text breaks this test.
bool is_body_too_large(const CameraError& e) noexcept {
  return e.kind == CameraError::Kind::Protocol && e.status == 0 && std::string_view(e.text).starts_with(kTooLargePrefix);
}

namespace wire {

CameraError body_too_large(std::size_t cap) { return CameraError::protocol(0, fmt::format("{}{} 字节", kTooLargePrefix, cap)); }

// Works byte by byte, so each byte of a multi-byte character gets its own escape. Existing escapes
// survive: "a b%20%zz" becomes "a%20b%20%25zz".
std::string encode_path(std::string_view path) {
  static constexpr std::string_view kKeep = "-._~!$&'()*+,;=:@/?";
  std::string out;
  out.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    const auto c = static_cast<unsigned char>(path[i]);
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    // Only the "%" is kept here; its two hex digits pass as alphanumerics on the next rounds. The
    // bound keeps a "%" near the end from reading past the path.
    const bool escape = c == '%' && i + 2 < path.size() && is_hex(path[i + 1]) && is_hex(path[i + 2]);
    if (alnum || kKeep.find(static_cast<char>(c)) != std::string_view::npos || escape) {
      out.push_back(static_cast<char>(c));
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // The casts to uint8_t stop bytes of 0x80 and up from sign-extending over their neighbours in
    // the 24-bit group.
    const std::uint32_t v = (static_cast<std::uint8_t>(bytes[i]) << 16) | (static_cast<std::uint8_t>(bytes[i + 1]) << 8) |
                            static_cast<std::uint8_t>(bytes[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out.push_back(kAlphabet[(v >> s) & 0x3F]);
  }
  // One or two leftover bytes are padded with zero bits, then "=" fills the group to four
  // characters: "M" gives "TQ==" and "Ma" gives "TWE=".
  if (const std::size_t rest = bytes.size() - i; rest > 0) {
    std::uint32_t v = static_cast<std::uint8_t>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<std::uint8_t>(bytes[i + 1]) << 8;
    out.push_back(kAlphabet[(v >> 18) & 0x3F]);
    out.push_back(kAlphabet[(v >> 12) & 0x3F]);
    out.push_back(rest == 2 ? kAlphabet[(v >> 6) & 0x3F] : '=');
    out.push_back('=');
  }
  return out;
}

CameraResult<Target> parse_target(std::string_view url) {
  namespace urls = boost::urls;
  auto parsed = urls::parse_uri(url);
  if (!parsed) return fail(transport_error("相机地址不是合法的 URL"));
  const urls::url_view u = *parsed;
  if (u.scheme_id() != urls::scheme::http) return fail(transport_error("相机地址的协议不受支持（只支持 http）"));
  Target t;
  switch (u.host_type()) {
    case urls::host_type::ipv4: t.host = u.host_ipv4_address().to_string(); break;
    case urls::host_type::ipv6: t.host = u.host_ipv6_address().to_string(); break;
    case urls::host_type::name: t.host = u.host(); break;
    default: return fail(transport_error("相机地址缺少可用的主机"));
  }
  if (t.host.empty()) return fail(transport_error("相机地址缺少可用的主机"));
  if (u.has_port() && !u.port().empty()) {
    const auto port = u.port();
    unsigned value = 0;
    for (char c : port) {
      value = value * 10 + static_cast<unsigned>(c - '0');
      // Checking after each digit keeps the sum small (at most 655359), so a long run of digits
      // cannot wrap round into the valid range.
      if (value > 65535) return fail(transport_error("相机地址的端口超出范围"));
    }
    if (value == 0) return fail(transport_error("相机地址的端口超出范围"));
    t.port = static_cast<std::uint16_t>(value);
  }
  t.host_header = std::string(u.encoded_host());
  if (t.port != 80) t.host_header += fmt::format(":{}", t.port);
  t.target = u.encoded_path().empty() ? std::string("/") : std::string(u.encoded_path());
  if (u.has_query()) t.target += "?" + std::string(u.encoded_query());
  // Lower case lets spellings that differ only in case share pooled connections.
  t.key = fmt::format("{}:{}", ascii_lower(t.host), t.port);
  if (u.has_userinfo()) {
    const std::string user = u.user();
    // The decoded user and password are joined before encoding: "u:p" gives "Basic dTpw". User
    // information with neither a name nor a password sets no authorization.
    if (!user.empty() || u.has_password()) t.authorization = "Basic " + base64(user + ":" + u.password());
  }
  return t;
}

}  // namespace wire
}  // namespace kova::ccapi
