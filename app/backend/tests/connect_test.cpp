// Discover, connect and disconnect through the router, against cameras named
// by KOVA_CAMERA_URL (so no datagram leaves the machine).

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>

#include "commands/connect.hpp"
#include "support/harness.hpp"

namespace json = boost::json;
using namespace kova::app;
using namespace kova::test;
using namespace std::chrono_literals;

namespace {

// GoogleTest builds a new fixture for each test, so no session, cache or selection passes from one
// test to the next. The environment variable is the one thing that would.
class ConnectTest : public ::testing::Test {
 protected:
  // Runs after a failed ASSERT too; otherwise the variable, which belongs to the whole process,
  // would name a dead camera to the next test.
  void TearDown() override { unsetenv("KOVA_CAMERA_URL"); }
  // Overwrites an earlier value, so a test can change cameras halfway.
  void name_camera(const std::string& url) { setenv("KOVA_CAMERA_URL", url.c_str(), 1); }

  Reply discover(std::string_view args = "{}") { return call(*host, "discover_cameras", args); }
  Reply connect(const std::string& udn) { return call(*host, "connect_camera", json::serialize(json::object{{"udn", udn}})); }
  // Returns a copy made under the lock. Each call is a new snapshot, and no lock is held while a
  // test compares it or runs the next command.
  CameraSession session() { return host->state()->session.with([](CameraSession& s) { return s; }); }

  std::unique_ptr<Host> host = make_host();
};

FakeReply plain_camera(const FakeRequest& req) { return status_replies(req).value_or(not_found()); }

}  // namespace

// An absent value means 6000 ms, larger values are cut to 6000 and 0 is raised to 1: 60000 gives
// 6000, 1500 stays as it is.
TEST(DiscoveryWindow, DefaultCapAndFloor) {
  const std::pair<std::optional<std::uint64_t>, long> cases[] = {
      {std::nullopt, 6000}, {60000, 6000}, {6000, 6000}, {1500, 1500}, {0, 1}};
  for (auto [given, ms] : cases) EXPECT_EQ(discovery_window(given).count(), ms);
}

TEST_F(ConnectTest, OverrideCameraIsDiscoveredAndConnected) {
  FakeHttpCamera cam(plain_camera);
  // The spaces in front and the slashes at the end must be gone from the udn and the access URL
  // expected below.
  name_camera("  " + cam.url() + "//");
  const std::string u = cam.url();
  const std::string expected = R"([{"udn":"override:)" + u + R"(","friendlyName":")" + u +
                               R"(","modelName":"","serialNumber":"","nickname":null,"accessUrl":")" + u + R"("}])";
  EXPECT_EQ(text_of(discover()), expected);
  // With the camera named by the variable, neither the window nor the address changes the result.
  EXPECT_EQ(text_of(discover(R"({"timeoutMs":0,"address":"192.168.1.2"})")), expected);
  // An argument of the wrong type is Rejected, a different reply kind from the Error that a
  // command itself returns.
  EXPECT_EQ(discover(R"({"address":5})").kind, Reply::Kind::Rejected);

  auto status = connect("override:" + u);
  ASSERT_EQ(status.kind, Reply::Kind::Json) << text_of(status);
  const auto& o = status.json.as_object();
  EXPECT_EQ(o.at("camera").at("friendlyName"), u.c_str());  // no nickname, no model: the access URL
  EXPECT_EQ(o.at("firmwareVersion"), "1.6.0");
  EXPECT_EQ(o.at("serialNumber"), "012345");
  EXPECT_EQ(json::serialize(o.at("battery")), R"({"name":"LP-E6NH","level":"full","quality":"good"})");
  EXPECT_EQ(o.at("currentStorage"), "/ccapi/ver110/contents/sd1");
  EXPECT_EQ(o.at("storages").as_array().size(), 2u);

  EXPECT_EQ(session().connection_state, ConnectionState::Connected);
  EXPECT_EQ(session().camera->access_url, u);
  EXPECT_EQ(host->state()->camera_facts.lock()->api_version, "ver110");
  EXPECT_EQ(cam.count("GET /ccapi"), 1u);  // the probe; the status reads reuse the cached list
}

