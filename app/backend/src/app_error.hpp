#pragma once
// The error every command returns: a kind from a closed list and a message
// chosen where it is raised.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include <boost/json/fwd.hpp>

namespace kova::app {

enum class AppErrorKind : std::uint8_t {
  DiscoveryFailed = 0,
  ConnectionFailed,
  DeviceBusy,
  StatusFailed,
  CameraNotFound,
  InvalidCamera,
  NotConnected,
  NothingSelected,
  UnknownJob,
  NoPendingConflict,
  UnknownStorage,
  ListFailed,
  ThumbnailFailed,
  NoThumbnail,
  PreviewFailed,
  NoPreview,
  TargetNotReady,
  TargetUnwritable,
  InsufficientSpace,
  BadRequest,
  OpenFailed,
  DirectoryPickFailed,
  SaveCancelled,
  LogFailed,
  ReportFailed,
  ShareFailed,
  SaveImageFailed,
  PhotoAccessDenied,
  ExportRunning,
  DeleteRunning,
};

inline constexpr std::size_t kAppErrorKindCount = 30;

// One table, indexed by code: the JSON value and the log text of a kind.
inline constexpr std::array<std::string_view, kAppErrorKindCount> kAppErrorKindNames = {
    "DiscoveryFailed", "ConnectionFailed", "DeviceBusy",       "StatusFailed",      "CameraNotFound",
    "InvalidCamera",   "NotConnected",     "NothingSelected",  "UnknownJob",        "NoPendingConflict",
    "UnknownStorage",  "ListFailed",       "ThumbnailFailed",  "NoThumbnail",       "PreviewFailed",
    "NoPreview",       "TargetNotReady",   "TargetUnwritable", "InsufficientSpace", "BadRequest",
    "OpenFailed",      "DirectoryPickFailed", "SaveCancelled", "LogFailed",         "ReportFailed",
    "ShareFailed",     "SaveImageFailed",  "PhotoAccessDenied", "ExportRunning",    "DeleteRunning",
};

constexpr std::string_view kind_name(AppErrorKind kind) noexcept {
  const auto code = static_cast<std::size_t>(kind);
  return code < kAppErrorKindCount ? kAppErrorKindNames[code] : std::string_view("Unknown");
}

struct AppError {
  AppErrorKind kind;
  std::string message;

  friend bool operator==(const AppError&, const AppError&) = default;
};

inline AppError app_error(AppErrorKind kind, std::string message) { return {kind, std::move(message)}; }

// {"kind": name, "message": text}, exactly these two members in this order.
boost::json::value app_error_to_json(const AppError& error);

}  // namespace kova::app
