// Discovery: the override variable, SSDP answers, and whole searches against
// a scripted SSDP responder and description server on 127.0.0.1.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <set>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <fmt/format.h>

#include "kova_ccapi/discovery.hpp"

#include "loopback_server.hpp"

namespace kova::ccapi {
namespace {

using namespace std::chrono_literals;
using std::nullopt;
using std::optional;
using std::string;
namespace asio = boost::asio;
using asio::ip::udp;

// Discovery is checked on two levels: the text and filter functions against tables, and whole
// searches over loopback sockets. For a search, FakeResponder answers the UDP datagram with
// replies built by answer, whose LOCATION points to a LoopbackServer that returns XML built by
// description. The search helper wraps ssdp_search and run drives it on the io_context shared with
// both servers, so everything happens on one thread without locks. What the servers recorded is
// read after run has returned. The context has to be declared before the servers that use it.
string answer(const string& location, const string& st = string(kSearchTarget)) {
  return fmt::format("HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=1800\r\nLOCATION: {}\r\nST: {}\r\nUSN: uuid:x::{}\r\n\r\n",
                     location, st, st);
}

// The udn also goes into the friendly name, so "uuid:a" gives "Cam uuid:a". An empty access leaves
// the X_accessURL element out instead of writing an empty one.
string description(const string& udn, const string& access = "http://10.0.0.2:8080/ccapi") {
  return fmt::format(R"(<?xml version="1.0"?><root xmlns="urn:schemas-upnp-org:device-1-0"><device>)"
                     R"(<friendlyName>Cam {0}</friendlyName><modelName>Body R</modelName><UDN>{0}</UDN>{1}</device></root>)",
                     udn, access.empty() ? "" : "<X_accessURL>" + access + "</X_accessURL>");
}

// Answers each M-SEARCH it receives with the datagrams the test scripts for
// that search (0 for the first), sent back to the searcher.
class FakeResponder {
 public:
  using Script = std::function<std::vector<string>(std::size_t search)>;

  // Binding to port 0 avoids clashes between parallel test runs; target() reports the port
  // actually chosen. The spawned coroutine uses this object's members, so the object must stay in
  // place for as long as the context runs.
  FakeResponder(asio::io_context& io, Script script)
      : socket_(io, udp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0)), script_(std::move(script)) {
    asio::co_spawn(io, serve(), asio::detached);
  }

  SsdpTarget target() const { return {asio::ip::make_address_v4("127.0.0.1"), socket_.local_endpoint().port()}; }
  // Holds one entry per datagram received, repeats included, so its size is the number of searches
  // sent to this target.
  const std::vector<string>& searches() const { return searches_; }

