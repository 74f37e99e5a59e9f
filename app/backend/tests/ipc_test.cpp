// The page transport: one ordered path for replies, channel messages and events.

#include <gtest/gtest.h>

#include <condition_variable>
#include <algorithm>
#include <mutex>
#include <thread>

#include <boost/json.hpp>
#include <fmt/format.h>

#include "host.hpp"
#include "ipc.hpp"

namespace json = boost::json;
using namespace kova::app;

namespace {

class NullApp : public AppHandle {
 public:
  void exit(int) override {}
  void emit(std::string_view, json::value) override {}
  std::filesystem::path log_dir() const override { return {}; }
};

struct Page {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> got;
  void push(std::string s) {
    std::lock_guard lock(m);
    got.push_back(std::move(s));
    cv.notify_all();
  }
  void wait(std::size_t n) {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return got.size() >= n; });
  }
};

void add_test_commands(Router& r) {
  // Sends progress on its channel, then replies: the page must see them in that order.
  r.add_async("test_progress", [](Call c) -> boost::asio::awaitable<void> {
    ArgReader a(c);
    auto ch = a.channel("onEvent");
    if (a.reject_if_failed()) co_return;
    for (int i = 0; i < 3; ++i) ch->send(json::object{{"event", "fileDone"}, {"data", i}});
    c.reply.ok_null();
  });
  // A frame of `size` image bytes.
  r.add_sync("test_frame", [](Call& c) {
    ArgReader a(c);
    const auto size = a.uint("size");
    if (a.reject_if_failed()) return;
    c.reply.frame(encode_image_frame("image/jpeg", 0, FrameBytes(size, 0xAB)));
  });
  // Wakes a thread that sends on the channel at once, then replies a moment
  // later, as resolve_conflict wakes a round before its reply is written.
  r.add_sync("test_wake", [](Call& c) {
    ArgReader a(c);
    auto ch = a.channel("onEvent");
    if (a.reject_if_failed()) return;
    std::thread([ch] { ch->send(json::object{{"event", "fileDone"}}); }).detach();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    c.reply.ok_null();
  });
  r.add_sync("test_null", [](Call& c) { c.reply.ok_null(); });
  r.add_async("test_thumbnail", [](Call c) -> boost::asio::awaitable<void> {
    c.reply.frame(encode_image_frame("image/jpeg", 0, {1, 2, 3}));
    co_return;
  });
}

}  // namespace

TEST(PageSession, ChannelMessagesPrecedeTheReplyInOrder) {
  Host host(std::make_shared<NullApp>(), 2, add_test_commands);
  Page page;
  auto session = std::make_shared<PageSession>(host, [&](std::string s) { page.push(std::move(s)); }, "kova://app/__frame/");
  session->handle_call(R"({"id":7,"cmd":"test_progress","args":{"onEvent":{"__kovaChannel":3}}})");
  page.wait(4);
  EXPECT_EQ(page.got[0], R"({"channel":3,"message":{"event":"fileDone","data":0}})");
  EXPECT_EQ(page.got[2], R"({"channel":3,"message":{"event":"fileDone","data":2}})");
  EXPECT_EQ(page.got[3], R"({"id":7,"ok":null})");
}

TEST(PageSession, TheAppInterfaceAnswersTheVersionAndNothingElse) {
  Host host(std::make_shared<NullApp>(), 2, add_test_commands);
  Page page;
  auto session = std::make_shared<PageSession>(host, [&](std::string s) { page.push(std::move(s)); }, "kova://app/__frame/");
  session->handle_call(R"({"id":1,"cmd":"plugin:app|version","args":{}})");
  session->handle_call(R"({"id":2,"cmd":"plugin:app|name","args":{}})");
  page.wait(2);
  EXPECT_EQ(page.got[0], R"({"id":1,"ok":"0.1.0"})");
  EXPECT_EQ(page.got[1], R"({"id":2,"rejected":"Command plugin:app|name not found"})");
}

TEST(PageSession, FramesAreFetchedOnceAndBadCallsIgnored) {
  Host host(std::make_shared<NullApp>(), 2, add_test_commands);
  Page page;
  auto session = std::make_shared<PageSession>(host, [&](std::string s) { page.push(std::move(s)); }, "kova://app/__frame/");
  session->handle_call("not json");
  session->handle_call(R"({"cmd":"test_thumbnail"})");  // no id: not a call
  session->handle_call(R"({"id":1,"cmd":"test_thumbnail","args":{}})");
  page.wait(1);
  ASSERT_EQ(page.got.size(), 1u);
  EXPECT_EQ(page.got[0], R"({"id":1,"frame":"kova://app/__frame/1"})");
  auto frame = session->take_frame(1);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->size(), 4u + 34u + 3u);
  EXPECT_FALSE(session->take_frame(1));

  session->handle_call(R"({"id":2,"cmd":"test_progress","args":{"onEvent":"x"}})");
  session->handle_call(R"({"id":3,"cmd":"plugin:kova-saf|pick","args":{}})");
  page.wait(3);
  // The unknown name is rejected at once, the async call when its task reads the argument.
  std::vector<std::string> rest(page.got.begin() + 1, page.got.end());
  std::sort(rest.begin(), rest.end());
  EXPECT_EQ(rest[0], R"({"id":2,"rejected":"invalid args `onEvent` for command `test_progress`: invalid type: expected a channel reference"})");
  EXPECT_EQ(rest[1], R"({"id":3,"rejected":"Command plugin:kova-saf|pick not found"})");
}

