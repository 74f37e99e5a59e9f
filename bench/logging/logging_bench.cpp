// Prints the cost in nanoseconds per event of the logging pipeline's paths:
// an event the filter drops, a redacted line, and an event written in full
// (to a sink without file or standard error).

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "kova_log/log_format.hpp"
#include "kova_log/log_sink.hpp"
#include "kova_log/logging.hpp"

namespace {

// Results are added to this volatile so that the compiler cannot drop loops whose results nothing
// else uses.
volatile std::size_t g_sink_bytes = 0;

// The body gets the count and runs the loop itself, so the call and the two clock readings are
// paid once per measurement, not once per event.
template <class F>
void measure(const char* what, long iterations, F&& body) {
  // The added 1 keeps the warm-up from being empty: 50 iterations warm up with 1, 2'000'000 with
  // 20'001.
  body(iterations / 100 + 1);  // warm-up
  auto start = std::chrono::steady_clock::now();
  body(iterations);
  auto ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  std::printf("%-52s %10.1f ns/event  (%ld events)\n", what, ns / static_cast<double>(iterations), iterations);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kova::log;
  const long n = argc > 1 ? std::atol(argv[1]) : 2'000'000;
  ::setenv("KOVA_LOG", "info", 1);
  init(std::make_shared<LogSink>(-1));

  // Ten times the count, because a dropped event costs so little that a short run would drown in
  // clock noise.
  measure("filtered out: KOVA_DEBUG under \"info\"", n * 10, [](long k) {
    for (long i = 0; i < k; ++i) KOVA_DEBUG(kHttp, "长轮询结束", {"elapsed_ms", i}, {"path", "/ccapi/x"});
  });

  // Parsed once outside the measured loop, so the figure covers the lookup alone.
  const Filter targeted = Filter::parse("kova_ccapi=debug,kova_ccapi::http=trace,warn");
  measure("filtered out by target: Filter::enabled, 3 directives", n * 10, [&](long k) {
    // Counted in a local and added to the volatile once per call; a volatile access in each
    // iteration would weigh on so short an operation.
    std::size_t passed = 0;
    for (long i = 0; i < k; ++i) passed += targeted.enabled(Level::Info, "kova_app_lib::commands");
    g_sink_bytes = g_sink_bytes + passed;
  });

  const std::string line =
      "2025-01-02T03:04:05.123456Z  INFO kova_app_lib::commands: 下载完成 "
      "path=\"/ccapi/ver110/contents/sd/100CANON/IMG_0001.JPG\" bytes=8123456 verified=true "
      "url=\"http://192.168.1.2:8080/ccapi/ver110/contents/sd/100CANON/IMG_0001.JPG\"";
  measure("redacted line (2 sensitive words, 190 bytes)", n, [&](long k) {
    for (long i = 0; i < k; ++i) g_sink_bytes = g_sink_bytes + redact_line(line).size();
  });
  // The counterpart to the line above: with nothing to replace, mainly the cost of searching
  // remains.
  const std::string plain = "2025-01-02T03:04:05.123456Z  INFO kova_app_lib: 应用启动 version=\"0.1.0\" os=\"linux\"";
  measure("redacted line (nothing sensitive)", n, [&](long k) {
    for (long i = 0; i < k; ++i) g_sink_bytes = g_sink_bytes + redact_line(plain).size();
  });

  measure("written event: format, redact, sink, ring", n, [](long k) {
    for (long i = 0; i < k; ++i)
      KOVA_INFO(kCommands, "下载完成", {"path", "/ccapi/ver110/contents/sd/100CANON/IMG_0001.JPG"},
                {"bytes", 8123456}, {"verified", true});
  });
  return 0;
}