// While the discovery is fresh, its list is final: connect does not search again for a missing
// udn. The empty request log also shows that discovering an override camera sends it nothing.
TEST_F(ConnectTest, UnknownUdnWithinAFreshDiscoveryFailsAtOnce) {
  FakeHttpCamera cam(plain_camera);
  name_camera(cam.url());
  ASSERT_EQ(discover().kind, Reply::Kind::Json);
  auto r = connect("uuid:someone-else");
  ASSERT_EQ(r.kind, Reply::Kind::Error);
  EXPECT_EQ(r.error, app_error(AppErrorKind::CameraNotFound, "该相机已不在可连接列表中（请重新查找）"));
  EXPECT_TRUE(cam.requests().empty());
}

TEST_F(ConnectTest, CameraThatDropsItsApiListLeavesTheEarlierSession) {
  FakeHttpCamera good(plain_camera);
  FakeHttpCamera dead([](const FakeRequest&) { return FakeReply::dropped(); });
  name_camera(good.url());
  ASSERT_EQ(connect("override:" + good.url()).kind, Reply::Kind::Json);
  // Gives the earlier session something beyond its camera that the failed attempt could lose.
  host->state()->session.with([](CameraSession& s) { s.selected_storage = "sd1"; });

  name_camera(dead.url());
  ASSERT_EQ(discover().kind, Reply::Kind::Json);
  // Set after the discovery, so it can only be the connect attempt that empties it, even though
  // that attempt fails.
  host->state()->rotation_cache.with([](RotationCache& c) { c["/x"] = 90; });
  auto& log = LogCapture::instance();
  // The capture is shared, so the mark limits the count to lines logged from here on.
  const auto from = log.mark();
  auto r = connect("override:" + dead.url());
  EXPECT_EQ(log.lines(from, {"WARN", "连接相机失败：相机没有回应能力查询", "elapsed_ms=", R"(error_kind="connection_lost")"}).size(), 1u);
  ASSERT_EQ(r.kind, Reply::Kind::Error);
  EXPECT_EQ(r.error.kind, AppErrorKind::ConnectionFailed);
  EXPECT_TRUE(r.error.message.starts_with("与相机的连接中断：")) << r.error.message;
  EXPECT_EQ(session().camera->access_url, good.url());
  EXPECT_EQ(session().selected_storage, "sd1");
  EXPECT_EQ(session().connection_state, ConnectionState::Connected);
  EXPECT_TRUE(host->state()->rotation_cache.lock()->empty());
  // The session survives but the API list cached for it does not.
  EXPECT_FALSE(host->state()->api_list_cache.lock()->has_value());
}

// The udn of an override camera contains its URL, so two fake cameras count as different devices.
// No discovery is stored here, so each connect does its own search.
TEST_F(ConnectTest, SameCameraKeepsItsSelectionAnotherDropsIt) {
  FakeHttpCamera a(plain_camera);
  FakeHttpCamera b(plain_camera);
  name_camera(a.url());
  ASSERT_EQ(connect("override:" + a.url()).kind, Reply::Kind::Json);
  ASSERT_EQ(call(*host, "select_storage", R"({"name":"sd2"})").kind, Reply::Kind::Json);
  auto again = connect("override:" + a.url());
  ASSERT_EQ(again.kind, Reply::Kind::Json);
  EXPECT_EQ(again.json.at("selectedStorage"), "sd2");

  name_camera(b.url());
  auto other = connect("override:" + b.url());
  ASSERT_EQ(other.kind, Reply::Kind::Json) << text_of(other);
  EXPECT_TRUE(other.json.at("selectedStorage").is_null());
  EXPECT_FALSE(session().selected_storage);
}

