#pragma once
// Finding cameras, connecting to one and forgetting it.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app_error.hpp"
#include "commands/dto.hpp"
#include "commands/status.hpp"
#include "kova_base/result.hpp"

namespace kova::app {

struct AppState;

// The search window a connect uses without a fresh discovery.
inline constexpr std::chrono::milliseconds kConnectDiscoveryWindow{6000};

// 6000 ms without a value, else the value capped at 6000 ms and at least 1 ms.
std::chrono::milliseconds discovery_window(std::optional<std::uint64_t> timeout_ms);

// Searches, remembers the result for a quick connect and returns it.
boost::asio::awaitable<kova::Result<std::vector<CameraInfoDto>, AppError>> discover_cameras(
    std::shared_ptr<AppState> state, std::chrono::milliseconds window);

// Chooses the camera by its udn, proves it answers, stores it as the session
// and returns its status.
boost::asio::awaitable<StatusResult> connect_camera(std::shared_ptr<AppState> state, std::string udn);

// Forgets the session; sends nothing to the camera and never fails.
void disconnect_camera(AppState& state);

}  // namespace kova::app
