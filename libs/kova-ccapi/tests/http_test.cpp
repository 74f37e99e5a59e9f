// The transport against the scripted server: framing, headers, pooling,
// redirects, credentials, deadlines, cancellation and caps.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include "kova_ccapi/http.hpp"
#include "loopback_server.hpp"

namespace {

using namespace kova::ccapi;
using Reply = kova::test::ScriptedReply;
using kova::test::Seen;
using kova::test::LoopbackServer;
using kova::test::run;
namespace asio = boost::asio;
using namespace std::chrono_literals;
using Kind = CameraError::Kind;

// Short deadlines so that the expiry rules run in milliseconds.
const ClientTimeouts kFast{1s, 100ms, 100ms, 300ms};

struct Deadlines {
  std::vector<std::pair<std::string, std::uint64_t>> seen;
  ClientOptions options() {
    ClientOptions o;
    o.on_deadline = [this](std::string_view stage, std::uint64_t ms) { seen.emplace_back(std::string(stage), ms); };
    return o;
  }
};

CameraClient client_for(const std::string& base, ClientTimeouts t = ClientTimeouts::standard(), ClientOptions o = {}) {
  auto c = build_camera_client(base, t, std::move(o));
  EXPECT_TRUE(c);
  return *c;
}

template <class Buffer>
std::string text(const Buffer& b) {
  return std::string(b.begin(), b.end());
}

Reply ok(std::string body) {
  Reply r;
  r.body = std::move(body);
  return r;
}

asio::awaitable<void> sleep(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

class Http : public ::testing::Test {
 protected:
  asio::io_context ctx;
};

TEST_F(Http, GetReturnsHeadersAsSentAndReusesTheConnection) {
  LoopbackServer server(ctx, [](const Seen&) {
    Reply r = ok("{\"a\":1}");
    r.headers = {{"X-One", "a"}, {"x-one", "b"}, {"X-Bin", "caf\xC3\xA9"}, {"X-Tab", "a\tb"}};
    return r;
  });
  auto client = client_for(server.base_url() + "/ccapi/");
  auto [first, second] = run(ctx, [&]() -> asio::awaitable<std::pair<CameraResult<CameraResponse>, CameraResult<CameraResponse>>> {
    auto a = co_await get(client, "/ccapi/ver100/deviceinformation");
    auto b = co_await get(client, "/ccapi/ver100/deviceinformation");
    co_return std::pair{std::move(a), std::move(b)};
  }());
  ASSERT_TRUE(first) << first.error().display();
  ASSERT_TRUE(second) << second.error().display();
  EXPECT_EQ(first->status, 200);
  EXPECT_EQ(text(first->body), "{\"a\":1}");
  const HeaderPairs want{{"x-one", "a"}, {"x-one", "b"}, {"x-bin", ""}, {"x-tab", "a\tb"}, {"content-length", "7"}};
  EXPECT_EQ(first->headers, want);
  EXPECT_EQ(server.connections(), 1u);

  const Seen seen = server.requests().at(0);
  EXPECT_EQ(seen.method, "GET");
  EXPECT_EQ(seen.target, "/ccapi/ver100/deviceinformation");
  EXPECT_EQ(seen.header("accept"), "*/*");
  EXPECT_EQ(seen.header("user-agent"), std::nullopt);
  EXPECT_EQ(seen.header("host"), fmt::format("127.0.0.1:{}", server.port()));
  EXPECT_EQ(seen.header("authorization"), std::nullopt);
}

TEST_F(Http, StatusesBecomeCameraErrorsWithTheBodysMessage) {
  struct Case {
    unsigned status;
    std::string body;
    bool success;
    Kind kind;
    std::string message;
  };
  const std::vector<Case> cases{
      {503, R"({"message":"Device busy"})", false, Kind::Retryable, "Device busy"},
      {503, "plain text", false, Kind::Retryable, "plain text"},
      {503, "", false, Kind::Retryable, ""},
      {404, R"( {"message":"Not Found"} )", false, Kind::NotFound, "Not Found"},
      {401, "whatever", false, Kind::AuthenticationRequired, ""},
      {409, R"({"message":"file protected"})", false, Kind::StorageUnavailable, "file protected"},
      {502, "bad gateway", false, Kind::Protocol, "bad gateway"},
      {400, R"({"message":7})", false, Kind::Protocol, R"({"message":7})"},
      {200, "", true, Kind::Protocol, ""},
      {204, "", true, Kind::Protocol, ""},
  };
  std::size_t i = 0;
  LoopbackServer server(ctx, [&](const Seen&) {
    Reply r = ok(cases[i].body);
    r.status = cases[i].status;
    if (r.status == 204) r.framing = Reply::Framing::Bare;
    return r;
  });
  auto client = client_for(server.base_url());
  for (; i < cases.size(); ++i) {
    const Case& c = cases[i];
    auto r = run(ctx, get(client, "/ccapi"));
    EXPECT_EQ(bool(r), c.success) << c.status;
    if (c.success) {
      EXPECT_EQ(r->status, c.status);
      EXPECT_TRUE(r->body.empty());
      continue;
    }
    if (r) continue;
    EXPECT_EQ(r.error().kind, c.kind) << c.status;
    EXPECT_EQ(r.error().text, c.message) << c.status;
    if (c.kind == Kind::Protocol) {
      EXPECT_EQ(r.error().status, c.status);
    }
  }
  // Error replies are read to their end, so they keep the connection too.
  EXPECT_EQ(server.connections(), 1u);
}

TEST_F(Http, EveryBodyFramingGivesTheWholeBody) {
  const std::string body(300'000, 'x');
  struct Case {
    const char* name;
    Reply reply;
  };
  std::vector<Case> cases;
  {
    Reply r = ok(body);
    cases.push_back({"length", r});
    r.framing = Reply::Framing::Chunked;
    r.trickle_bytes = 7000;
    cases.push_back({"chunked", r});
    r.trickle_bytes = 0;
    r.framing = Reply::Framing::Close;
    cases.push_back({"close-delimited", r});
    r.framing = Reply::Framing::Length;
    r.interim = {100, 103};
    cases.push_back({"after interim replies", r});
  }
  std::size_t i = 0;
  LoopbackServer server(ctx, [&](const Seen&) { return cases[i].reply; });
  auto client = client_for(server.base_url());
  for (; i < cases.size(); ++i) {
    auto r = run(ctx, get(client, "/f"));
    ASSERT_TRUE(r) << cases[i].name << ": " << r.error().display();
    EXPECT_EQ(r->body.size(), body.size()) << cases[i].name;
    EXPECT_TRUE(text(r->body) == body) << cases[i].name;
  }
  // Only the close-delimited reply cost its connection.
  EXPECT_EQ(server.connections(), 2u);
}

// The chunk buffer is reused and grows without being cleared, so every chunk
// must hold exactly the bytes it reports, whatever the pieces the body came in.
TEST_F(Http, StreamedChunksHoldExactlyTheBodyInEveryFraming) {
  std::string body(300'000, '\0');
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  std::vector<Reply> replies;
  for (auto framing : {Reply::Framing::Length, Reply::Framing::Chunked, Reply::Framing::Close}) {
    for (std::size_t trickle : {std::size_t{0}, std::size_t{7001}}) {
      Reply r = ok(body);
      r.framing = framing;
      r.trickle_bytes = trickle;
      replies.push_back(r);
    }
  }
  std::size_t i = 0;
  LoopbackServer server(ctx, [&](const Seen&) { return replies[i]; });
  auto client = client_for(server.base_url());
  for (; i < replies.size(); ++i) {
    auto r = run(ctx, [&]() -> asio::awaitable<CameraResult<std::pair<std::string, bool>>> {
      auto s = co_await get_stream(client, "/f", kova::CancelToken());
      if (!s) co_return kova::fail(s.error());
      std::string all;
      bool aligned = true;
      kova::ChunkBuffer chunk;
      for (;;) {
        auto more = co_await next_chunk(*s, chunk);
        if (!more) co_return kova::fail(more.error());
        if (!*more) break;
        aligned = aligned && reinterpret_cast<std::uintptr_t>(chunk.data()) % 64 == 0;
        all += text(chunk);
      }
      co_return std::pair{all, aligned};
    }());
    ASSERT_TRUE(r) << "reply " << i << ": " << r.error().display();
    EXPECT_EQ(r->first.size(), body.size()) << "reply " << i;
    EXPECT_TRUE(r->first == body) << "reply " << i;
    // The kernel's copy out of the socket is slow into unaligned memory.
    EXPECT_TRUE(r->second) << "reply " << i;
  }
}

TEST_F(Http, StreamsExposeTheDeclaredLengthOnlyWhenExact) {
  Reply length = ok("0123456789");
  Reply chunked = length;
  chunked.framing = Reply::Framing::Chunked;
  Reply empty = ok("");
  std::vector<Reply> replies{length, chunked, empty};
  std::size_t i = 0;
  LoopbackServer server(ctx, [&](const Seen&) { return replies[i]; });
  auto client = client_for(server.base_url());
  const std::vector<std::optional<std::uint64_t>> want{10, std::nullopt, 0};
  for (; i < replies.size(); ++i) {
    auto r = run(ctx, [&]() -> asio::awaitable<CameraResult<std::pair<std::optional<std::uint64_t>, std::string>>> {
      auto s = co_await get_stream(client, "/f", kova::CancelToken());
      if (!s) co_return kova::fail(s.error());
      std::string all;
      kova::ChunkBuffer chunk;
      for (;;) {
        auto more = co_await next_chunk(*s, chunk);
        if (!more) co_return kova::fail(more.error());
        if (!*more) break;
        all += text(chunk);
      }
      co_return std::pair{s->content_length, all};
    }());
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(r->first, want[i]);
    EXPECT_EQ(r->second, replies[i].body);
  }
  // Streams read to their end give their connection back.
  EXPECT_EQ(server.connections(), 1u);
}

TEST_F(Http, UserInformationBecomesBasicAuthorizationAndNeverAppearsInErrors) {
  LoopbackServer server(ctx, [](const Seen&) { return ok("{}"); });
  auto client = client_for(fmt::format("http://user:p%40ss@127.0.0.1:{}", server.port()));
  auto r = run(ctx, get(client, "/ccapi"));
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(server.requests().at(0).header("authorization"), "Basic dXNlcjpwQHNz");  // user:p@ss
  EXPECT_EQ(server.requests().at(0).header("host"), fmt::format("127.0.0.1:{}", server.port()));

  // A port that refuses connections.
  std::uint16_t closed_port = 0;
  {
    asio::ip::tcp::acceptor a(ctx, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    closed_port = a.local_endpoint().port();
  }
  auto refused = client_for(fmt::format("http://user:s3cret@127.0.0.1:{}", closed_port));
  auto e = run(ctx, get(refused, "/ccapi"));
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().kind, Kind::ConnectionLost);
  EXPECT_EQ(e.error().display().find("s3cret"), std::string::npos) << e.error().display();
  EXPECT_EQ(e.error().display().find("user"), std::string::npos) << e.error().display();
}

TEST_F(Http, BadRequestPathsFailBeforeTheNetwork) {
  LoopbackServer server(ctx, [](const Seen&) { return ok("{}"); });
  auto client = client_for(server.base_url());
  // A "?" in the path is refused too: only the operation's own query, given
  // apart, reaches the URL.
  for (std::string path : {"ccapi", "/a/../b", "/a/%2E%2e/b", "/a b", "/a\r\nX-Evil: 1", "/a#frag", "/a?x?y", "/a?x",
                           "/a?kind=main", "@evil.example/x"}) {
    auto r = run(ctx, get(client, path));
    ASSERT_FALSE(r) << path;
    EXPECT_EQ(r.error().kind, Kind::Protocol) << path;
    EXPECT_EQ(r.error().status, 0) << path;
    EXPECT_TRUE(r.error().text.starts_with("请求路径不合法")) << path;
  }
  auto stream = run(ctx, get_stream(client, "/../x", kova::CancelToken()));
  EXPECT_FALSE(stream);
  for (std::string path : {"x", "/a?x", ""}) {
    auto del = run(ctx, http_delete(client, path));
    ASSERT_FALSE(del) << path;
    EXPECT_EQ(del.error().kind, Kind::Protocol) << path;
  }
  EXPECT_FALSE(run(ctx, get_stream(client, "/a?kind=main", kova::CancelToken())));
  EXPECT_FALSE(run(ctx, get_range(client, "/a?kind=main", 0, 10)));
  EXPECT_EQ(server.connections(), 0u);

  // What the URL cannot carry as it is travels percent-encoded; a query is kept.
  auto r = run(ctx, get(client, "/DCIM/100CANON/\xC3\xA9t\xC3\xA9%41.JPG", "kind=info"));
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(server.requests().back().target, "/DCIM/100CANON/%C3%A9t%C3%A9%41.JPG?kind=info");
}

TEST_F(Http, WholeBodyReadsAreCapped) {
  struct Case {
    Reply reply;
    std::size_t cap;
    bool fits;
  };
  Reply exact = ok("0123456789");
  Reply chunked = ok("0123456789a");
  chunked.framing = Reply::Framing::Chunked;
  chunked.trickle_bytes = 3;
  Reply declared = ok("0123456789a");
  std::vector<Case> cases{{exact, 10, true}, {declared, 10, false}, {chunked, 10, false}, {chunked, 11, true}};
  std::size_t i = 0;
  LoopbackServer server(ctx, [&](const Seen&) { return cases[i].reply; });
  auto client = client_for(server.base_url());
  for (; i < cases.size(); ++i) {
    auto r = run(ctx, get_limited(client, "/description.xml", cases[i].cap));
    EXPECT_EQ(bool(r), cases[i].fits) << i;
    if (!r) {
      EXPECT_TRUE(is_body_too_large(r.error())) << r.error().display();
      EXPECT_EQ(r.error().status, 0);
    }
  }
  // The stream's whole-body read has a cap of its own.
  i = 1;
  auto r = run(ctx, [&]() -> asio::awaitable<CameraResult<Bytes>> {
    auto s = co_await get_stream(client, "/f", kova::CancelToken());
    if (!s) co_return kova::fail(s.error());
    co_return co_await read_all_within(*s, 1s, 1s, 10);
  }());
  ASSERT_FALSE(r);
  EXPECT_TRUE(is_body_too_large(r.error()));
}

TEST_F(Http, EachWaitExpiresWithItsStage) {
  Deadlines deadlines;
  Reply reply = ok("0123456789");
  LoopbackServer server(ctx, [&](const Seen&) { return reply; });
  auto client = client_for(server.base_url(), kFast, deadlines.options());
  auto expect_timeout = [](const auto& r) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), CameraError::connection_lost("等待相机响应超时"));
  };
  using Seen = std::vector<std::pair<std::string, std::uint64_t>>;

  reply.stall_before_head = 1h;  // accepts, never answers
  expect_timeout(run(ctx, get(client, "/ccapi")));
  expect_timeout(run(ctx, get_stream(client, "/f", kova::CancelToken())));
  expect_timeout(run(ctx, get_range(client, "/f", 0, 9)));
  expect_timeout(run(ctx, http_delete(client, "/f")));
  EXPECT_EQ(deadlines.seen, (Seen{{"read_body", 100}, {"connect", 100}, {"read_body", 100}, {"read_body", 100}}));

  deadlines.seen.clear();
  reply.stall_before_head = 0ms;
  reply.stall_after = 5;  // the body stalls half way
  expect_timeout(run(ctx, get(client, "/ccapi")));
  auto streamed = run(ctx, [&]() -> asio::awaitable<std::pair<std::string, CameraResult<bool>>> {
    auto s = co_await get_stream(client, "/f", kova::CancelToken());
    if (!s) co_return std::pair{std::string(), CameraResult<bool>(kova::fail(s.error()))};
    kova::ChunkBuffer chunk;
    std::string got;
    for (;;) {
      auto more = co_await next_chunk(*s, chunk);
      if (!more || !*more) co_return std::pair{got, std::move(more)};
      got += text(chunk);
    }
  }());
  EXPECT_EQ(streamed.first, "01234");
  expect_timeout(streamed.second);
  EXPECT_EQ(deadlines.seen, (Seen{{"read_body", 100}, {"read_chunk", 100}}));

  // A body that keeps trickling outlives the whole-body bound of read_all_within.
  deadlines.seen.clear();
  reply.stall_after.reset();
  reply.body = std::string(200, 'y');
  reply.trickle_bytes = 1;
  reply.trickle_every = 5ms;
  auto whole = run(ctx, [&]() -> asio::awaitable<CameraResult<Bytes>> {
    auto s = co_await get_stream(client, "/f", kova::CancelToken());
    if (!s) co_return kova::fail(s.error());
    co_return co_await read_all_within(*s, client.timeouts().chunk, client.timeouts().total);
  }());
  expect_timeout(whole);
  EXPECT_EQ(deadlines.seen, (Seen{{"read_body", 300}}));
}

TEST_F(Http, CancellationEndsAPendingHeadAtOnce) {
  Reply stall;
  stall.stall_before_head = 1h;
  std::atomic<bool> waiting{false};
  LoopbackServer server(ctx, [&](const Seen&) {
    waiting = true;
    return stall;
  });
  // Deadlines far away: only the token can end these waits.
  auto client = client_for(server.base_url(), {1h, 1h, 1h, 1h});

  kova::CancelToken already;
  already.cancel();
  auto r = run(ctx, get_stream(client, "/f", already));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), CameraError::connection_lost("请求被用户取消"));
  EXPECT_EQ(server.connections(), 0u);

  kova::CancelToken token;
  std::thread canceller;
  auto pending = run(ctx, [&]() -> asio::awaitable<CameraResult<DownloadStream>> {
    // Cancel from another thread once the request is waiting on the server.
    canceller = std::thread([&] {
      while (!waiting) std::this_thread::sleep_for(1ms);
      token.cancel();
    });
    co_return co_await get_stream(client, "/f", token);
  }());
  canceller.join();
  ASSERT_FALSE(pending);
  EXPECT_EQ(pending.error(), CameraError::connection_lost("请求被用户取消"));
}

