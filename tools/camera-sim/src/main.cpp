// camera-sim: a simulated network camera for tests, benchmarks and demos.
// Prints its base URL as the first line of standard output, then serves the
// card folder until SIGINT or SIGTERM.

#include <csignal>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "server.hpp"

namespace {

constexpr const char* kUsage =
    "usage: camera-sim --card DIR [--host 127.0.0.1] [--port 0] [--ssdp] [--ssdp-port 1900]\n"
    "                  [--latency-ms N] [--rate BYTES_PER_S] [--faults FILE] [--api-v100]\n"
    "                  [--threads N] [--log]\n";

template <class T>
bool number(std::string_view s, T& out) {
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

}  // namespace

int main(int argc, char** argv) {
  // File bodies go out with sendfile, which raises SIGPIPE when the client
  // has closed its end (a cancelled download): that must end one reply, not
  // the camera.
  std::signal(SIGPIPE, SIG_IGN);
  camsim::ServerOptions o;
  bool have_card = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    auto value = [&](std::string_view& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    std::string_view v;
    bool ok = true;
    if (a == "--card") {
      ok = value(v);
      o.card = std::string(v);
      have_card = ok;
    } else if (a == "--host") {
      ok = value(v);
      o.host = std::string(v);
    } else if (a == "--port") {
      ok = value(v) && number(v, o.port);
    } else if (a == "--ssdp") {
      o.ssdp = true;
    } else if (a == "--ssdp-port") {
      ok = value(v) && number(v, o.ssdp_port);
    } else if (a == "--latency-ms") {
      ok = value(v) && number(v, o.latency_ms);
    } else if (a == "--rate") {
      ok = value(v) && number(v, o.rate);
    } else if (a == "--faults") {
      ok = value(v);
      o.faults = std::string(v);
    } else if (a == "--api-v100") {
      o.api_v100 = true;
    } else if (a == "--threads") {
      ok = value(v) && number(v, o.threads) && o.threads > 0;
    } else if (a == "--log") {
      o.log = true;
    } else if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else {
      std::fprintf(stderr, "camera-sim: unknown argument %s\n%s", argv[i], kUsage);
      return 2;
    }
    if (!ok) {
      std::fprintf(stderr, "camera-sim: %.*s needs a valid value\n%s", static_cast<int>(a.size()), a.data(), kUsage);
      return 2;
    }
  }
  if (!have_card) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  return camsim::run_server(o);
}
