// Dispatch and argument rules of the command router.

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json.hpp>

#include "host.hpp"
#include "router.hpp"
#include "runtime.hpp"
#include "state.hpp"

namespace json = boost::json;
using namespace kova::app;

namespace {

// The tests check how the router finds commands, reads arguments and sends replies, first with
// small handlers of their own and then through a Host with its full command table. Captured
// collects what a call answers: its handle goes into the Call, and the replies are read from it
// afterwards. Handlers added with add_sync have replied by the time dispatch returns, while async
// ones answer from runtime threads, so a test must call wait before reading. A handle points back
// to its Captured, which therefore has to outlive the call.
struct Captured {
  std::mutex m;
  std::condition_variable cv;
  std::vector<Reply> replies;

  ReplyHandle handle() {
    return ReplyHandle([this](Reply r) {
      // Replies may arrive from several runtime threads. Notifying under the lock also means that
      // wait cannot return before notify_all is done.
      std::lock_guard lock(m);
      replies.push_back(std::move(r));
      cv.notify_all();
    });
  }
  void wait(std::size_t n) {
    std::unique_lock lock(m);
    // The predicate counts stored replies, so one that arrived before the wait began is not
    // missed.
    cv.wait(lock, [&] { return replies.size() >= n; });
  }
};

// Lets a Host or Call be built without a real application: exits and events are ignored and the
// log directory is an empty path.
class NullApp : public AppHandle {
 public:
  void exit(int) override {}
  void emit(std::string_view, json::value) override {}
  std::filesystem::path log_dir() const override { return {}; }
};

// Each call gets a fresh app state, so nothing carries over from one call to the next.
Call make_call(std::string name, json::object args, ReplyHandle reply) {
  return Call{std::move(name), std::move(args), std::move(reply), make_app_state(), std::make_shared<NullApp>(), nullptr};
}

}  // namespace

// Names must match exactly: a different case, a trailing space, or a letter more or fewer is a
// different name.
TEST(Router, UnknownNamesAreNotHandled) {
  Runtime rt(2);
  Router router(rt.executor());
  bool ran = false;
  router.add_sync("quit_app", [&](Call& c) { ran = true; c.reply.ok_null(); });
  for (const char* name : {"quit_ap", "Quit_app", "quit_app ", "discovery_capabilitiess", "", "x"}) {
    // Declared before the call is built, because a handle dropped without an answer still sends a
    // reply into it.
    Captured cap;
    EXPECT_FALSE(router.dispatch(make_call(name, {}, cap.handle()))) << name;
  }
  EXPECT_FALSE(ran);
  EXPECT_EQ(not_found_text("quit_ap"), "Command quit_ap not found");

  auto host = Host(std::make_shared<NullApp>(), 1);
  Captured cap;
  // The router only returns false for an unknown name; the host turns that into a rejection
  // carrying the not-found text.
  host.invoke(std::string(23, 'a'), {}, cap.handle());
  ASSERT_EQ(cap.replies.size(), 1u);
  EXPECT_EQ(cap.replies[0].kind, Reply::Kind::Rejected);
  EXPECT_EQ(cap.replies[0].text, "Command " + std::string(23, 'a') + " not found");
}