TEST_F(Http, RedirectsAreFollowedTenTimesAndCredentialsStayWithTheirHost) {
  LoopbackServer other(ctx, [](const Seen&) { return ok("elsewhere"); });
  int hops = 0;
  LoopbackServer server(ctx, [&](const Seen& s) {
    Reply r = ok("");
    if (s.target == "/cross") {
      r.status = 307;
      r.headers = {{"Location", other.base_url() + "/landed"}};
    } else if (s.target.starts_with("/hop")) {
      const int n = std::stoi(s.target.substr(4));
      if (n < hops) {
        r.status = n % 2 ? 302 : 301;
        r.headers = {{"Location", fmt::format("hop{}", n + 1)}};  // relative
      } else {
        r.body = "arrived";
      }
    }
    return r;
  });
  auto client = client_for(fmt::format("http://u:pw@127.0.0.1:{}", server.port()));

  hops = 10;
  auto ten = run(ctx, get(client, "/hop0"));
  ASSERT_TRUE(ten) << ten.error().display();
  EXPECT_EQ(text(ten->body), "arrived");
  EXPECT_EQ(server.requests().back().target, "/hop10");
  EXPECT_EQ(server.requests().back().header("authorization"), "Basic dTpwdw==");

  hops = 11;
  auto eleven = run(ctx, get(client, "/hop0"));
  ASSERT_FALSE(eleven);
  EXPECT_EQ(eleven.error().kind, Kind::ConnectionLost);

  auto cross = run(ctx, get(client, "/cross"));
  ASSERT_TRUE(cross) << cross.error().display();
  EXPECT_EQ(text(cross->body), "elsewhere");
  ASSERT_EQ(other.requests().size(), 1u);
  EXPECT_EQ(other.requests()[0].target, "/landed");
  EXPECT_EQ(other.requests()[0].header("authorization"), std::nullopt);
}

