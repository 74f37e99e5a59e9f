/*
 * Turns a CameraError into text and an HTTP status into a CameraError. display() gives the message
 * with a Chinese lead-in, debug() a one-line dump with the kind's name and its quoted text, and
 * kind_label a snake_case name. The switches over the kind have no default case, so a new kind
 * needs its own case in each of them; the return after each switch covers values outside the
 * enumeration.
 */
#include "kova_ccapi/error.hpp"

#include <fmt/format.h>

namespace kova::ccapi {

namespace {

// A text in double quotes with the usual escapes; control characters (C0,
// DEL and the C1 range) as \u{hex}.
std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size(); ++i) {
    // The comparisons need the unsigned value: where char is signed, a byte from 0x80 up would be
    // negative, pass the test for c < 0x20 and never equal 0xC2.
    const auto c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(s[i + 1]) <= 0x9F) {
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(s[++i]));
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace

std::string CameraError::display() const {
  switch (kind) {
    case Kind::Retryable: return "相机暂时不可用：" + text;
    case Kind::ConnectionLost: return "与相机的连接中断：" + text;
    case Kind::NotFound: return "读不到相机上的内容（路径不存在，或存储卡不在）：" + text;
    case Kind::StorageUnavailable: return "存储介质不可用：" + text;
    case Kind::ContentProtected: return "相机上的这个内容受保护：" + text;
    case Kind::Protocol: return fmt::format("相机协议错误（HTTP {}）：{}", status, text);
    case Kind::DiscoveryFailed: return "未发现可连接的相机：" + text;
    // The stored text is not shown for this kind, and debug() leaves it out as well.
    case Kind::AuthenticationRequired: return "相机启用了摘要认证，第一版不支持";
  }
  return text;
}

std::string_view kind_name(CameraError::Kind k) noexcept {
  switch (k) {
    case CameraError::Kind::Retryable: return "Retryable";
    case CameraError::Kind::ConnectionLost: return "ConnectionLost";
    case CameraError::Kind::NotFound: return "NotFound";
    case CameraError::Kind::StorageUnavailable: return "StorageUnavailable";
    case CameraError::Kind::ContentProtected: return "ContentProtected";
    case CameraError::Kind::Protocol: return "Protocol";
    case CameraError::Kind::DiscoveryFailed: return "DiscoveryFailed";
    case CameraError::Kind::AuthenticationRequired: return "AuthenticationRequired";
  }
  return "Protocol";
}

std::string CameraError::debug() const {
  switch (kind) {
    case Kind::Retryable:
    case Kind::StorageUnavailable:
    case Kind::ContentProtected:
      // The kinds differ in the name of their field: these three print "message", the next three
      // "detail". A NotFound with the text a"b prints as NotFound { detail: "a\"b" }.
      return fmt::format("{} {{ message: {} }}", kind_name(kind), quoted(text));
    case Kind::ConnectionLost:
    case Kind::NotFound:
    case Kind::DiscoveryFailed:
      return fmt::format("{} {{ detail: {} }}", kind_name(kind), quoted(text));
    case Kind::Protocol:
      return fmt::format("Protocol {{ status: {}, message: {} }}", status, quoted(text));
    case Kind::AuthenticationRequired:
      return "AuthenticationRequired";
  }
  return std::string(kind_name(kind));
}

std::string_view kind_label(const CameraError& e) noexcept {
  switch (e.kind) {
    case CameraError::Kind::Retryable: return "retryable";
    case CameraError::Kind::ConnectionLost: return "connection_lost";
    case CameraError::Kind::NotFound: return "not_found";
    case CameraError::Kind::StorageUnavailable: return "storage_unavailable";
    case CameraError::Kind::ContentProtected: return "content_protected";
    case CameraError::Kind::Protocol: return "protocol";
    case CameraError::Kind::DiscoveryFailed: return "discovery_failed";
    case CameraError::Kind::AuthenticationRequired: return "authentication_required";
  }
  return "protocol";
}

// Only the default case keeps the status number, so a 500 becomes Protocol with status 500. For
// 401 the message is dropped, and 503 is the only status that gives Retryable.
CameraError error_from_status(std::uint16_t status, std::string message) {
  switch (status) {
    case 401: return CameraError::authentication_required();
    case 404: return CameraError::not_found(std::move(message));
    case 409: return CameraError::storage_unavailable(std::move(message));
    case 503: return CameraError::retryable(std::move(message));
    default: return CameraError::protocol(status, std::move(message));
  }
}

}  // namespace kova::ccapi
