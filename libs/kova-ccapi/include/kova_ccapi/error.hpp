#pragma once
// The one error type of the camera client, with its Chinese display texts.

#include <cstdint>
#include <string>
#include <string_view>

#include "kova_base/result.hpp"

namespace kova::ccapi {

struct CameraError {
  // Variants in their fixed order (it is also the order of the label table).
  enum class Kind : std::uint8_t {
    Retryable,
    ConnectionLost,
    NotFound,
    StorageUnavailable,
    ContentProtected,
    Protocol,
    DiscoveryFailed,
    AuthenticationRequired,
  };

  Kind kind = Kind::Protocol;
  // `message` for Retryable, StorageUnavailable, ContentProtected, Protocol;
  // `detail` for ConnectionLost, NotFound, DiscoveryFailed; empty for
  // AuthenticationRequired.
  std::string text;
  std::uint16_t status = 0;  // Protocol only

  static CameraError retryable(std::string message) { return {Kind::Retryable, std::move(message), 0}; }
  static CameraError connection_lost(std::string detail) { return {Kind::ConnectionLost, std::move(detail), 0}; }
  static CameraError not_found(std::string detail) { return {Kind::NotFound, std::move(detail), 0}; }
  static CameraError storage_unavailable(std::string message) { return {Kind::StorageUnavailable, std::move(message), 0}; }
  static CameraError content_protected(std::string message) { return {Kind::ContentProtected, std::move(message), 0}; }
  static CameraError protocol(std::uint16_t status, std::string message) { return {Kind::Protocol, std::move(message), status}; }
  static CameraError discovery_failed(std::string detail) { return {Kind::DiscoveryFailed, std::move(detail), 0}; }
  static CameraError authentication_required() { return {Kind::AuthenticationRequired, {}, 0}; }

  bool is(Kind k) const noexcept { return kind == k; }

  // The text shown to users and written to logs.
  std::string display() const;
  // The structural form used in debug-level log fields, e.g. Protocol { status: 0, message: "x" }.
  std::string debug() const;

  friend bool operator==(const CameraError&, const CameraError&) = default;
};

// The snake_case label of the variant ("connection_lost", ...).
std::string_view kind_label(const CameraError& e) noexcept;
std::string_view kind_name(CameraError::Kind k) noexcept;

// HTTP status (and the message taken from the reply body) to a camera error.
CameraError error_from_status(std::uint16_t status, std::string message);

template <class T>
using CameraResult = kova::Result<T, CameraError>;

}  // namespace kova::ccapi
