#pragma once
// What the backend remembers about cameras between commands.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "kova_ccapi/device_description.hpp"
#include "kova_ccapi/http.hpp"

namespace kova::app {

enum class ConnectionState : std::uint8_t { Disconnected = 0, Connecting = 1, Connected = 2 };

struct SessionCamera {
  std::string udn;
  std::string model_name;
  std::string serial_number;
  std::string access_url;
  std::optional<std::string> nickname;
};

struct CameraSession {
  std::optional<SessionCamera> camera;
  std::optional<std::string> selected_storage;
  ConnectionState connection_state = ConnectionState::Disconnected;
};

struct CameraFacts {
  std::optional<std::string> api_version;
  std::optional<std::string> firmware_version;
};

struct DiscoveryCache {
  std::chrono::steady_clock::time_point at;
  std::vector<ccapi::DiscoveredCamera> cameras;
};

struct SessionClientCache {
  std::string base_url;
  ccapi::CameraClient client;
};

// Camera path -> rotation in degrees.
using RotationCache = std::unordered_map<std::string, std::uint16_t>;

}  // namespace kova::app