TEST_F(Http, PoolKeepsOneConnectionPerConcurrentRequest) {
  Reply slow = ok("{}");
  slow.stall_before_head = 30ms;
  LoopbackServer server(ctx, [&](const Seen&) { return slow; });
  auto client = client_for(server.base_url());
  auto both = run(ctx, [&]() -> asio::awaitable<bool> {
    using namespace asio::experimental::awaitable_operators;
    auto [a, b] = co_await (get(client, "/a") && get(client, "/b"));
    auto c = co_await get(client, "/c");
    co_return a && b && c;
  }());
  EXPECT_TRUE(both);
  EXPECT_EQ(server.connections(), 2u);
}

TEST_F(Http, StaleAndIdleConnections) {
  // The server drops the second request on its first connection without a
  // word, as a camera does that closed the idle connection just then.
  LoopbackServer server(ctx, [](const Seen& s) {
    Reply r = ok("{}");
    r.drop = s.connection == 0 && s.on_connection == 1;
    return r;
  });
  auto client = client_for(server.base_url());
  auto r = run(ctx, [&]() -> asio::awaitable<bool> {
    auto a = co_await get(client, "/a");
    auto b = co_await get(client, "/b");
    co_return a && b;
  }());
  EXPECT_TRUE(r);
  EXPECT_EQ(server.connections(), 2u);
  EXPECT_EQ(server.requests().size(), 3u);

  // A fresh connection that closes before the reply is a failure, not resent.
  LoopbackServer rude(ctx, [](const Seen&) {
    Reply d;
    d.drop = true;
    return d;
  });
  auto lost = run(ctx, get(client_for(rude.base_url()), "/a"));
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error().kind, Kind::ConnectionLost);
  EXPECT_EQ(rude.requests().size(), 1u);

  // Idle connections are closed after the idle time.
  LoopbackServer plain(ctx, [](const Seen&) { return ok("{}"); });
  ClientOptions quick;
  quick.idle = 10ms;
  auto idle_client = client_for(plain.base_url(), ClientTimeouts::standard(), quick);
  auto again = run(ctx, [&]() -> asio::awaitable<bool> {
    auto a = co_await get(idle_client, "/a");
    co_await sleep(100ms);
    auto b = co_await get(idle_client, "/b");
    co_return a && b;
  }());
  EXPECT_TRUE(again);
  EXPECT_EQ(plain.connections(), 2u);
  EXPECT_EQ(plain.closed_by_client(), 1u);
}

