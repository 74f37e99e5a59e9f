// kova-discover-probe: runs one discovery and prints each camera found as a
// JSON line; with --serve-camera it is instead a minimal SSDP responder with a
// device description, for end-to-end tests where no simulated camera is built.
//
//   kova-discover-probe [--window MS] [--target ADDR:PORT]...
//   kova-discover-probe --serve-camera HOST
//
// Exit status: 0 when a camera was found (or the responder ran), 1 when the
// discovery failed, 2 on bad arguments.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/multicast.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/json.hpp>
#include <fmt/format.h>

#include "kova_ccapi/discovery.hpp"

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using asio::ip::udp;
using namespace kova::ccapi;

using Found = std::optional<CameraResult<std::vector<DiscoveredCamera>>>;

// Runs either a camera search or a small fake camera, chosen by the command line. A search runs as
// one coroutine on its own io_context, and its result is printed to stdout after the loop has
// ended. The fake camera runs two endless coroutines on one context: one answers SSDP searches
// over UDP with the address of the description, the other serves that description over TCP. Both
// borrow sockets owned by serve_camera, which therefore have to outlive io.run(). Diagnostics go
// to stderr, so stdout holds only JSON lines or the base URL.
std::string camera_line(const DiscoveredCamera& c) {
  boost::json::object o;
  o["udn"] = c.udn;
  o["friendlyName"] = c.friendly_name;
  o["modelName"] = c.model_name;
  o["serialNumber"] = c.serial_number;
  o["accessUrl"] = c.access_url;
  // An absent nickname is written as null, so the key is present in every line.
  o["nickname"] = c.nickname ? boost::json::value(*c.nickname) : boost::json::value(nullptr);
  o["onService"] = c.on_service;
  return boost::json::serialize(o);
}

std::optional<SsdpTarget> parse_target(const std::string& text) {
  const auto colon = text.rfind(':');
  if (colon == std::string::npos) return std::nullopt;
  boost::system::error_code ec;
  auto address = asio::ip::make_address_v4(text.substr(0, colon), ec);
  const long port = std::strtol(text.c_str() + colon + 1, nullptr, 10);
  // strtol returns 0 when no digits follow the colon, so the lower bound also rejects a missing
  // port. The range check has to come before the cast to 16 bits, which would otherwise wrap 65537
  // to 1.
  if (ec || port <= 0 || port > 65535) return std::nullopt;
  return SsdpTarget{address, static_cast<std::uint16_t>(port)};
}

// Without explicit targets this goes through discover, which honours the KOVA_CAMERA_URL override;
// with targets it calls ssdp_search directly.
int run_discovery(Duration window, std::vector<SsdpTarget> targets) {
  asio::io_context io;
  Found found;
  // The lambda captures nothing and takes its arguments by value, so the coroutine frame owns them
  // across each suspension.
  auto task = [](Duration w, std::vector<SsdpTarget> t) -> asio::awaitable<Found> {
    if (t.empty()) co_return co_await discover(w);
    co_return co_await ssdp_search(std::move(t), w);
  };
  // An exception is dropped here and leaves found empty, which is reported below as a discovery
  // that did not finish. Stopping the context makes run return even if other work is still
  // pending.
  asio::co_spawn(io, task(window, std::move(targets)), [&](std::exception_ptr e, Found f) {
    if (!e) found = std::move(f);
    io.stop();
  });
  io.run();
  if (!found || !found->has_value()) {
    std::cerr << (found ? found->error().display() : std::string("discovery did not finish")) << "\n";
    return 1;
  }
  for (const auto& cam : found->value()) std::cout << camera_line(cam) << "\n";
  return 0;
}

// The responder's description: fixed texts the test checks for.
std::string probe_description(const std::string& base) {
  // The UDN is repeated in the USN that answer_loop sends, so change both together. The single
  // placeholder takes the base URL, to which /ccapi is added.
  return fmt::format(
      R"(<?xml version="1.0"?>)"
      R"(<root xmlns="urn:schemas-upnp-org:device-1-0" xmlns:cam="urn:schemas-example-com:camera">)"
      R"(<specVersion><major>1</major><minor>0</minor></specVersion><device>)"
      R"(<deviceType>urn:schemas-upnp-org:device:Basic:1</deviceType><friendlyName>Kova Probe Camera</friendlyName>)"
      R"(<manufacturer>Kova</manufacturer><modelName>Probe R</modelName><serialNumber>000000000001</serialNumber>)"
      R"(<UDN>uuid:6b6f7661-0000-1000-8000-000000000001</UDN><serviceList><service>)"
      R"(<cam:X_accessURL>{}/ccapi</cam:X_accessURL><cam:X_deviceNickname>probe</cam:X_deviceNickname>)"
      R"(<cam:X_onService>1</cam:X_onService></service></serviceList></device></root>)",
      base);
}

