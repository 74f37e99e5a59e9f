// The busy retry: which errors are tried again, how often, and how long it waits.

#include <gtest/gtest.h>

#include "kova_ccapi/retry.hpp"
#include "loopback_server.hpp"

namespace {

using namespace kova::ccapi;
using namespace std::chrono_literals;
namespace asio = boost::asio;
using kova::test::run;

// The argument is the number of the attempt that just failed: 500 ms doubled n - 1 times, held at
// 2 s from the third on. Zero gives the same delay as one, and the large values make sure that the
// doubling does not overflow into a short delay.
TEST(Retry, DelayDoublesUpToTwoSeconds) {
  const std::vector<std::pair<unsigned, Duration>> cases{
      {0, 500ms}, {1, 500ms}, {2, 1s}, {3, 2s}, {4, 2s}, {17, 2s}, {18, 2s}, {1000, 2s}};
  for (const auto& [n, want] : cases) EXPECT_EQ(retry_delay(n), want) << n;
}

TEST(Retry, OnlyBusyIsTriedAgain) {
  using Outcome = CameraResult<int>;
  struct Case {
    const char* name;
    unsigned max_attempts;
    // Some rows list one outcome more than is used, so a wrong extra attempt would return that
    // success instead of the expected error.
    std::vector<Outcome> outcomes;  // what each attempt gives
    std::size_t attempts;
    std::vector<Duration> pauses;
    Outcome want;
  };
  const auto busy = [](const char* m) { return Outcome(kova::fail(CameraError::retryable(m))); };
  const std::vector<Case> cases{
      {"success at once", 2, {7}, 1, {}, 7},
      {"busy then success", 2, {busy("a"), 8}, 2, {500ms}, 8},
      {"busy twice", 2, {busy("first"), busy("second")}, 2, {500ms}, busy("second")},
      {"not found is not retried", 2, {kova::fail(CameraError::not_found("x")), 1}, 1, {}, kova::fail(CameraError::not_found("x"))},
      {"a deadline is not retried", 2, {kova::fail(CameraError::connection_lost("等待相机响应超时")), 1}, 1, {},
       kova::fail(CameraError::connection_lost("等待相机响应超时"))},
      {"one attempt", 1, {busy("b"), 1}, 1, {}, busy("b")},
      {"zero counts as one", 0, {busy("b"), 1}, 1, {}, busy("b")},
      {"four attempts", 4, {busy("1"), busy("2"), busy("3"), busy("4")}, 4, {500ms, 1s, 2s}, busy("4")},
  };
  for (const auto& c : cases) {
    asio::io_context ctx;
    std::size_t calls = 0;
    std::vector<Duration> pauses;
    // The pause given here only records the delay and returns at once, so no row waits for real. A
    // row with four attempts records three pauses, as none follows the last.
    RetryPolicy policy{"info", c.max_attempts, [&](Duration d) -> asio::awaitable<void> {
                         pauses.push_back(d);
                         co_return;
                       }};
    // `at` throws when an attempt goes beyond the listed outcomes, instead of reading past the
    // end.
    auto got = run(ctx, with_retry(policy, [&]() -> asio::awaitable<Outcome> { co_return c.outcomes.at(calls++); }));
    EXPECT_EQ(calls, c.attempts) << c.name;
    EXPECT_EQ(pauses, c.pauses) << c.name;
    // This has to stop the test on a mismatch, because the lines below read the value or the error
    // of both sides.
    ASSERT_EQ(bool(got), bool(c.want)) << c.name;
    if (got) {
      EXPECT_EQ(*got, *c.want) << c.name;
    } else {
      EXPECT_EQ(got.error(), c.want.error()) << c.name;
    }
  }
}

// The one test that waits for real: the default pause sleeps on the caller's
// executor between two requests to a busy camera.
TEST(Retry, RetriesABusyCameraAfterARealPause) {
  asio::io_context ctx;
  kova::test::LoopbackServer server(ctx, [](const kova::test::Seen& s) {
    kova::test::ScriptedReply r;
    // Only the very first request gets 503. The second gets 200 whether the client reuses the
    // connection or opens a new one.
    r.status = s.connection == 0 && s.on_connection == 0 ? 503 : 200;
    r.body = r.status == 503 ? R"({"message":"Device busy"})" : "{}";
    return r;
  });
  auto client = build_camera_client(server.base_url(), ClientTimeouts::standard());
  ASSERT_TRUE(client);
  // The empty third member leaves the pause to the default. The lambda calls `get` afresh for each
  // attempt, since a coroutine's awaitable can be awaited only once.
  auto got = run(ctx, with_retry(RetryPolicy{"number_of", 2, {}}, [&] { return get(*client, "/ccapi"); }));
  ASSERT_TRUE(got) << got.error().display();
  EXPECT_EQ(got->status, 200);
  EXPECT_EQ(server.requests().size(), 2u);
}

}  // namespace