TEST_F(Http, IdleConnectionsCloseOnTheirOwnAndOnRequest) {
  // No further use of the client: the pool itself closes what lay idle too
  // long, and close_idle() closes the rest at once.
  LoopbackServer plain(ctx, [](const Seen&) { return ok("{}"); });
  ClientOptions quick;
  quick.idle = 50ms;
  auto aging = client_for(plain.base_url(), ClientTimeouts::standard(), quick);
  auto kept = client_for(plain.base_url());
  auto r = run(ctx, [&]() -> asio::awaitable<bool> {
    auto a = co_await get(aging, "/a");
    auto b = co_await get(kept, "/b");
    if (!a || !b || idle_connection_count(aging) != 1 || idle_connection_count(kept) != 1) co_return false;
    co_await sleep(300ms);  // the server sees the aged connection end meanwhile
    co_return idle_connection_count(aging) == 0 && idle_connection_count(kept) == 1;
  }());
  EXPECT_TRUE(r);
  EXPECT_EQ(plain.closed_by_client(), 1u);

  close_idle_connections(kept);
  EXPECT_EQ(idle_connection_count(kept), 0u);
  run(ctx, [&]() -> asio::awaitable<bool> {
    co_await sleep(100ms);
    co_return true;
  }());
  EXPECT_EQ(plain.closed_by_client(), 2u);
}

