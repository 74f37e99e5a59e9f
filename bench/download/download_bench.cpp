// kova_bench_download URL...
// Downloads each URL with get_stream / next_chunk into one reused buffer,
// throwing the bytes away, and prints one line per URL:
//   bytes=N seconds=S mib_per_s=X peak_rss_kib=K
// Peak memory is the process's high-water mark, so run one large file per
// process to see what a download of that size costs.

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <fmt/format.h>

#include "kova_ccapi/http.hpp"

namespace {

namespace asio = boost::asio;
using namespace kova::ccapi;

std::uint64_t peak_rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6));
  return 0;
}

struct Outcome {
  std::uint64_t bytes = 0;
  double seconds = 0;
  std::string error;
};

asio::awaitable<Outcome> download(std::string url) {
  Outcome out;
  // The origin is the base URL; the rest is the request path.
  const auto scheme = url.find("://");
  const auto slash = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
  const std::string base = slash == std::string::npos ? url : url.substr(0, slash);
  const std::string path = slash == std::string::npos ? "" : url.substr(slash);
  auto client = default_camera_client(base);
  if (!client) {
    out.error = client.error().display();
    co_return out;
  }
  const auto start = std::chrono::steady_clock::now();
  auto stream = co_await get_stream(*client, path, kova::CancelToken());
  if (!stream) {
    out.error = stream.error().display();
    co_return out;
  }
  kova::ChunkBuffer chunk;
  for (;;) {
    auto more = co_await next_chunk(*stream, chunk);
    if (!more) {
      out.error = more.error().display();
      co_return out;
    }
    if (!*more) break;
    out.bytes += chunk.size();
  }
  out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  co_return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: kova_bench_download URL...\n");
    return 2;
  }
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    asio::io_context ctx;
    Outcome result;
    asio::co_spawn(ctx, download(argv[i]), [&](std::exception_ptr e, Outcome o) {
      result = std::move(o);
      if (e) result.error = "exception";
    });
    ctx.run();
    if (!result.error.empty()) {
      std::fprintf(stderr, "download failed: %s\n", result.error.c_str());
      status = 1;
      continue;
    }
    const double mib_s = result.seconds > 0 ? static_cast<double>(result.bytes) / (1 << 20) / result.seconds : 0;
    std::printf("%s\n", fmt::format("bytes={} seconds={:.4f} mib_per_s={:.1f} peak_rss_kib={}", result.bytes,
                                    result.seconds, mib_s, peak_rss_kib())
                            .c_str());
  }
  return status;
}