TEST_F(ConnectTest, StaleDiscoveryMeansANewSearchWhoseResultIsNotKept) {
  FakeHttpCamera cam(plain_camera);
  name_camera(cam.url());
  const auto long_ago = std::chrono::steady_clock::now() - 6s;
  // The stored list lacks the wanted udn, so the connect below can succeed only through a new
  // search.
  store_discovery(*host->state(), {{"uuid:old", "Old", "", "", "http://127.0.0.1:9", std::nullopt, true}}, long_ago);
  ASSERT_EQ(connect("override:" + cam.url()).kind, Reply::Kind::Json);
  auto cache = host->state()->discovery_cache.with([](auto& c) { return c; });
  ASSERT_TRUE(cache);
  // An unchanged time and an unchanged first camera show that the search made by connect did not
  // replace the stored list.
  EXPECT_EQ(cache->at, long_ago);
  EXPECT_EQ(cache->cameras.front().udn, "uuid:old");
}

TEST_F(ConnectTest, BlankUdnIsRefusedAfterTheProbe) {
  FakeHttpCamera cam(plain_camera);
  // Puts the blank udn straight into a fresh list, so connect finds it there and needs neither the
  // variable nor a search.
  store_discovery(*host->state(), {{" ", "", "", "", cam.url(), std::nullopt, true}});
  connect_to(*host->state(), cam.url());
  auto r = connect(" ");
  ASSERT_EQ(r.kind, Reply::Kind::Error);
  EXPECT_EQ(r.error, app_error(AppErrorKind::InvalidCamera, "相机缺少 UDN，无法区分设备"));
  // The refusal comes after the probe has succeeded, when the session has already moved on to the
  // new attempt. A camera that fails the probe leaves the earlier session as it was.
  EXPECT_EQ(session().connection_state, ConnectionState::Connecting);
  EXPECT_FALSE(session().camera);  // the earlier camera had another udn
}

TEST_F(ConnectTest, DisconnectClosesTheIdleConnectionsToTheCamera) {
  FakeHttpCamera cam(plain_camera);
  name_camera(cam.url());
  ASSERT_EQ(discover().kind, Reply::Kind::Json);
  ASSERT_EQ(connect("override:" + cam.url()).kind, Reply::Kind::Json);
  ASSERT_EQ(call(*host, "get_device_status").kind, Reply::Kind::Json);
  // The probe's own client is gone by now; the session's connection lies idle.
  std::this_thread::sleep_for(200ms);
  // Counted only after the pause, so that the closing of the probe's connection is not taken for
  // the effect of the disconnect.
  const auto before = cam.closed_by_client();
  ASSERT_EQ(call(*host, "disconnect_camera").kind, Reply::Kind::Json);
  // The camera notices a closed connection a little later than the reply arrives, hence the
  // repeated check.
  EXPECT_TRUE(eventually([&] { return cam.closed_by_client() > before; })) << before;
}

// The host is new and never connected, so even the first call has nothing to drop and must still
// succeed.
TEST_F(ConnectTest, DisconnectRepliesNullEveryTime) {
  for (int i = 0; i < 2; ++i) {
    auto r = call(*host, "disconnect_camera");
    ASSERT_EQ(r.kind, Reply::Kind::Json);
    EXPECT_TRUE(r.json.is_null());
  }
}