TEST_F(Http, AnAbandonedStreamClosesItsConnection) {
  LoopbackServer server(ctx, [](const Seen&) { return ok(std::string(1 << 20, 'z')); });
  auto client = client_for(server.base_url());
  auto r = run(ctx, [&]() -> asio::awaitable<bool> {
    {
      auto s = co_await get_stream(client, "/big", kova::CancelToken());
      if (!s) co_return false;
      kova::ChunkBuffer chunk;
      auto more = co_await next_chunk(*s, chunk);
      if (!more || !*more) co_return false;
    }  // dropped after one chunk
    auto b = co_await get(client, "/small");
    co_return bool(b);
  }());
  EXPECT_TRUE(r);
  EXPECT_EQ(server.connections(), 2u);
}

TEST_F(Http, GetRangeAcceptsOnlyWhatWasAskedFor) {
  struct Case {
    const char* name;
    unsigned status;
    Reply::Framing framing;
    std::size_t size;
    std::uint64_t start, end;
    enum { Read, Absent, NotFound } want;
  };
  const std::vector<Case> cases{
      {"206", 206, Reply::Framing::Length, 65536, 0, 65535, Case::Read},
      {"200 within the range", 200, Reply::Framing::Length, 40000, 0, 65535, Case::Read},
      {"200 exactly the range", 200, Reply::Framing::Length, 65536, 0, 65535, Case::Read},
      {"200 longer", 200, Reply::Framing::Length, 70000, 0, 65535, Case::Absent},
      {"200 without length", 200, Reply::Framing::Chunked, 100, 0, 65535, Case::Absent},
      {"200 end before start counts 1", 200, Reply::Framing::Length, 2, 5, 1, Case::Absent},
      {"416", 416, Reply::Framing::Length, 0, 0, 65535, Case::Absent},
      {"404", 404, Reply::Framing::Length, 0, 0, 65535, Case::NotFound},
  };
  std::size_t i = 0;
  LoopbackServer server(ctx, [&](const Seen&) {
    Reply r = ok(std::string(cases[i].size, 'r'));
    r.status = cases[i].status;
    r.framing = cases[i].framing;
    return r;
  });
  auto client = client_for(server.base_url());
  for (; i < cases.size(); ++i) {
    const Case& c = cases[i];
    auto r = run(ctx, get_range(client, "/DCIM/IMG_0001.HIF", c.start, c.end));
    EXPECT_EQ(server.requests().back().header("range"), fmt::format("bytes={}-{}", c.start, c.end));
    switch (c.want) {
      case Case::Read:
        ASSERT_TRUE(r && *r) << c.name;
        EXPECT_EQ((*r)->status, c.status) << c.name;
        EXPECT_EQ((*r)->body.size(), c.size) << c.name;
        break;
      case Case::Absent:
        ASSERT_TRUE(r) << c.name;
        EXPECT_FALSE(*r) << c.name;
        break;
      case Case::NotFound:
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().kind, Kind::NotFound) << c.name;
        break;
    }
  }
}

