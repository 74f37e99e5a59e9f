// Event polling: the bounded probe and the long poll.

#include <gtest/gtest.h>

#include "commands/events.hpp"
#include "support/harness.hpp"

namespace json = boost::json;
using namespace kova::app;
using namespace kova::test;
using namespace std::chrono_literals;

namespace {

// Runs the event commands against a fake HTTP camera and checks the answer together with what
// reached the camera and the log. A test scripts the camera's replies in a handler, points the
// host at it with connect_to, then runs the command either through the fixture, for a typed
// result, or by name through call, for the JSON reply. The handler has to serve the API list at
// /ccapi as well, since the commands learn from it whether the event endpoint exists. Tests that
// read the log take a mark first, so that lines from earlier work are not counted.
constexpr const char* kEvents = "/ccapi/ver100/event/polling";

// A camera with the standard API list whose event endpoint answers `event`.
FakeHttpCamera::Handler camera_with_events(std::function<FakeReply(const FakeRequest&)> event) {
  // The handler outlives this call, so it takes `event` into its own closure.
  return [event = std::move(event)](const FakeRequest& req) {
    if (req.target == "/ccapi") return FakeReply::json(standard_api_list());
    // The prefix match also lets through the long poll, which adds ?continue=on, and the DELETE
    // that releases it. An `event` that must treat them differently has to look at the method
    // itself.
    if (req.target.starts_with(kEvents)) return event(req);
    return not_found();
  };
}

// GoogleTest builds a new fixture for each test, so session state never carries over between
// tests. Within one test, repeated connect_to calls work on the same host.
class EventsTest : public ::testing::Test {
 protected:
  EventResult poll(std::chrono::milliseconds probe = 2500ms) { return run(*host, poll_events(host->state(), probe)); }
  EventResult watch(std::chrono::milliseconds hold, std::chrono::milliseconds probe = 2500ms) {
    return run(*host, watch_events(host->state(), hold, probe));
  }
  std::unique_ptr<Host> host = make_host();
};

}  // namespace

TEST(WatchHold, DefaultAndClamp) {
  // An absent hold means 4000 ms, while a given one is clamped to 200..30000. Zero is a given
  // value, so it becomes 200 and not the default; 45000 becomes 30000.
  const std::pair<std::optional<std::uint64_t>, long> cases[] = {
      {std::nullopt, 4000}, {0, 200}, {150, 200}, {200, 200}, {1000, 1000}, {45000, 30000}};
  for (auto [given, ms] : cases) EXPECT_EQ(watch_hold(given).count(), ms);
}

TEST_F(EventsTest, ClassificationOfCameraErrors) {
  using K = kova::ccapi::CameraError;
  // Gateway statuses 502 and 504 count as a lost connection although they arrive as protocol
  // errors; a 500 stays a status failure.
  EXPECT_EQ(classify_camera_error(K::protocol(502, "")), AppErrorKind::ConnectionFailed);
  EXPECT_EQ(classify_camera_error(K::protocol(504, "")), AppErrorKind::ConnectionFailed);
  EXPECT_EQ(classify_camera_error(K::protocol(500, "")), AppErrorKind::StatusFailed);
  // Status 0 goes with a body that could not be parsed, so it must not be taken for a connection
  // problem.
  EXPECT_EQ(classify_camera_error(K::protocol(0, "bad json")), AppErrorKind::StatusFailed);
  EXPECT_EQ(classify_camera_error(K::connection_lost("x")), AppErrorKind::ConnectionFailed);
  EXPECT_EQ(classify_camera_error(K::retryable("x")), AppErrorKind::DeviceBusy);
  EXPECT_EQ(classify_camera_error(K::not_found("x")), AppErrorKind::StatusFailed);
}

TEST_F(EventsTest, NoEventEndpointMeansUnsupportedForBoth) {
  FakeHttpCamera cam([](const FakeRequest& req) {
    return req.target == "/ccapi" ? FakeReply::json(api_list_json({"/ccapi/ver100/deviceinformation"})) : not_found();
  });
  connect_to(*host->state(), cam.url());
  // A missing endpoint is a successful answer with supported false, not an error, for the poll and
  // the watch alike.
  for (auto r : {poll(), watch(200ms)}) {
    ASSERT_TRUE(r);
    EXPECT_EQ(json::serialize(to_json(*r)),
              R"({"supported":false,"battery":null,"storages":null,"currentStorage":null,)"
              R"("added":[],"deleted":[],"updated":[]})");
  }
  // Two commands, one request: the second reuses the API list already fetched, and neither a poll
  // nor a release goes to an endpoint the list lacks.
  EXPECT_EQ(cam.targets(), std::vector<std::string>{"GET /ccapi"});
}