TEST(Router, ArgumentTexts) {
  Runtime rt(2);
  Router router(rt.executor());
  router.add_sync("cancel_export", [](Call& c) {
    ArgReader a(c);
    auto id = a.text("jobId");
    // On a bad argument this sends the rejection itself, so the handler only has to return.
    if (a.reject_if_failed()) return;
    c.reply.ok(json::value(id));
  });
  router.add_sync("get_thumbnail", [](Call& c) {
    ArgReader a(c);
    a.text("path");
    if (a.reject_if_failed()) return;
    c.reply.ok_null();
  });
  router.add_sync("watch_events", [](Call& c) {
    ArgReader a(c);
    auto hold = a.opt_uint("holdMs");
    if (a.reject_if_failed()) return;
    // The word "absent" keeps a missing value apart from a real number; null and a missing key
    // both count as absent.
    c.reply.ok(hold ? json::value(*hold) : json::value("absent"));
  });

  struct Case {
    const char* name;
    const char* args;
    Reply::Kind kind;
    const char* text;  // rejection text or serialized ok value
  } cases[] = {
      {"cancel_export", "{}", Reply::Kind::Rejected,
       "invalid args `jobId` for command `cancel_export`: command cancel_export missing required key jobId"},
      {"cancel_export", R"({"jobId":"job-1"})", Reply::Kind::Json, R"("job-1")"},
      {"get_thumbnail", R"({"path":5})", Reply::Kind::Rejected,
       "invalid args `path` for command `get_thumbnail`: invalid type: integer `5`, expected a string"},
      {"watch_events", R"({"holdMs":null})", Reply::Kind::Json, R"("absent")"},
      {"watch_events", R"({})", Reply::Kind::Json, R"("absent")"},
      {"watch_events", R"({"holdMs":1500})", Reply::Kind::Json, "1500"},
      {"watch_events", R"({"holdMs":-1})", Reply::Kind::Rejected,
       "invalid args `holdMs` for command `watch_events`: invalid value: integer `-1`, expected u64"},
  };
  for (const auto& c : cases) {
    Captured cap;
    ASSERT_TRUE(router.dispatch(make_call(c.name, json::parse(c.args).as_object(), cap.handle())));
    // Read without waiting, since a sync handler runs inside dispatch.
    ASSERT_EQ(cap.replies.size(), 1u) << c.name << c.args;
    EXPECT_EQ(cap.replies[0].kind, c.kind) << c.args;
    if (c.kind == Reply::Kind::Rejected) EXPECT_EQ(cap.replies[0].text, c.text);
    else EXPECT_EQ(json::serialize(cap.replies[0].json), c.text);
  }
}

// Both arguments are bad, jobId missing and applyToAll a string, yet the single reply names jobId,
// the first one read.
TEST(Router, FirstFailingArgumentEndsReading) {
  Runtime rt(1);
  Router router(rt.executor());
  int body_runs = 0;
  router.add_sync("resolve_conflict", [&](Call& c) {
    ArgReader a(c);
    a.text("jobId");
    a.boolean("applyToAll");
    if (a.reject_if_failed()) return;
    ++body_runs;
  });
  Captured cap;
  router.dispatch(make_call("resolve_conflict", json::parse(R"({"applyToAll":"yes"})").as_object(), cap.handle()));
  ASSERT_EQ(cap.replies.size(), 1u);
  EXPECT_NE(cap.replies[0].text.find("`jobId`"), std::string::npos);
  EXPECT_EQ(body_runs, 0);
}

// Each handler replies only once both have started, so the test can finish only if the calls
// overlap.
TEST(Router, AsyncCallsRunConcurrentlyWithTheirOwnReplies) {
  Runtime rt(4);
  Router router(rt.executor());
  std::mutex m;
  std::condition_variable cv;
  int started = 0;
  // The Call is taken by value because the coroutine goes on after dispatch has returned.
  router.add_async("get_thumbnail", [&](Call c) -> boost::asio::awaitable<void> {
    ArgReader a(c);
    auto path = a.text("path");
    {
      // Both calls must be in flight before either replies.
      std::unique_lock lock(m);
      ++started;
      cv.notify_all();
    }
    for (;;) {
      {
        std::lock_guard lock(m);
        // The lock covers only this check and is released before the co_await below, so it is
        // never held while the coroutine is suspended.
        if (started == 2) break;
      }
      // Waiting on a timer frees the runtime thread between checks, where blocking on the
      // condition variable would hold it.
      boost::asio::steady_timer t(co_await boost::asio::this_coro::executor, std::chrono::milliseconds(1));
      co_await t.async_wait(boost::asio::use_awaitable);
    }
    c.reply.ok(json::value(path));
  });
  Captured cap;
  ASSERT_TRUE(router.dispatch(make_call("get_thumbnail", json::parse(R"({"path":"/a"})").as_object(), cap.handle())));
  ASSERT_TRUE(router.dispatch(make_call("get_thumbnail", json::parse(R"({"path":"/b"})").as_object(), cap.handle())));
  cap.wait(2);
  std::vector<std::string> got;
  for (auto& r : cap.replies) got.emplace_back(r.json.as_string());
  // The two replies may arrive in either order, so they are sorted before comparing.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"/a", "/b"}));
}

