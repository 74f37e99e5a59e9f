// The camera session, its client cache, the camera facts and the discovery cache.

#include <gtest/gtest.h>

#include "commands/connect.hpp"
#include "session.hpp"
#include "state.hpp"

using namespace kova::app;
using namespace std::chrono_literals;

namespace {

// Writes the session directly, with no request sent and no client built, so the client cache stays
// as it was until session_client runs. The udn defaults to one camera; a test passes another to
// stand for a change of camera.
void store_camera(AppState& state, std::string url, std::string udn = "uuid:a") {
  state.session.with([&](CameraSession& s) {
    s.camera = SessionCamera{std::move(udn), "R6", "SN", std::move(url), std::nullopt};
    s.connection_state = ConnectionState::Connected;
  });
}

kova::ccapi::DiscoveredCamera camera(std::string udn) {
  return {std::move(udn), "Cam", "R6", "SN", "http://127.0.0.1:9/ccapi", std::nullopt, true};
}

}  // namespace

TEST(SessionClient, NotConnectedBeforeAnyConnectionAndAfterDisconnect) {
  auto state = make_app_state();
  auto none = session_client(*state);
  ASSERT_FALSE(none);
  // Compares kind and message together; after the disconnect below, the kind alone is compared.
  EXPECT_EQ(none.error(), app_error(AppErrorKind::NotConnected, "尚未连接相机"));

  store_camera(*state, "http://127.0.0.1:9");
  ASSERT_TRUE(session_client(*state));
  disconnect_camera(*state);
  auto after = session_client(*state);
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().kind, AppErrorKind::NotConnected);
}

TEST(SessionClient, OneClientPerAccessUrlReusedAcrossReconnects) {
  auto state = make_app_state();
  store_camera(*state, "http://127.0.0.1:9/ccapi/");
  auto first = session_client(*state);
  auto second = session_client(*state);
  ASSERT_TRUE(first && second);
  // Equal pools show that the second call built no new client.
  EXPECT_EQ(first->client.pool(), second->client.pool());  // a copy of the cached client
  EXPECT_EQ(first->base_url, "http://127.0.0.1:9/ccapi/");  // as stored, not normalised

  // The cache has one slot keyed by URL. Port 10 does not match the cached port 9, so a new client
  // is built and takes its place.
  store_camera(*state, "http://127.0.0.1:10", "uuid:b");
  auto other = session_client(*state);
  ASSERT_TRUE(other);
  EXPECT_NE(other->client.pool(), first->client.pool());
  EXPECT_EQ(state->session_client_cache.lock()->value().base_url, "http://127.0.0.1:10");

  disconnect_camera(*state);
  // Same URL as before the disconnect, so the cached entry still matches.
  store_camera(*state, "http://127.0.0.1:10", "uuid:b");
  auto again = session_client(*state);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->client.pool(), other->client.pool());  // the cache outlives a disconnect
}

TEST(CameraFacts, EachValueReplacedOnlyByANewerOne) {
  auto state = make_app_state();
  // A nullopt argument means not known and leaves that value alone, so two half updates add up to
  // both facts. The disconnect after them must clear neither.
  update_camera_facts(*state, "ver110", std::nullopt);
  update_camera_facts(*state, std::nullopt, "1.4.0");
  disconnect_camera(*state);
  auto facts = state->camera_facts.with([](CameraFacts& f) { return f; });
  EXPECT_EQ(facts.api_version, "ver110");
  EXPECT_EQ(facts.firmware_version, "1.4.0");
  update_camera_facts(*state, "ver120", std::nullopt);
  // Only the API version was given this time: it moves from ver110 to ver120 while 1.4.0 stays.
  EXPECT_EQ(state->camera_facts.lock()->firmware_version, "1.4.0");
  EXPECT_EQ(state->camera_facts.lock()->api_version, "ver120");
}

TEST(DiscoveryCache, FreshForLessThanFiveSecondsAndOnlyWithCameras) {
  auto state = make_app_state();
  // One fixed start time is passed to both storing and asking, so ages are tested without
  // sleeping. The limit is exclusive: 4900 ms is fresh, exactly 5000 ms is not.
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(fresh_discovery(*state, t0));

  store_discovery(*state, {camera("uuid:a")}, t0);
  EXPECT_TRUE(fresh_discovery(*state, t0 + 4900ms));
  EXPECT_FALSE(fresh_discovery(*state, t0 + 5000ms));

  // Age is zero here, so only the empty list can make the result count as not fresh.
  store_discovery(*state, {}, t0);
  EXPECT_FALSE(fresh_discovery(*state, t0));
}

TEST(Session, DisconnectClearsSessionAndBothCaches) {
  auto state = make_app_state();
  store_camera(*state, "http://127.0.0.1:9");
  state->session.with([](CameraSession& s) { s.selected_storage = "sd"; });
  state->rotation_cache.with([](RotationCache& c) { c["/p"] = 90; });
  state->api_list_cache.with([](auto& c) { c = kova::ccapi::ApiListCache{"http://127.0.0.1:9", {}}; });
  store_discovery(*state, {camera("uuid:a")});
  update_camera_facts(*state, "ver100", std::nullopt);
  // Fills the client cache. It has to come before the disconnect, after which session_client
  // returns NotConnected.
  ASSERT_TRUE(session_client(*state));

  disconnect_camera(*state);
  disconnect_camera(*state);  // twice is fine
  auto s = state->session.with([](CameraSession& v) { return v; });
  EXPECT_FALSE(s.camera);
  EXPECT_FALSE(s.selected_storage);
  EXPECT_EQ(s.connection_state, ConnectionState::Disconnected);
  EXPECT_TRUE(state->rotation_cache.lock()->empty());
  EXPECT_FALSE(state->api_list_cache.lock()->has_value());
  // Kept: the discovery result, the client and the facts.
  EXPECT_TRUE(fresh_discovery(*state));
  EXPECT_TRUE(state->session_client_cache.lock()->has_value());
  EXPECT_EQ(state->camera_facts.lock()->api_version, "ver100");
  EXPECT_EQ(connection_state_name(s.connection_state), "Disconnected");
}
