// Asking the camera for one file's information.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "kova_ccapi/info.hpp"

#include "loopback_server.hpp"

namespace kova::ccapi {
namespace {

namespace asio = boost::asio;
using Info = std::optional<CameraResult<ContentInfo>>;

const std::string kFile = "/ccapi/ver110/contents/sd/100PHOTO/IMG_0001.JPG";

// Spawns the request and runs the context until the completion handler stops it; work that the
// server still has pending could otherwise keep run() from returning. restart() clears the stopped
// state, so that the next call on the same context can run. The task refers to the caller's
// client, which stays alive because this function blocks until the handler has run.
Info fetch(asio::io_context& io, const CameraClient& client, std::string path) {
  Info out;
  // The lambda captures nothing and takes its data as parameters, so the coroutine frame owns the
  // path.
  auto task = [](const CameraClient& c, std::string p) -> asio::awaitable<Info> {
    // Replaces the pause between attempts, so the retry follows without real waiting.
    RetryPause no_wait = [](Duration) -> asio::awaitable<void> { co_return; };
    co_return co_await fetch_content_info(c, std::move(p), std::move(no_wait));
  };
  asio::co_spawn(io, task(client, std::move(path)), [&](std::exception_ptr e, Info v) {
    if (e) std::rethrow_exception(e);
    out = std::move(v);
    io.stop();
  });
  io.run();
  io.restart();
  return out;
}

TEST(ContentInfoFetch, AsksWithKindInfoAndRetriesOnceWhenBusy) {
  asio::io_context io;
  // The statuses of the next answers; the last one repeats.
  std::vector<unsigned> statuses = {503, 200};
  // Index of the next answer, capped at the last status: {503, 200} gives 503, 200, 200 and so on.
  // It must go back to 0 when statuses is replaced, so that the new list is read from its start.
  std::size_t answered = 0;
  test::LoopbackServer http(io, [&](const test::Seen&) {
    test::ScriptedReply r;
    r.status = statuses[std::min(answered++, statuses.size() - 1)];
    r.body = r.status == 200 ? R"({"filesize":2048,"rotate":"270"})" : R"({"message":"Device busy"})";
    return r;
  });
  auto client = default_camera_client(http.base_url());
  ASSERT_TRUE(client.has_value());
  auto info = fetch(io, *client, kFile);
  ASSERT_TRUE(info && info->has_value()) << (info ? (*info).error().display() : "");
  EXPECT_EQ((*info)->filesize, 2048u);
  EXPECT_EQ((*info)->rotate, 270);
  ASSERT_EQ(http.requests().size(), 2u);
  EXPECT_EQ(http.requests()[0].target, kFile + "?kind=info");

  // Busy twice: the second busy answer is the result.
  statuses = {503};
  answered = 0;
  auto busy = fetch(io, *client, kFile);
  ASSERT_TRUE(busy && !busy->has_value());
  EXPECT_EQ(busy->error(), CameraError::retryable("Device busy"));
  // Two requests on top of the earlier two: one retry and no third attempt.
  EXPECT_EQ(http.requests().size(), 4u);

  // Not found is not retried.
  statuses = {404};
  answered = 0;
  auto missing = fetch(io, *client, kFile);
  ASSERT_TRUE(missing && !missing->has_value());
  EXPECT_EQ(missing->error().kind, CameraError::Kind::NotFound);
  EXPECT_EQ(http.requests().size(), 5u);
}

TEST(ContentInfoFetch, PathsThatAreNotPlainRequestPathsAreRefusedUnsent) {
  asio::io_context io;
  test::LoopbackServer http(io, [](const test::Seen&) { return test::ScriptedReply{200, {}, "{}"}; });
  auto client = default_camera_client(http.base_url());
  ASSERT_TRUE(client.has_value());
  // In turn: dot segments, a query of its own, an unescaped space, and no leading slash.
  for (const std::string path : {"/ccapi/ver110/contents/sd/../../functions/x", "/ccapi/ver110/contents/sd/A.JPG?kind=list",
                                 "/ccapi/ver110/contents/sd/A B.JPG", "ccapi/ver110/contents/sd/A.JPG"}) {
    auto info = fetch(io, *client, path);
    ASSERT_TRUE(info && !info->has_value()) << path;
    EXPECT_EQ(info->error().kind, CameraError::Kind::Protocol) << path;
    EXPECT_EQ(info->error().status, 0) << path;
  }
  // The error alone would not show that nothing was sent; the empty request list does.
  EXPECT_TRUE(http.requests().empty());
}

}  // namespace
}  // namespace kova::ccapi