TEST_F(Http, DeleteTellsProtectedFromUnavailable) {
  struct Case {
    unsigned status;
    std::string body;
    bool success;
    CameraError error;
  };
  const std::vector<Case> cases{
      {200, "{}", true, {}},
      {409, R"({"message":"File Protected"})", false, CameraError::content_protected("File Protected")},
      {409, "this FILE PROTECTED thing", false, CameraError::content_protected("this FILE PROTECTED thing")},
      {409, R"({"message":"Card is locked"})", false, CameraError::storage_unavailable("Card is locked")},
      {409, "", false, CameraError::storage_unavailable("")},
      {404, R"({"message":"Not Found"})", false, CameraError::not_found("Not Found")},
      {503, "busy", false, CameraError::retryable("busy")},
  };
  std::size_t i = 0;
  LoopbackServer server(ctx, [&](const Seen&) {
    Reply r = ok(cases[i].body);
    r.status = cases[i].status;
    return r;
  });
  auto client = client_for(server.base_url());
  for (; i < cases.size(); ++i) {
    auto r = run(ctx, http_delete(client, "/ccapi/ver110/contents/sd/100CANON/IMG_0001.JPG"));
    EXPECT_EQ(server.requests().back().method, "DELETE");
    EXPECT_EQ(bool(r), cases[i].success) << i;
    if (!r) {
      EXPECT_EQ(r.error(), cases[i].error) << i;
    }
  }
}