// The first reply wins and later ones are ignored; a handle destroyed without replying sends a
// rejection, so a caller is not left without an answer.
TEST(Router, ReplyHandleIsOneShotAndNeverSilent) {
  Captured cap;
  {
    auto h = cap.handle();
    h.ok_null();
    h.reject("late");
  }
  ASSERT_EQ(cap.replies.size(), 1u);
  EXPECT_EQ(cap.replies[0].kind, Reply::Kind::Json);

  Captured dropped;
  { auto h = dropped.handle(); }
  ASSERT_EQ(dropped.replies.size(), 1u);
  EXPECT_EQ(dropped.replies[0].kind, Reply::Kind::Rejected);
}

TEST(Router, CapabilityReplies) {
  auto host = Host(std::make_shared<NullApp>(), 1);
  struct Case {
    const char* name;
    const char* args;
    const char* expected;
  } cases[] = {
      {"discovery_capabilities", "{}", R"({"auto":true})"},
      {"donate_capabilities", "{}", R"({"share":false,"save":"downloads"})"},
      {"pick_export_directory", "{}", R"({"available":false,"picked":null})"},
      {"open_codec_page", R"({"component":"hevc-oem","channel":"web"})",
       R"({"kind":"BadRequest","message":"本平台不需要安装照片预览组件"})"},
  };
  for (const auto& c : cases) {
    Captured cap;
    host.invoke(c.name, json::parse(c.args).as_object(), cap.handle());
    // pick_export_directory is an async command, so its reply may come after invoke returns.
    cap.wait(1);
    const auto& r = cap.replies[0];
    // open_codec_page answers with an error, which is compared in its JSON form like the
    // successful values.
    const auto got = r.kind == Reply::Kind::Error ? json::serialize(app_error_to_json(r.error)) : json::serialize(r.json);
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

// Also fixes which commands are sync. Moving one to the other kind fails here even if its name
// stays the same.
TEST(Router, TheWholeCommandTableIsRegistered) {
  auto host = Host(std::make_shared<NullApp>(), 1);
  const std::vector<std::string> sync = {"quit_app", "discard_job", "cancel_export", "disconnect_camera",
                                         "get_export_results", "donate_capabilities", "preview_codec_status",
                                         "discovery_capabilities", "resolve_conflict", "open_codec_page",
                                         "cancel_delete", "attach_export"};
  const std::vector<std::string> async = {
      "discover_cameras", "connect_camera", "get_device_status", "select_storage", "poll_events",
      "watch_events", "list_contents", "contents_number", "list_contents_page", "load_content_info",
      "get_thumbnail", "get_full_image", "delete_contents", "start_export", "retry_job", "resume_job",
      "pick_export_directory", "save_diagnostic_report", "save_log_file", "share_donate_code",
      "save_donate_code"};
  for (const auto& n : sync) EXPECT_TRUE(host.router().has(n) && host.router().is_sync(n)) << n;
  for (const auto& n : async) EXPECT_TRUE(host.router().has(n) && !host.router().is_sync(n)) << n;
  // 12 sync and 21 async names. The total catches a command that was registered but added to
  // neither list.
  EXPECT_EQ(host.router().names().size(), 33u);
}
