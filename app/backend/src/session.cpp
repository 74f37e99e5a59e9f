/*
 * Reads and updates the camera state that commands share through AppState, each piece behind its
 * own guard and reached by a short lambda or a held lock. A client request goes from the session's
 * access URL to the cached client, which is rebuilt when the URL differs. Discovery results are
 * stored with their time and handed out again as copies while fresh.
 */
#include "session.hpp"

#include "state.hpp"

namespace kova::app {

std::string_view connection_state_name(ConnectionState state) noexcept {
  switch (state) {
    case ConnectionState::Disconnected: return "Disconnected";
    case ConnectionState::Connecting: return "Connecting";
    case ConnectionState::Connected: return "Connected";
  }
  // Reached only by a value outside the three enumerators, such as one made by a cast.
  return "Disconnected";
}

kova::Result<SessionClient, AppError> session_client(AppState& state) {
  // Copying the URL out ends the use of the session before the cache lock is taken, so the two
  // locks are not nested.
  std::optional<std::string> url = state.session.with(
      [](CameraSession& s) -> std::optional<std::string> {
        if (!s.camera) return std::nullopt;
        return s.camera->access_url;
      });
  if (!url) return kova::fail(app_error(AppErrorKind::NotConnected, std::string(kNotConnectedText)));

  // Building a client touches no network, so the cache lock may stay held
  // while it is built: two first calls then share one client.
  auto lock = state.session_client_cache.lock();
  // The comparison is textual: a URL that differs only by a trailing slash misses and replaces the
  // entry.
  if (*lock && (*lock)->base_url == *url) return SessionClient{(*lock)->client, *url};
  auto built = ccapi::build_camera_client(*url, ccapi::ClientTimeouts::standard());
  // A failed build returns before the assignment below, so the earlier entry stays cached.
  if (!built) return kova::fail(app_error(AppErrorKind::ConnectionFailed, built.error().display()));
  *lock = SessionClientCache{*url, built.value()};
  return SessionClient{std::move(built).value(), std::move(*url)};
}

void update_camera_facts(AppState& state, std::optional<std::string> api_version,
                         std::optional<std::string> firmware_version) {
  state.camera_facts.with([&](CameraFacts& f) {
    // Without this check an absent value would erase the one already known.
    if (api_version) f.api_version = std::move(api_version);
    if (firmware_version) f.firmware_version = std::move(firmware_version);
  });
}

// Takes no lock itself: a caller working on the shared session must already hold its lock, so that
// the three fields change together.
void clear_session(CameraSession& session) {
  session.camera.reset();
  session.selected_storage.reset();
  session.connection_state = ConnectionState::Disconnected;
}

void clear_rotation_cache(AppState& state) {
  state.rotation_cache.with([](RotationCache& c) { c.clear(); });
}

void clear_api_list_cache(AppState& state) { ccapi::clear_api_list_cache(state.api_list_cache); }

void store_discovery(AppState& state, std::vector<ccapi::DiscoveredCamera> cameras,
                     std::chrono::steady_clock::time_point now) {
  state.discovery_cache.with(
      [&](std::optional<DiscoveryCache>& c) { c = DiscoveryCache{now, std::move(cameras)}; });
}

std::optional<std::vector<ccapi::DiscoveredCamera>> fresh_discovery(AppState& state,
                                                                    std::chrono::steady_clock::time_point now,
                                                                    std::chrono::steady_clock::duration fresh_for) {
  return state.discovery_cache.with(
      [&](std::optional<DiscoveryCache>& c) -> std::optional<std::vector<ccapi::DiscoveredCamera>> {
        // An age equal to the limit is already stale: with 5000 ms, 4999 ms hits and 5000 ms
        // misses.
        if (!c || c->cameras.empty() || now - c->at >= fresh_for) return std::nullopt;
        return c->cameras;
      });
}

void release_camera_clients(AppState& state) {
  state.session_client_cache.with([](std::optional<SessionClientCache>& c) {
    // Clones held by running requests keep the pool; its idle sockets go now.
    if (c) ccapi::close_idle_connections(c->client);
    c.reset();
  });
}

std::optional<std::string> selected_storage(AppState& state) {
  return state.session.with([](CameraSession& s) { return s.selected_storage; });
}

}  // namespace kova::app