// Socket and body are taken by value because accept_loop moves on while this coroutine is still
// running. The request is read up to its blank line but not inspected, so any path gets the
// description. The socket closes when the coroutine ends, as the Connection: close header
// announces.
asio::awaitable<void> serve_description(tcp::socket s, std::string body) {
  std::string request;
  auto [ec, n] = co_await asio::async_read_until(s, asio::dynamic_buffer(request), "\r\n\r\n",
                                                 asio::as_tuple(asio::use_awaitable));
  if (ec) co_return;
  (void)n;
  const std::string reply = fmt::format(
      "HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=\"utf-8\"\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
      body.size(), body);
  co_await asio::async_write(s, asio::buffer(reply), asio::as_tuple(asio::use_awaitable));
}

asio::awaitable<void> accept_loop(tcp::acceptor& acceptor, std::string body) {
  for (;;) {
    auto [ec, s] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
    // Each connection gets its own coroutine, so a slow client does not hold up the next accept.
    // The body is copied, not moved, since the loop needs it again.
    asio::co_spawn(acceptor.get_executor(), serve_description(std::move(s), body), asio::detached);
  }
}

asio::awaitable<void> answer_loop(udp::socket& socket, std::string location) {
  std::vector<char> buf(4096);
  for (;;) {
    udp::endpoint from;
    auto [ec, n] = co_await socket.async_receive_from(asio::buffer(buf), from, asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
    // The view points into buf and is valid only until the next receive overwrites it.
    const std::string_view datagram(buf.data(), n);
    // Searches for other service types get no answer, and the loop returns to waiting.
    if (!datagram.starts_with("M-SEARCH") || datagram.find(kSearchTarget) == std::string_view::npos) continue;
    const std::string reply = fmt::format(
        "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=1800\r\nEXT:\r\nLOCATION: {}\r\nST: {}\r\n"
        "USN: uuid:6b6f7661-0000-1000-8000-000000000001::{}\r\n\r\n",
        location, kSearchTarget, kSearchTarget);
    co_await socket.async_send_to(asio::buffer(reply), from, asio::as_tuple(asio::use_awaitable));
  }
}

int serve_camera(const std::string& host) {
  boost::system::error_code ec;
  const auto address = asio::ip::make_address_v4(host, ec);
  if (ec) {
    std::cerr << "not an IPv4 address: " << host << "\n";
    return 2;
  }
  asio::io_context io;
  // Port 0 lets the system pick a free port, so the base URL can only be built afterwards from
  // local_endpoint.
  tcp::acceptor acceptor(io, tcp::endpoint(address, 0));
  const std::string base = fmt::format("http://{}:{}", host, acceptor.local_endpoint().port());
  udp::socket socket(io, udp::v4());
  // The option has to be set before bind to take effect; it allows port 1900 to be shared with
  // other sockets that set it too.
  socket.set_option(asio::socket_base::reuse_address(true));
  socket.bind(udp::endpoint(asio::ip::address_v4::any(), 1900));
  // Without joining the group on this interface, searches sent to the multicast address would not
  // be delivered here.
  socket.set_option(asio::ip::multicast::join_group(asio::ip::make_address_v4("239.255.255.250"), address));
  asio::co_spawn(io, accept_loop(acceptor, probe_description(base)), asio::detached);
  asio::co_spawn(io, answer_loop(socket, base + "/upnp/description.xml"), asio::detached);
  // Printed only once both sockets are bound, and flushed by endl, so a script that reads this
  // line can connect at once although run blocks from here on.
  std::cout << base << std::endl;
  io.run();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Duration window = std::chrono::milliseconds(6000);
  std::vector<SsdpTarget> targets;
  std::optional<std::string> serve_host;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // An option given last without its value fails this test and falls through to the usage
    // message.
    const bool has_value = i + 1 < argc;
    if (arg == "--window" && has_value) {
      window = std::chrono::milliseconds(std::strtoul(argv[++i], nullptr, 10));
    } else if (arg == "--target" && has_value) {
      auto t = parse_target(argv[++i]);
      if (!t) {
        std::cerr << "bad target: " << argv[i] << "\n";
        return 2;
      }
      targets.push_back(*t);
    } else if (arg == "--serve-camera" && has_value) {
      serve_host = argv[++i];
    } else {
      std::cerr << "usage: kova-discover-probe [--window MS] [--target ADDR:PORT]... | --serve-camera HOST\n";
      return 2;
    }
  }
  // Asio constructors and socket options used without an error_code throw, so a port 1900 that
  // cannot be bound ends here with status 1.
  try {
    if (serve_host) return serve_camera(*serve_host);
    return run_discovery(window, std::move(targets));
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
}
