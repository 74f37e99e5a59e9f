#pragma once
// Camera event polling: a short bounded probe and a long poll.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "app_error.hpp"
#include "kova_ccapi/error.hpp"
#include "kova_ccapi/event.hpp"
#include "commands/dto.hpp"
#include "kova_base/result.hpp"

namespace kova::app {

struct AppState;

using EventResult = kova::Result<CameraEventDto, AppError>;

// After this long the camera counts as not answering.
inline constexpr std::chrono::milliseconds kProbeDeadline{2500};

// 502 and 504 count as a lost connection here: ConnectionFailed; then
// ConnectionLost -> ConnectionFailed, Retryable -> DeviceBusy, else StatusFailed.
AppErrorKind classify_camera_error(const ccapi::CameraError& e);

// The reply when the camera publishes no event endpoint.
CameraEventDto unsupported_event();

// Storages are marked with the event's own current storage and the session's
// selection, read afresh.
CameraEventDto build_camera_event(AppState& state, ccapi::EventBody body);

// The hold of a long poll: 4000 ms when absent, else clamped to 200..30000 ms.
std::chrono::milliseconds watch_hold(std::optional<std::uint64_t> hold_ms);

// One plain event request, the whole exchange bounded by `probe`.
boost::asio::awaitable<EventResult> poll_events(std::shared_ptr<AppState> state,
                                                std::chrono::steady_clock::duration probe = kProbeDeadline);

// A long poll of at most `hold`; the camera's event state is released after
// it whatever the outcome. Only the API list is bounded by `probe`.
boost::asio::awaitable<EventResult> watch_events(std::shared_ptr<AppState> state, std::chrono::milliseconds hold,
                                                 std::chrono::steady_clock::duration probe = kProbeDeadline);

}  // namespace kova::app
