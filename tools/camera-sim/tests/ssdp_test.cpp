/*
 * Runs the discovery responder on a loopback port and sends it real datagrams, then checks the
 * device description that its answer points to. The responder works on a second thread while the
 * test thread blocks for each answer. Silence is a valid outcome, shown as an empty string once
 * the receive timeout has passed.
 */
#include <chrono>
#include <string>
#include <thread>

#include <sys/socket.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include "card_fixture.hpp"
#include "server.hpp"

namespace camsim::testing {
namespace {

namespace asio = boost::asio;
using udp = asio::ip::udp;

std::string search(const std::string& st) {
  return "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: 2\r\nST: " + st + "\r\n\r\n";
}

// Sends one datagram and returns the first answer, or "" when none comes.
std::string round_trip(std::uint16_t port, const std::string& datagram) {
  asio::io_context io;
  udp::socket s(io, udp::endpoint(udp::v4(), 0));
  // Each search that should stay unanswered costs the full 300 ms; an answer slower than that
  // counts as none.
  timeval tv{0, 300000};
  ::setsockopt(s.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  s.send_to(asio::buffer(datagram), udp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  // Asio's own blocking receive would wait past SO_RCVTIMEO.
  char buf[2048];
  const ssize_t n = ::recv(s.native_handle(), buf, sizeof buf, 0);
  return n <= 0 ? std::string() : std::string(buf, static_cast<std::size_t>(n));
}

TEST(Ssdp, AnswersTheCameraSearchTargetOnly) {
  CardDir d;
  auto cam = d.camera();
  asio::io_context ioc;
  SsdpConfig config;
  config.host = "127.0.0.1";
  config.location_host = "127.0.0.1:4321";
  config.http_port = 4321;
  // Port 0 lets the system choose a free one, and start_ssdp returns the port to send to.
  config.port = 0;
  auto port = start_ssdp(ioc, cam, config);
  ASSERT_TRUE(port.has_value()) << port.error();
  // Started only after the ASSERT above: returning early with an unjoined thread would end the
  // program. For the same reason the checks that follow are EXPECTs.
  std::thread runner([&] { ioc.run(); });

  const std::string target = "urn:schemas-canon-com:service:ICPO-CameraControlAPIService:1";
  const std::string reply = round_trip(*port, search(target));
  // rfind from position 0 can match only at the start, so this tests the prefix.
  EXPECT_EQ(reply.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << reply;
  EXPECT_NE(reply.find("\r\nLOCATION: http://127.0.0.1:4321/upnp/CameraDevDesc.xml\r\n"), std::string::npos) << reply;
  EXPECT_NE(reply.find("\r\nST: " + target + "\r\n"), std::string::npos) << reply;
  EXPECT_NE(reply.find("\r\nUSN: " + cam->udn() + "::" + target + "\r\n"), std::string::npos) << reply;

  // Another target, the same target in other letter case, or not a search at all: no answer.
  EXPECT_EQ(round_trip(*port, search("upnp:rootdevice")), "");
  EXPECT_EQ(round_trip(*port, search("urn:schemas-canon-com:service:icpo-cameracontrolapiservice:1")), "");
  EXPECT_EQ(round_trip(*port, "NOTIFY * HTTP/1.1\r\nST: " + target + "\r\n\r\n"), "");
  // A header name in other letter case is still read.
  EXPECT_NE(round_trip(*port, "M-SEARCH * HTTP/1.1\r\nst:" + target + "\r\n\r\n"), "");

  // Stop comes before join, since join waits for run() to return.
  ioc.stop();
  runner.join();
}

TEST(Ssdp, DescriptionCarriesWhatDiscoveryReads) {
  CardDir d;
  // Written before camera() opens the card, so that these values reach the description.
  d.put(".camera-sim.json", R"({"device": {"productname": "R & D", "serialnumber": "42", "nickname": "<cam>",
                                            "udn": "uuid:abc"}})");
  auto cam = d.camera();
  const std::string xml = cam->description_xml("127.0.0.1:80");
  // The one product name fills both friendlyName and modelName, and its "&" and the nickname's
  // angle brackets must come out escaped.
  for (const char* part : {"<UDN>uuid:abc</UDN>", "<friendlyName>R &amp; D</friendlyName>", "<modelName>R &amp; D</modelName>",
                           "<serialNumber>42</serialNumber>", ">http://127.0.0.1:80/ccapi/</ns:X_accessURL>",
                           ">1</ns:X_onService>", ">&lt;cam&gt;</ns:X_deviceNickname>"})
    EXPECT_NE(xml.find(part), std::string::npos) << part;
}

}  // namespace
}  // namespace camsim::testing
