// Answers SSDP searches for the camera's service, so that discovery finds the
// simulated camera and reads its device description.

#include <array>
#include <cctype>
#include <cstdio>
#include <string>
#include <string_view>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/multicast.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "camera.hpp"
#include "server.hpp"

namespace camsim {

namespace asio = boost::asio;
using udp = asio::ip::udp;

namespace {

constexpr auto nothrow = asio::as_tuple(asio::use_awaitable);
// Compared exactly with the requested target and repeated in the ST and USN of the answer.
constexpr std::string_view kSearchTarget = "urn:schemas-canon-com:service:ICPO-CameraControlAPIService:1";
constexpr const char* kGroup = "239.255.255.250";

// Also removes the carriage return that stays at the end of a line split at the line feed. The
// casts matter because isspace is undefined for negative char values.
std::string trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return std::string(s);
}

// Used for header names, which ignore case in HTTP-style messages; the search target itself is
// compared exactly.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// The ST of an M-SEARCH request, absent for anything else.
std::optional<std::string> search_target(std::string_view datagram) {
  // A datagram shorter than eight bytes yields a shorter piece here and simply doesn't match.
  if (datagram.substr(0, 8) != "M-SEARCH") return std::nullopt;
  std::optional<std::string> st;
  std::size_t i = 0;
  while (i < datagram.size()) {
    std::size_t j = datagram.find('\n', i);
    if (j == std::string_view::npos) j = datagram.size();
    std::string_view line = datagram.substr(i, j - i);
    // Splits at the first colon, so "ST: ssdp:all" gives the value "ssdp:all" with its own colon
    // intact. If the header is repeated, the last one counts.
    if (auto colon = line.find(':'); colon != std::string_view::npos && iequals(trim(line.substr(0, colon)), "st"))
      st = trim(line.substr(colon + 1));
    i = j + 1;
  }
  return st;
}

// The local address this machine uses to reach the sender.
std::string address_towards(asio::io_context& ioc, const udp::endpoint& peer) {
  udp::socket probe(ioc);
  boost::system::error_code ec;
  probe.open(peer.protocol(), ec);
  // Connecting a UDP socket sends nothing; it makes the system pick a route and with it the local
  // address, which is read back below. On a machine with several networks, the sender thus gets an
  // address on the side it can reach.
  if (!ec) probe.connect(peer, ec);
  if (ec) return "127.0.0.1";
  return probe.local_endpoint(ec).address().to_string();
}

// The io_context outlives every coroutine it runs, so holding it by reference is safe.
asio::awaitable<void> answer_searches(asio::io_context& ioc, udp::socket socket, std::shared_ptr<Camera> camera,
                                      SsdpConfig config) {
  std::array<char, 4096> buf{};
  for (;;) {
    udp::endpoint peer;
    auto [ec, n] = co_await socket.async_receive_from(asio::buffer(buf), peer, nothrow);
    if (ec == asio::error::operation_aborted) co_return;
    // Other receive errors concern a single datagram at most as far as this loop goes: it drops
    // them and keeps listening.
    if (ec) continue;
    auto st = search_target(std::string_view(buf.data(), n));
    // Searches for other devices or services get silence, not a refusal.
    if (!st || (*st != kSearchTarget && *st != "ssdp:all")) continue;
    // A configured host already includes its port; otherwise the address is worked out for each
    // sender and the HTTP port is appended.
    const std::string host = config.location_host.empty()
                                 ? address_towards(ioc, peer) + ":" + std::to_string(config.http_port)
                                 : config.location_host;
    std::string reply = "HTTP/1.1 200 OK\r\n";
    reply += "CACHE-CONTROL: max-age=1800\r\n";
    reply += "EXT:\r\n";
    reply += "LOCATION: http://" + host + "/upnp/CameraDevDesc.xml\r\n";
    reply += "SERVER: Camera OS/1.0 UPnP/1.0\r\n";
    // Names the camera's service even when the search asked for ssdp:all.
    reply += "ST: " + std::string(kSearchTarget) + "\r\n";
    reply += "USN: " + camera->udn() + "::" + std::string(kSearchTarget) + "\r\n";
    reply += "\r\n";
    // Goes to the address and port the search came from. A failed send shows up in the log line
    // but doesn't end the loop.
    auto [sec, sent] = co_await socket.async_send_to(asio::buffer(reply), peer, nothrow);
    if (config.log)
      std::fprintf(stderr, "camera-sim: answered M-SEARCH from %s:%u%s\n", peer.address().to_string().c_str(), peer.port(),
                   sec ? " (send failed)" : "");
  }
}

}  // namespace

// Failing to bind is returned as an error, while failing to join the group is just reported, since
// searches sent straight to this machine or by broadcast still arrive.
kova::Result<std::uint16_t, std::string> start_ssdp(asio::io_context& ioc, std::shared_ptr<Camera> camera, const SsdpConfig& config) {
  udp::socket socket(ioc);
  boost::system::error_code ec;
  socket.open(udp::v4(), ec);
  // Has to be set before bind to let the port be shared with another SSDP program on this machine
  // that sets it too.
  if (!ec) socket.set_option(udp::socket::reuse_address(true), ec);
  // Bound to every address: a socket bound to one unicast address would not
  // see datagrams sent to the group or to the broadcast address.
  if (!ec) socket.bind(udp::endpoint(asio::ip::address_v4::any(), config.port), ec);
  if (ec) return kova::fail("cannot bind SSDP port " + std::to_string(config.port) + ": " + ec.message());

  const auto group = asio::ip::make_address_v4(kGroup);
  boost::system::error_code jec;
  // A given host selects the interface for the group membership; without one the system chooses
  // it.
  if (!config.host.empty()) {
    const auto iface = asio::ip::make_address(config.host, jec);
    if (!jec && iface.is_v4()) socket.set_option(asio::ip::multicast::join_group(group, iface.to_v4()), jec);
  } else {
    socket.set_option(asio::ip::multicast::join_group(group), jec);
  }
  if (jec) std::fprintf(stderr, "camera-sim: not joining %s (%s); answering unicast and broadcast searches only\n", kGroup,
                        jec.message().c_str());
  // Read before the socket moves into the coroutine; for a configured port of 0 this is the one
  // the system picked.
  const std::uint16_t port = socket.local_endpoint(ec).port();
  asio::co_spawn(ioc, answer_searches(ioc, std::move(socket), std::move(camera), config), asio::detached);
  return port;
}

}  // namespace camsim