TEST_F(Http, AStreamRefusedByStatusCarriesTheBodysMessage) {
  LoopbackServer server(ctx, [](const Seen&) {
    Reply r = ok(R"({"message":"Not Found"})");
    r.status = 404;
    return r;
  });
  auto client = client_for(server.base_url());
  auto r = run(ctx, get_stream(client, "/f", kova::CancelToken()));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), CameraError::not_found("Not Found"));
}

TEST(HttpThreads, ClonesServeManyTasksOnAThreadPool) {
  // The server runs on a thread of its own; the requests on a pool of four.
  asio::io_context server_ctx;
  auto guard = asio::make_work_guard(server_ctx);
  LoopbackServer server(server_ctx, [](const Seen& s) {
    Reply r = ok(std::string(200'000, 'p'));
    r.framing = s.target.ends_with("chunked") ? Reply::Framing::Chunked : Reply::Framing::Length;
    r.trickle_bytes = 50'000;
    return r;
  });
  const std::string base = server.base_url();
  std::thread server_thread([&] { server_ctx.run(); });

  const CameraClient client = client_for(base);
  asio::thread_pool pool(4);
  std::vector<std::future<bool>> done;
  for (int i = 0; i < 24; ++i) {
    const CameraClient clone = client;
    done.push_back(asio::co_spawn(pool, [clone, i]() -> asio::awaitable<bool> {
      const std::string path = i % 2 ? "/f/chunked" : "/f";
      for (int round = 0; round < 3; ++round) {
        if (i % 3 == 0) {
          auto s = co_await get_stream(clone, path, kova::CancelToken());
          if (!s) co_return false;
          auto body = co_await read_all_within(*s, 10s, 10s);
          if (!body || body->size() != 200'000) co_return false;
        } else {
          auto r = co_await get(clone, path);
          if (!r || r->body.size() != 200'000) co_return false;
        }
      }
      co_return true;
    }, asio::use_future));
  }
  for (auto& f : done) EXPECT_TRUE(f.get());
  pool.join();
  guard.reset();
  server_ctx.stop();
  server_thread.join();
  EXPECT_LE(server.connections(), 24u);
}

}  // namespace