 private:
  asio::awaitable<void> serve() {
    std::vector<char> buf(65536);
    for (;;) {
      udp::endpoint from;
      auto [ec, n] = co_await socket_.async_receive_from(asio::buffer(buf), from, asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      // The datagram is stored before the script is called, which makes size() - 1 the zero-based
      // number of this search.
      searches_.emplace_back(buf.data(), n);
      // The vector returned by the script lives until the loop ends, so each reply stays valid
      // while its send is suspended.
      for (const string& reply : script_(searches_.size() - 1))
        co_await socket_.async_send_to(asio::buffer(reply), from, asio::as_tuple(asio::use_awaitable));
    }
  }

  udp::socket socket_;
  Script script_;
  std::vector<string> searches_;
};

// Runs one coroutine to its end on `io`; work still pending then is dropped.
template <class T>
T run(asio::io_context& io, asio::awaitable<T> task) {
  optional<T> out;
  asio::co_spawn(io, std::move(task), [&](std::exception_ptr e, T v) {
    // Rethrowing from the handler carries the exception out of io.run() and into the calling test.
    if (e) std::rethrow_exception(e);
    out.emplace(std::move(v));
    // The servers' pending receive and accept would keep run going for ever, so the context is
    // stopped as soon as the result is in. It then has to be restarted before it can be used
    // again.
    io.stop();
  });
  io.run();
  EXPECT_TRUE(out.has_value());
  return std::move(*out);
}

using Found = CameraResult<std::vector<DiscoveredCamera>>;

// The search's value wrapped, since a spawned coroutine's value must be default-constructible.
optional<Found> search(asio::io_context& io, std::vector<SsdpTarget> targets, Duration window, SearchTimings t = {}) {
  // Targets and timings are parameters, not captures, so they live in the coroutine frame for the
  // whole search.
  auto task = [](std::vector<SsdpTarget> targets, Duration window, SearchTimings t) -> asio::awaitable<optional<Found>> {
    co_return co_await ssdp_search(std::move(targets), window, std::move(t));
  };
  return run(io, task(std::move(targets), window, std::move(t)));
}

TEST(Discovery, MSearchDatagram) {
  const string d = msearch_datagram();
  EXPECT_EQ(d.size(), 146u);
  // HOST names the multicast group whatever the destination: the loopback responder further down
  // receives this same text.
  EXPECT_EQ(d,
            "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: 2\r\n"
            "ST: urn:schemas-canon-com:service:ICPO-CameraControlAPIService:1\r\n\r\n");
  const auto targets = default_ssdp_targets();
  // Fatal on purpose, because the next lines index into the vector.
  ASSERT_EQ(targets.size(), 2u);
  EXPECT_EQ(targets[0].text(), "239.255.255.250:1900");
  EXPECT_EQ(targets[1].text(), "255.255.255.255:1900");
}

TEST(Discovery, AcceptedLocation) {
  const string st(kSearchTarget);
  // An nullopt in want means the datagram is ignored. Header names match in any letter case, but
  // the search target has to match exactly. No status line is needed, as the row starting directly
  // with "location:" shows, and the last of several LOCATION headers wins.
  const struct {
    const char* name;
    string datagram;
    optional<string> want;
  } cases[] = {
      {"plain answer", answer("http://10.0.0.2:49152/upnp/CameraDevDesc.xml"), "http://10.0.0.2:49152/upnp/CameraDevDesc.xml"},
      {"header names in any case, LF only, blanks around values",
       "HTTP/1.1 200 OK\nLocation:   http://10.0.0.2/d.xml \nst:" + st + "\n\n", "http://10.0.0.2/d.xml"},
      {"lower-case location", "location: http://10.0.0.2/d.xml\r\nST: " + st + "\r\n", "http://10.0.0.2/d.xml"},
      {"second LOCATION counts", "LOCATION: http://10.0.0.2/a.xml\r\nLOCATION: http://10.0.0.3/b.xml\r\nST: " + st + "\r\n",
       "http://10.0.0.3/b.xml"},
      {"search target in another letter case", answer("http://10.0.0.2/d.xml", "urn:schemas-canon-com:service:icpo-cameracontrolapiservice:1"), nullopt},
      {"other search target", answer("http://10.0.0.2/d.xml", "upnp:rootdevice"), nullopt},
      {"no search target", "HTTP/1.1 200 OK\r\nLOCATION: http://10.0.0.2/d.xml\r\n\r\n", nullopt},
      {"no LOCATION", "HTTP/1.1 200 OK\r\nST: " + st + "\r\n\r\n", nullopt},
      {"empty LOCATION", answer(""), nullopt},
      // Any host can answer: only plain http:// descriptions are fetched.
      {"https LOCATION", answer("https://10.0.0.2/d.xml"), nullopt},
      {"file LOCATION", answer("file:///etc/passwd"), nullopt},
      {"relative LOCATION", answer("/d.xml"), nullopt},
      {"http without host", answer("http:///d.xml"), nullopt},
      {"not a URL", answer("http://[bad/d.xml"), nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(accepted_location(c.datagram), c.want) << c.name;
}

TEST(Discovery, WindowText) {
  // From one second up the text is in seconds without trailing zeros, so 1500ms gives "1.5s" and
  // 1001ms gives "1.001s"; below that it is in whole milliseconds.
  const struct {
    Duration window;
    const char* want;
  } cases[] = {{6s, "6s"}, {1500ms, "1.5s"}, {2345ms, "2.345s"}, {1s, "1s"}, {1001ms, "1.001s"},
               {500ms, "500ms"}, {1ms, "1ms"}, {999ms, "999ms"}, {60s, "60s"}};
  for (const auto& c : cases) EXPECT_EQ(window_text(c.window), c.want) << c.want;
}

TEST(Discovery, UrlOverride) {
  // The nullptr row stands for an unset variable. Blanks and trailing slashes are removed, and a
  // value with nothing left counts as unset too.
  const struct {
    const char* value;
    optional<string> url;
  } cases[] = {
      {nullptr, nullopt},
      {" \t// /\n", nullopt},  // only white space and slashes: as if unset
      {"", nullopt},
      {"\xff\xfe", nullopt},   // not UTF-8
      {"  http://10.0.0.2:8080//  ", "http://10.0.0.2:8080"},
      {"http://10.0.0.2:8080/ccapi/", "http://10.0.0.2:8080/ccapi"},
  };
  for (const auto& c : cases) {
    auto cam = camera_from_url_override(c.value);
    // Streaming a null char pointer is not allowed, hence the "<unset>" substitute.
    ASSERT_EQ(cam.has_value(), c.url.has_value()) << (c.value ? c.value : "<unset>");
    if (!cam) continue;
    // With nothing to ask the camera, the URL serves as friendly name and access URL and, after
    // "override:", as the udn. Model and serial number stay empty and on_service is assumed true.
    EXPECT_EQ(*cam, (DiscoveredCamera{"override:" + *c.url, *c.url, "", "", *c.url, nullopt, true}));
  }
}

TEST(Discovery, OverrideSendsNothing) {
  ::setenv("KOVA_CAMERA_URL", " http://127.0.0.1:8080// ", 1);
  asio::io_context io;
  auto task = []() -> asio::awaitable<optional<Found>> { co_return co_await discover(6s); };
  // The variable has to be set while the coroutine runs, not just when it is created. It is
  // removed before the assertions, since a failing ASSERT returns at once and would leave it set
  // for later tests.
  auto found = run(io, task());
  ::unsetenv("KOVA_CAMERA_URL");
  ASSERT_TRUE(found && found->has_value());
  ASSERT_EQ((*found)->size(), 1u);
  EXPECT_EQ((*found)->front().udn, "override:http://127.0.0.1:8080");
}

TEST(Discovery, FindsCameraAndReadsEachLocationOnce) {
  asio::io_context io;
  // Each path stands for one kind of description: usable, repeating a known UDN, or lacking the
  // access URL. Unlisted paths give 404.
  test::LoopbackServer http(io, [](const test::Seen& s) {
    test::ScriptedReply r;
    if (s.target == "/a.xml") r.body = description("uuid:a");
    else if (s.target == "/same-udn.xml") r.body = description("uuid:a", "http://10.0.0.9/ccapi");
    else if (s.target == "/no-access.xml") r.body = description("uuid:c", "");
    else if (s.target == "/b.xml") r.body = description("uuid:b");
    else r.status = 404;
    return r;
  });
  const string base = http.base_url();
  FakeResponder responder(io, [&](std::size_t) {
    return std::vector<string>{answer(base + "/no-access.xml"), answer(base + "/a.xml"), answer(base + "/a.xml"),
                               answer(base + "/same-udn.xml"), answer(base + "/missing.xml"), answer(base + "/b.xml")};
  });
  auto found = search(io, {responder.target()}, 6s);
  ASSERT_TRUE(found && found->has_value()) << (found ? (*found).error().display() : "");
  const auto& cams = found->value();
  // Six answers name five different locations. Of these, /no-access.xml and /missing.xml give no
  // camera and /same-udn.xml repeats uuid:a, which leaves two.
  ASSERT_EQ(cams.size(), 2u);
  EXPECT_EQ(cams[0], (DiscoveredCamera{"uuid:a", "Cam uuid:a", "Body R", "", "http://10.0.0.2:8080/ccapi", nullopt, false}));
  EXPECT_EQ(cams[1].udn, "uuid:b");
  EXPECT_EQ(responder.searches().size(), 1u);  // answered at once: no repeated search
  EXPECT_EQ(responder.searches().front(), msearch_datagram());
  // A multiset would reveal a second request for /a.xml, which a set would hide, and it leaves the
  // order of the concurrent requests open.
  std::multiset<string> asked;
  for (const auto& s : http.requests()) asked.insert(s.target);
  EXPECT_EQ(asked, (std::multiset<string>{"/a.xml", "/b.xml", "/missing.xml", "/no-access.xml", "/same-udn.xml"}));
}

TEST(Discovery, NoUsableAnswerInTheWindow) {
  // A window of 300ms has room for about sixty repeats at 5ms, so three searches can only come
  // from the cap. In the second row the window closes before the first repeat is due.
  const struct {
    const char* name;
    Duration window;
    Duration repeat;
    std::size_t searches;
  } cases[] = {
      {"repeats while nobody answers, three searches at most", 300ms, 5ms, 3},
      {"a window shorter than the repeat interval", 50ms, 700ms, 1},
  };
  for (const auto& c : cases) {
    asio::io_context io;
    // Answers that must be ignored: another search target, a non-http description.
    FakeResponder responder(io, [&](std::size_t) {
      // Both replies are refused by the location filter and count as no answer, so they neither
      // stop the repeats nor change the final message.
      return std::vector<string>{answer("http://127.0.0.1:9/d.xml", "upnp:rootdevice"), answer("https://127.0.0.1:9/d.xml")};
    });
    SearchTimings t;
    t.repeat_after = c.repeat;
    auto found = search(io, {responder.target()}, c.window, t);
    ASSERT_TRUE(found && !found->has_value()) << c.name;
    EXPECT_EQ(found->error(), CameraError::discovery_failed(
                                  fmt::format("在 {} 内未收到任何相机的 SSDP 应答", window_text(c.window))))
        << c.name;
    EXPECT_EQ(responder.searches().size(), c.searches) << c.name;
  }
}

TEST(Discovery, AnswersWithoutUsableDescription) {
  asio::io_context io;
  test::LoopbackServer http(io, [](const test::Seen&) {
    test::ScriptedReply r;
    // The fetch succeeds, but the document has no access URL and so yields no camera.
    r.body = "<root><UDN>uuid:a</UDN></root>";
    return r;
  });
  FakeResponder responder(io, [&](std::size_t) { return std::vector<string>{answer(http.base_url() + "/d.xml")}; });
  auto found = search(io, {responder.target()}, 6s);
  ASSERT_TRUE(found && !found->has_value());
  // An acceptable answer did arrive, so the text differs from the one for a window in which
  // nothing was received.
  EXPECT_EQ(found->error(), CameraError::discovery_failed("收到 SSDP 应答但无法取得可用的设备描述"));
}

TEST(Discovery, SendFailures) {
  asio::io_context io;
  // Port 0 cannot be sent to.
  const SsdpTarget dead{asio::ip::make_address_v4("127.0.0.1"), 0};
  // The same target is given twice to show that failures are counted and listed per entry, joined
  // by a separator.
  auto none = search(io, {dead, dead}, 100ms);
  // The first search stopped the context; without a restart, run would return at once and the
  // second search would have no result.
  io.restart();
  ASSERT_TRUE(none && !none->has_value());
  const string& detail = none->error().text;
  EXPECT_EQ(none->error().kind, CameraError::Kind::DiscoveryFailed);
  // The system's own error text differs between platforms, so only the fixed parts around it are
  // matched.
  EXPECT_TRUE(detail.starts_with("无法发送 M-SEARCH：2 个目标地址都发不出去（127.0.0.1:0: ")) << detail;
  EXPECT_NE(detail.find("(os error "), string::npos) << detail;
  EXPECT_NE(detail.find(")；127.0.0.1:0: "), string::npos) << detail;
  EXPECT_TRUE(detail.ends_with(")）")) << detail;

  // One target failing does not stop the search.
  test::LoopbackServer http(io, [](const test::Seen&) { return test::ScriptedReply{200, {}, description("uuid:a")}; });
  FakeResponder responder(io, [&](std::size_t) { return std::vector<string>{answer(http.base_url() + "/d.xml")}; });
  auto one = search(io, {dead, responder.target()}, 6s);
  ASSERT_TRUE(one && one->has_value()) << (one ? (*one).error().display() : "");
  EXPECT_EQ((*one)->size(), 1u);
}

TEST(Discovery, AtMostThirtyTwoDescriptionsPerSearch) {
  asio::io_context io;
  // The path becomes the UDN, so no two descriptions merge and the number of cameras equals the
  // number of descriptions read.
  test::LoopbackServer http(io, [](const test::Seen& s) { return test::ScriptedReply{200, {}, description("uuid:" + s.target)}; });
  FakeResponder responder(io, [&](std::size_t) {
    std::vector<string> answers;
    // Forty different locations exceed the limit of 32 by eight.
    for (int i = 0; i < 40; ++i) answers.push_back(answer(fmt::format("{}/{}.xml", http.base_url(), i)));
    return answers;
  });
  auto found = search(io, {responder.target()}, 6s);
  ASSERT_TRUE(found && found->has_value());
  EXPECT_EQ((*found)->size(), 32u);
  // The limit applies to the requests themselves, not just to the cameras returned.
  EXPECT_EQ(http.requests().size(), 32u);
  // Cameras follow the order of the answers, so the first location comes first.
  EXPECT_EQ((*found)->front().udn, "uuid:/0.xml");
}

TEST(Discovery, DescriptionsAreFetchedTogetherWithinTheWindow) {
  asio::io_context io;
  // The first LOCATION answers only long after the window; the second at once.
  test::LoopbackServer http(io, [](const test::Seen& s) {
    test::ScriptedReply r{200, {}, description("uuid:" + s.target)};
    // Listed first and stalled for 8s against a window of 1s, this location would use up the whole
    // window if descriptions were fetched one after another.
    if (s.target == "/slow.xml") r.stall_before_head = 8s;
    return r;
  });
  FakeResponder responder(io, [&](std::size_t) {
    return std::vector<string>{answer(http.base_url() + "/slow.xml"), answer(http.base_url() + "/fast.xml")};
  });
  SearchTimings t;
  // The request timeout is raised far above the window, so that only the window can cut off the
  // slow description.
  t.description.request = 30s;
  auto found = search(io, {responder.target()}, 1s, t);
  ASSERT_TRUE(found && found->has_value()) << (found ? (*found).error().display() : "");
  ASSERT_EQ((*found)->size(), 1u);
  EXPECT_EQ((*found)->front().udn, "uuid:/fast.xml");
}

}  // namespace
}  // namespace kova::ccapi