// The storage read at connect time, on a first connection and on a
// reconnection to the camera already held (the page's heal step connects
// again): the camera's "no card" and one busy answer connect; a failed read is
// told to the page and leaves no half-made session behind.
TEST_F(ConnectTest, StorageReadAnswersAtConnect) {
  const std::string storage = "/ccapi/ver110/devicestatus/storage";
  struct Case {
    const char* what;
    FakeReply reply;
    int times;                         // then the camera's own list; -1: for ever
    std::optional<AppErrorKind> kind;  // none: connected
    std::size_t listed_next;           // storages in the status read that follows
    bool read;                         // the empty list is the camera's answer, not a busy one
  } cases[] = {
      {"busy once", FakeReply::json(R"({"message":"Device busy"})", 503), 1, std::nullopt, 2, false},
      {"no card (404)", not_found(), -1, std::nullopt, 0, true},
      {"HTTP 500", FakeReply::json(R"({"message":"x"})", 500), -1, AppErrorKind::StatusFailed, 0, true},
      {"connection dropped", FakeReply::dropped(), -1, AppErrorKind::ConnectionFailed, 0, true},
  };
  for (const bool reconnect : {false, true}) {
    for (const auto& c : cases) {
      const std::string what = std::string(c.what) + (reconnect ? ", reconnecting" : ", connecting");
      // The fault stays off until the preparation is done, so the first connect and select_storage
      // of a reconnecting case see a healthy camera. Both values are atomic because the handler
      // reads them while requests are being served.
      auto faulty = std::make_shared<std::atomic<bool>>(false);
      auto left = std::make_shared<std::atomic<int>>(c.times);
      FakeHttpCamera cam([&, faulty, left](const FakeRequest& req) {
        // A count of 1 drops to 0 after one faulty answer, and the plain list follows. A count of
        // -1 is never lowered, so it never reaches 0 and the fault lasts.
        if (*faulty && req.target == storage && *left != 0) {
          if (*left > 0) --*left;
          return c.reply;
        }
        return plain_camera(req);
      });
      // A new host for each case, so that no session or cached list from the case before can
      // answer in its place.
      host = make_host();
      name_camera(cam.url());
      const std::string udn = "override:" + cam.url();
      if (reconnect) {
        ASSERT_EQ(connect(udn).kind, Reply::Kind::Json) << what;
        ASSERT_EQ(call(*host, "select_storage", R"({"name":"sd2"})").kind, Reply::Kind::Json) << what;
      }
      *faulty = true;
      auto r = connect(udn);
      if (c.kind) {
        ASSERT_EQ(r.kind, Reply::Kind::Error) << what << ": " << text_of(r);
        EXPECT_EQ(r.error.kind, *c.kind) << what;
        // This holds for a reconnection too: a failed storage read drops the session already held,
        // whereas a dropped API list keeps it.
        EXPECT_FALSE(session().camera.has_value()) << what;
        EXPECT_EQ(session().connection_state, ConnectionState::Disconnected) << what;
        EXPECT_EQ(call(*host, "get_device_status").error.kind, AppErrorKind::NotConnected) << what;
        // The remaining two columns of a failing case are not looked at.
        continue;
      }
      ASSERT_EQ(r.kind, Reply::Kind::Json) << what << ": " << text_of(r);
      EXPECT_TRUE(r.json.at("storages").as_array().empty()) << what;
      // The list is empty in both connecting cases, and only this flag tells them apart: false
      // after a busy answer, true when the camera answered 404.
      EXPECT_EQ(r.json.at("storagesRead").as_bool(), c.read) << what;
      // The current storage is read from another path, so the storage fault does not touch it.
      EXPECT_EQ(r.json.at("currentStorage"), "/ccapi/ver110/contents/sd1") << what;
      EXPECT_EQ(session().connection_state, ConnectionState::Connected) << what;
      if (reconnect) {
        EXPECT_EQ(r.json.at("selectedStorage"), "sd2") << what;
      }
      // Busy once has used up its one fault by now, so this read lists 2 storages. The 404 goes on
      // and still gives 0, and both count as read.
      auto next = call(*host, "get_device_status");
      ASSERT_EQ(next.kind, Reply::Kind::Json) << what << ": " << text_of(next);
      EXPECT_EQ(next.json.at("storages").as_array().size(), c.listed_next) << what;
      EXPECT_TRUE(next.json.at("storagesRead").as_bool()) << what;
    }
  }
}