TEST_F(EventsTest, PollAnswerBecomesTheEventRecord) {
  FakeHttpCamera cam(camera_with_events([](const FakeRequest&) {
    // The first path is padded with spaces and the second is empty: the record keeps one trimmed
    // path out of the two entries.
    return FakeReply::json(R"({"addedcontents":[" /ccapi/ver110/contents/sd/100CANON/IMG_0200.JPG ",""],)"
                           R"("currentstorage":{"name":"sd","path":"/ccapi/ver110/contents/sd"}})");
  }));
  connect_to(*host->state(), cam.url());
  auto r = call(*host, "poll_events");
  ASSERT_EQ(r.kind, Reply::Kind::Json) << text_of(r);
  EXPECT_EQ(json::serialize(r.json),
            R"({"supported":true,"battery":null,"storages":null,"currentStorage":"/ccapi/ver110/contents/sd",)"
            R"("added":["/ccapi/ver110/contents/sd/100CANON/IMG_0200.JPG"],"deleted":[],"updated":[]})");
  EXPECT_EQ(cam.count(std::string("GET ") + kEvents), 1u);
  EXPECT_EQ(cam.count(std::string("DELETE ") + kEvents), 0u);  // a plain poll releases nothing
}

TEST_F(EventsTest, ChangesNamingPathsNoCameraGivesAreLeftOut) {
  std::string deep = "/ccapi/ver110/contents/sd";
  // Adds 20000 segments of two characters to a 25-character base, giving a path of 40025
  // characters.
  for (int i = 0; i < 20000; ++i) deep += "/x";
  const std::string good = "/ccapi/ver110/contents/sd/100CANON/IMG_0200.JPG";
  FakeHttpCamera cam(camera_with_events([&](const FakeRequest&) {
    return FakeReply::json(json::serialize(json::object{{"addedcontents", json::array{good, deep}},
                                                        {"deletedcontents", json::array{deep}}}));
  }));
  connect_to(*host->state(), cam.url());
  auto& log = LogCapture::instance();
  const auto from = log.mark();
  auto r = call(*host, "poll_events");
  ASSERT_EQ(r.kind, Reply::Kind::Json) << text_of(r);
  EXPECT_EQ(json::serialize(r.json.at("added")), json::serialize(json::array{good}));
  EXPECT_TRUE(r.json.at("deleted").as_array().empty());
  // One warning per list: `added` and `deleted` each lose one path, which gives two lines with
  // count=1 and not one with count=2.
  EXPECT_EQ(log.lines(from, {"WARN", "列举结果里有超出常理的路径，已略去", "count=1"}).size(), 2u);
}

TEST_F(EventsTest, StoragesWithoutCurrentOrSelectionAreUnmarked) {
  FakeHttpCamera cam(camera_with_events([](const FakeRequest&) {
    return FakeReply::json(R"({"storage":[{"name":"sd","path":"/ccapi/ver110/contents/sd"}]})");
  }));
  connect_to(*host->state(), cam.url());
  auto r = poll();
  ASSERT_TRUE(r);
  ASSERT_TRUE(r->storages);
  ASSERT_EQ(r->storages->size(), 1u);
  EXPECT_FALSE(r->storages->front().is_camera_current);
  EXPECT_FALSE(r->storages->front().is_selected);
  // The selection is read from the session at each poll, so the next answer marks the storage
  // without a new connection.
  host->state()->session.with([](CameraSession& s) { s.selected_storage = "sd"; });
  EXPECT_TRUE(poll()->storages->front().is_selected);
}

TEST_F(EventsTest, PollFailuresByStatus) {
  const std::pair<unsigned, AppErrorKind> cases[] = {
      {504, AppErrorKind::ConnectionFailed}, {502, AppErrorKind::ConnectionFailed},
      {503, AppErrorKind::DeviceBusy},       {500, AppErrorKind::StatusFailed}};
  for (auto [status, kind] : cases) {
    // The body is valid JSON in all four cases, so the status alone decides the error kind.
    FakeHttpCamera cam(camera_with_events([status](const FakeRequest&) { return FakeReply::json("{}", status); }));
    connect_to(*host->state(), cam.url());
    auto r = poll();
    ASSERT_FALSE(r) << status;
    EXPECT_EQ(r.error().kind, kind) << status;
  }
}

TEST_F(EventsTest, ProbeThatNeverAnswersRunsOutOfTime) {
  FakeHttpCamera cam(camera_with_events([](const FakeRequest&) { return FakeReply::hanging(); }));
  // The request time-out of 5 s lies far beyond the 100 ms probe, so it is the probe's own limit
  // that ends the poll.
  connect_to(*host->state(), cam.url(), quick_timeouts(5s));
  auto& log = LogCapture::instance();
  const auto from = log.mark();
  auto r = poll(100ms);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), app_error(AppErrorKind::ConnectionFailed, "探活超过 100 ms 没有回应"));
  EXPECT_EQ(log.lines(from, {"WARN", "kova_app_lib::commands: 探活失败", "kind=ConnectionFailed", "elapsed_ms="}).size(), 1u);

  FakeHttpCamera silent([](const FakeRequest&) { return FakeReply::hanging(); });  // not even the API list
  connect_to(*host->state(), silent.url(), quick_timeouts(5s));
  // Fetching the API list falls under the probe limit, not the hold. Running out of time there is
  // an error, whereas a hold that runs out is a success.
  auto w = watch(200ms, 100ms);
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().message, "探活超过 100 ms 没有回应");
}

