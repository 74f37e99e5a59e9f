#pragma once
// What the backend remembers about cameras between commands: the connected
// camera, the camera facts kept for the diagnostic report, the last discovery
// result and the client of the connected camera; and the small routines the
// commands use on them. Every routine takes and releases one lock at a time
// and never holds a lock across a camera request or a timer.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app_error.hpp"
#include "kova_ccapi/device_description.hpp"
#include "kova_ccapi/http.hpp"
#include "kova_base/result.hpp"

namespace kova::app {

struct AppState;

enum class ConnectionState : std::uint8_t { Disconnected = 0, Connecting = 1, Connected = 2 };

// "Disconnected", "Connecting", "Connected" (the diagnostic report writes these).
std::string_view connection_state_name(ConnectionState state) noexcept;

// The camera the user connected to, copied from the chosen camera's record.
// udn and access_url are never blank; access_url is kept as discovered.
struct SessionCamera {
  std::string udn;
  std::string model_name;
  std::string serial_number;
  std::string access_url;
  std::optional<std::string> nickname;

  friend bool operator==(const SessionCamera&, const SessionCamera&) = default;
};

// Connected implies a camera is stored. The selected storage belongs to the
// stored camera: it goes when another camera replaces it and on disconnect.
struct CameraSession {
  std::optional<SessionCamera> camera;
  std::optional<std::string> selected_storage;  // as the user gave it: a name or a path
  ConnectionState connection_state = ConnectionState::Disconnected;
};

// Replaced only by newer values, never cleared: they outlive a disconnect.
struct CameraFacts {
  std::optional<std::string> api_version;
  std::optional<std::string> firmware_version;
};

struct DiscoveryCache {
  std::chrono::steady_clock::time_point at;
  std::vector<ccapi::DiscoveredCamera> cameras;
};

// The client of the session's access URL. Never cleared; copies share one
// connection pool, so every browsing command reuses open connections.
struct SessionClientCache {
  std::string base_url;  // the session's access URL byte for byte
  ccapi::CameraClient client;
};

// Camera path -> rotation in degrees (0, 90, 180 or 270).
using RotationCache = std::unordered_map<std::string, std::uint16_t>;

inline constexpr std::string_view kNotConnectedText = "尚未连接相机";

// How long a discovery result serves a connect without a new search.
inline constexpr std::chrono::milliseconds kDiscoveryFreshFor{5000};

struct SessionClient {
  ccapi::CameraClient client;
  std::string base_url;  // the session's access URL as stored
};

// The connected camera's client, built once per access URL and then reused.
// NotConnected without a camera; ConnectionFailed when no client can be built.
kova::Result<SessionClient, AppError> session_client(AppState& state);

// Stores each value that is given; a value not given stays.
void update_camera_facts(AppState& state, std::optional<std::string> api_version,
                         std::optional<std::string> firmware_version);

// No camera, no selected storage, Disconnected.
void clear_session(CameraSession& session);

void clear_rotation_cache(AppState& state);
void clear_api_list_cache(AppState& state);

// Replaces the discovery cache with {now, cameras}.
void store_discovery(AppState& state, std::vector<ccapi::DiscoveredCamera> cameras,
                     std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

// A copy of the cached cameras when the entry is younger than `fresh_for`
// and its list is not empty.
std::optional<std::vector<ccapi::DiscoveredCamera>> fresh_discovery(
    AppState& state, std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now(),
    std::chrono::steady_clock::duration fresh_for = kDiscoveryFreshFor);

// Drops the cached camera client. Its pooled connections hold sockets and
// timers of the runtime, so whoever ends the runtime calls this first.
void release_camera_clients(AppState& state);

// The session's selected storage, copied under the lock.
std::optional<std::string> selected_storage(AppState& state);

}  // namespace kova::app