TEST(PageSession, ATextWhoseIdIsNotANonNegativeIntegerIsNoCall) {
  Host host(std::make_shared<NullApp>(), 2, add_test_commands);
  Page page;
  auto session = std::make_shared<PageSession>(host, [&](std::string s) { page.push(std::move(s)); }, "kova://app/__frame/");
  // Each of these once ended the program (an exception out of the reader) or
  // could settle another call of the page.
  for (const char* id : {"-1", "1.5", "1e30", "\"1\"", "null", "true", "[1]", "18446744073709551616"}) {
    SCOPED_TRACE(id);
    session->handle_call(std::string(R"({"id":)") + id + R"(,"cmd":"test_null","args":{}})");
  }
  session->handle_call(R"({"cmd":"test_null","args":{}})");  // missing
  session->handle_call(R"([{"id":1,"cmd":"test_null"}])");    // not an object
  // The largest id and zero are ids; the program is still serving calls.
  session->handle_call(R"({"id":18446744073709551615,"cmd":"test_null","args":{}})");
  session->handle_call(R"({"id":0,"cmd":"test_null"})");
  page.wait(2);
  ASSERT_EQ(page.got.size(), 2u);
  EXPECT_EQ(page.got[0], R"({"id":18446744073709551615,"ok":null})");
  EXPECT_EQ(page.got[1], R"({"id":0,"ok":null})");
}

TEST(PageSession, TheFrameStoreIsBoundByCountAndBytesAndFailsTheCallThatFindsNoRoom) {
  // Header of 34 bytes + 4: a frame of n image bytes takes n + 38.
  Host host(std::make_shared<NullApp>(), 2, add_test_commands);
  Page page;
  auto session = std::make_shared<PageSession>(host, [&](std::string s) { page.push(std::move(s)); },
                                               "kova://app/__frame/", nullptr, FrameLimits{3, 300});
  auto call = [&](int id, int size) {
    session->handle_call(fmt::format(R"({{"id":{},"cmd":"test_frame","args":{{"size":{}}}}})", id, size));
  };
  const std::string full = R"({"id":N,"rejected":"待取的图像太多，已放弃这张图像，请稍后重试"})";
  auto rejected = [&](int id) { return std::string(full).replace(6, 1, std::to_string(id)); };
  struct Step {
    int size;
    std::string want;
  };
  const Step steps[] = {
      {62, R"({"id":1,"frame":"kova://app/__frame/1"})"},  // 100 bytes stored
      {62, R"({"id":2,"frame":"kova://app/__frame/2"})"},  // 200
      {163, rejected(3)},                                  // would be 401: over the bytes bound
      {62, R"({"id":4,"frame":"kova://app/__frame/3"})"},  // 300: the bytes bound exactly
      {0, rejected(5)},                                    // a 4th frame: over the count bound
  };
  int id = 0;
  for (const auto& s : steps) call(++id, s.size);
  page.wait(std::size(steps));
  for (std::size_t i = 0; i < std::size(steps); ++i) EXPECT_EQ(page.got[i], steps[i].want) << i;

  // Every announced frame can still be fetched, once; taking one makes room.
  ASSERT_TRUE(session->take_frame(1));
  call(6, 62);
  page.wait(6);
  EXPECT_EQ(page.got[5], R"({"id":6,"frame":"kova://app/__frame/4"})");
  for (std::uint64_t n : {2, 3, 4}) EXPECT_TRUE(session->take_frame(n)) << n;
  for (std::uint64_t n : {1, 2, 3, 4}) EXPECT_FALSE(session->take_frame(n)) << n;

  // An empty store takes one frame larger than the bytes bound.
  call(7, 1000);
  page.wait(7);
  EXPECT_EQ(page.got[6], R"({"id":7,"frame":"kova://app/__frame/5"})");
  EXPECT_EQ(session->take_frame(5)->size(), 1038u);

  // The image commands fail in their own kinds, so the page shows the failure as theirs.
  EXPECT_EQ(frame_store_full("get_thumbnail").error, app_error(AppErrorKind::ThumbnailFailed, std::string(kFrameStoreFull)));
  EXPECT_EQ(frame_store_full("get_full_image").error, app_error(AppErrorKind::PreviewFailed, std::string(kFrameStoreFull)));
  EXPECT_EQ(frame_store_full("get_full_image").kind, Reply::Kind::Error);
}

TEST(PageSession, ASynchronousReplyLeavesBeforeWhatTheCommandSetGoingElsewhere) {
  Host host(std::make_shared<NullApp>(), 2, add_test_commands);
  Page page;
  auto session = std::make_shared<PageSession>(host, [&](std::string s) { page.push(std::move(s)); }, "kova://app/__frame/");
  session->handle_call(R"({"id":4,"cmd":"test_wake","args":{"onEvent":{"__kovaChannel":2}}})");
  page.wait(2);
  EXPECT_EQ(page.got[0], R"({"id":4,"ok":null})");
  EXPECT_EQ(page.got[1], R"({"channel":2,"message":{"event":"fileDone"}})");
}
