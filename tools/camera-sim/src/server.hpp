#pragma once
// The simulated camera's network side: the HTTP server that speaks the
// control API, and the SSDP responder that lets discovery find it.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "kova_base/result.hpp"

namespace boost::asio {
class io_context;
}

namespace camsim {

class Camera;

struct ServerOptions {
  std::filesystem::path card;
  std::string host = "127.0.0.1";
  std::uint16_t port = 0;
  bool ssdp = false;
  std::uint16_t ssdp_port = 1900;
  std::uint64_t latency_ms = 0;
  std::uint64_t rate = 0;  // bytes per second over all connections; 0: unlimited
  std::optional<std::string> faults;
  bool api_v100 = false;
  unsigned threads = 4;
  bool log = false;
};

// Serves until SIGINT or SIGTERM; the exit code of the program.
int run_server(const ServerOptions& options);

struct SsdpConfig {
  std::string host;            // the interface to join the multicast group on
  std::string location_host;   // host:port written into LOCATION; empty: the address that reaches the sender
  std::uint16_t http_port = 0;
  std::uint16_t port = 1900;
  bool log = false;
};

// Binds the SSDP socket and starts answering searches on the io_context;
// the port bound (config.port, or the one the system chose for 0).
kova::Result<std::uint16_t, std::string> start_ssdp(boost::asio::io_context& ioc, std::shared_ptr<Camera> camera,
                                           const SsdpConfig& config);

}  // namespace camsim