TEST_F(EventsTest, AStepThatLosesItsDeadlineClosesItsConnection) {
  // The camera's own request time-out is far away: only the cancellation of
  // the step can end these requests soon after their commands.
  FakeHttpCamera cam(camera_with_events([](const FakeRequest& req) {
    // The release is answered at once, so the hung-up count covers just the event requests left
    // hanging.
    if (req.method == "DELETE") return FakeReply::json("{}");
    return FakeReply::hanging();
  }));
  connect_to(*host->state(), cam.url(), quick_timeouts(30s));
  auto& log = LogCapture::instance();
  const auto from = log.mark();

  const auto started = std::chrono::steady_clock::now();
  ASSERT_FALSE(poll(100ms));
  // The camera may notice the closed connection a little after the command has returned, hence the
  // wait.
  EXPECT_TRUE(eventually([&] { return cam.hung_up() == 1; })) << cam.hung_up();

  ASSERT_TRUE(watch(200ms));  // the hold ends first
  // The count is cumulative: one from the poll above and one from this watch's long poll.
  EXPECT_TRUE(eventually([&] { return cam.hung_up() == 2; })) << cam.hung_up();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  // Nothing was left to time out on its own.
  EXPECT_TRUE(log.lines(from, {"WARN", "等待相机响应超时"}).empty());
}

TEST_F(EventsTest, HoldEndingFirstStillReleasesTheEventState) {
  // A 404 to the release means there was nothing left to release. It leaves the watch result
  // unchanged and shows up only as a debug line.
  for (unsigned delete_status : {200u, 404u}) {
    FakeHttpCamera cam(camera_with_events([delete_status](const FakeRequest& req) {
      if (req.method == "DELETE") return FakeReply::json("{}", delete_status);
      return FakeReply::hanging();
    }));
    connect_to(*host->state(), cam.url(), quick_timeouts(5s));
    auto& log = LogCapture::instance();
    const auto from = log.mark();
    auto r = watch(200ms);
    // A hold that ends without an answer gives an empty record with supported true, so a quiet
    // camera is not reported as a failure.
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(json::serialize(to_json(*r)),
              R"({"supported":true,"battery":null,"storages":null,"currentStorage":null,)"
              R"("added":[],"deleted":[],"updated":[]})");
    EXPECT_EQ(cam.count(std::string("GET ") + kEvents + "?continue=on"), 1u);
    // The release is sent once and not repeated, even when it is refused with 404.
    EXPECT_EQ(cam.count(std::string("DELETE ") + kEvents), 1u);
    const auto released = log.lines(from, {"DEBUG", "释放事件状态失败（多半是它自己已经释放了）", "kind=NotFound {"});
    EXPECT_EQ(released.size(), delete_status == 404 ? 1u : 0u) << delete_status;
  }
}

TEST_F(EventsTest, LongPollAnswerOrBadBodyAfterTheRelease) {
  FakeHttpCamera cam(camera_with_events([](const FakeRequest& req) {
    if (req.method == "DELETE") return FakeReply::json("{}");
    return FakeReply::json(R"({"deletedcontents":["/ccapi/ver110/contents/sd/100CANON/IMG_0001.JPG"]})");
  }));
  connect_to(*host->state(), cam.url());
  // A null hold is accepted like an absent one, while the string further down is rejected as a bad
  // argument, a different reply kind from a command error.
  auto r = call(*host, "watch_events", R"({"holdMs":null})");
  ASSERT_EQ(r.kind, Reply::Kind::Json) << text_of(r);
  EXPECT_EQ(r.json.at("deleted").at(0), "/ccapi/ver110/contents/sd/100CANON/IMG_0001.JPG");
  EXPECT_EQ(cam.count(std::string("DELETE ") + kEvents), 1u);
  EXPECT_EQ(call(*host, "watch_events", R"({"holdMs":"x"})").kind, Reply::Kind::Rejected);

  // This camera answers the release with the same bad body, yet the error reported is the one from
  // the long poll.
  FakeHttpCamera bad(camera_with_events([](const FakeRequest&) { return FakeReply::json("not json"); }));
  connect_to(*host->state(), bad.url());
  auto b = watch(1000ms);
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().kind, AppErrorKind::StatusFailed);
  EXPECT_TRUE(b.error().message.starts_with("相机协议错误（HTTP 0）：事件体不是合法 JSON：")) << b.error().message;
  // The release goes out even though the event body could not be parsed; otherwise a bad answer
  // would leave the event state held on the camera.
  EXPECT_EQ(bad.count(std::string("DELETE ") + kEvents), 1u);
}

TEST_F(EventsTest, NotConnected) {
  // With no camera connected the command itself fails, so the reply is an Error carrying a kind,
  // not a Rejected one.
  auto r = call(*host, "poll_events");
  ASSERT_EQ(r.kind, Reply::Kind::Error);
  EXPECT_EQ(r.error.kind, AppErrorKind::NotConnected);
}
