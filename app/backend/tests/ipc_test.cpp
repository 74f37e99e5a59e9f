// The page transport: one ordered path for replies, channel messages and events.

#include <gtest/gtest.h>

#include <condition_variable>
#include <algorithm>
#include <mutex>

#include <boost/json.hpp>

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
