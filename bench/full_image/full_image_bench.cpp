// The full preview of a 24-megapixel HIF (6000x4000, a grid of 6 x 4 tiles
// as cameras write them) through the real command router (get_full_image,
// kind main), beside its two parts measured alone in the same run: the
// camera's body fetched by curl, and the HEIC-to-JPEG step of the web view on
// the same bytes. Goal: at most 1.0 s.
// Where the time went (perf): HEVC decoding in libde265 is 77-81 % of the CPU
// time; the body's fetch (20-40 ms), libheif's RGB conversion (6 %) and JPEG
// (1-2 %) are small. One 24 MP picture decodes on one thread only (3.7 s
// here); a grid's tiles decode in parallel, so the gain is one decoding
// thread a core and the frame shrunk to 4096 px on its long side (on
// threads: 0.05 s instead of 0.2 s on one), whose JPEG of 11 MP takes 0.04 s
// and is half the bytes (1.6 MB instead of 3.3 MB). Side by side on this
// machine while busy (load 20-33 on 15 cores): before 1.48-2.70 s, after
// 0.93-1.63 s; the quieter the machine, the nearer the lower figures.
//
// With --jpeg-path and --jpeg-file, a camera's 24-megapixel JPEG main image
// too: a JPEG past 4096 px is scaled down in the backend (DCT scaling, then
// encoded again), which the page would otherwise decode at full size.
//
// Usage: kova_bench_full_image --url URL --path CAMERA_PATH --file LOCAL_COPY
//                         [--jpeg-path CAMERA_PATH --jpeg-file LOCAL_COPY] [--rounds N]

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <vector>

#include <boost/json.hpp>
#include <fmt/format.h>

#include "kova_app/host.hpp"
#include "kova_app/imaging/heic_display.hpp"
#include "kova_app/imaging/jpeg_display.hpp"
#include "kova_app/startup.hpp"
#include "router_bench.hpp"

namespace json = boost::json;
using namespace kova::app;
using namespace kova::bench;

int main(int argc, char** argv) {
  const std::string url = arg(argc, argv, "--url", "");
  const std::string path = arg(argc, argv, "--path", "");
  const std::string file = arg(argc, argv, "--file", "");
  const int rounds = std::max(1, std::atoi(arg(argc, argv, "--rounds", "5").c_str()));
  if (url.empty() || path.empty() || file.empty()) {
    std::fprintf(stderr, "usage: kova_bench_full_image --url URL --path CAMERA_PATH --file LOCAL_COPY [--rounds N]\n");
    return 2;
  }
  auto read_file = [](const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  const std::vector<std::uint8_t> bytes = read_file(file);
  if (bytes.empty()) return std::fprintf(stderr, "kova_bench_full_image: cannot read %s\n", file.c_str()), 1;
  const std::string jpeg_path = arg(argc, argv, "--jpeg-path", "");
  const std::vector<std::uint8_t> jpeg_main = read_file(arg(argc, argv, "--jpeg-file", ""));

  setenv("KOVA_CAMERA_URL", url.c_str(), 1);
  start_headless();  // the log lines of the command are part of its cost
  Host host(std::make_shared<BenchApp>());
  auto found = call(host, "discover_cameras", {});
  if (found.kind != Reply::Kind::Json) return std::fprintf(stderr, "kova_bench_full_image: discovery failed\n"), 1;
  auto connected = call(host, "connect_camera", {{"udn", found.json.at(0).at("udn")}});
  if (connected.kind != Reply::Kind::Json) return std::fprintf(stderr, "kova_bench_full_image: connect failed\n"), 1;

  double command = 1e18, fetch = 1e18, convert = 1e18;
  std::size_t frame_bytes = 0, jpeg_bytes = 0;
  const std::string curl = fmt::format("curl -s -o /dev/null '{}{}?kind=main'", url, path);
  for (int r = 0; r < rounds; ++r) {
    auto start = Clock::now();
    auto reply = call(host, "get_full_image", {{"path", path}, {"kind", "main"}});
    command = std::min(command, ms_since(start));
    if (reply.kind != Reply::Kind::Frame) {
      std::fprintf(stderr, "kova_bench_full_image: get_full_image failed: %s\n", reply.error.message.c_str());
      return 1;
    }
    frame_bytes = reply.frame.size();

    start = Clock::now();
    if (std::system(curl.c_str()) != 0) return std::fprintf(stderr, "kova_bench_full_image: curl failed\n"), 1;
    fetch = std::min(fetch, ms_since(start));

    start = Clock::now();
    auto jpeg = heic_to_jpeg(bytes, HeicUse::FullImage);
    convert = std::min(convert, ms_since(start));
    if (!jpeg) return std::fprintf(stderr, "kova_bench_full_image: %s\n", jpeg.error().c_str()), 1;
    jpeg_bytes = jpeg->size();
  }
  double jpeg_command = 1e18, jpeg_scale = 1e18;
  std::size_t jpeg_frame_bytes = 0;
  for (int r = 0; !jpeg_path.empty() && !jpeg_main.empty() && r < rounds; ++r) {
    auto start = Clock::now();
    auto reply = call(host, "get_full_image", {{"path", jpeg_path}, {"kind", "main"}});
    jpeg_command = std::min(jpeg_command, ms_since(start));
    if (reply.kind != Reply::Kind::Frame) {
      std::fprintf(stderr, "kova_bench_full_image: get_full_image of the JPEG failed: %s\n", reply.error.message.c_str());
      return 1;
    }
    jpeg_frame_bytes = reply.frame.size();
    start = Clock::now();
    auto scaled = jpeg_for_display(jpeg_main, HeicUse::FullImage);
    jpeg_scale = std::min(jpeg_scale, ms_since(start));
    if (!scaled) return std::fprintf(stderr, "kova_bench_full_image: %s\n", scaled.error().c_str()), 1;
  }
  std::printf("full image of %zu bytes, %d rounds, best of each\n", bytes.size(), rounds);
  std::printf("  %-40s %9.1f ms   (goal <= 1000 ms)\n", "get_full_image main", command);
  std::printf("  %-40s %9.1f ms\n", "  the body alone, by curl", fetch);
  std::printf("  %-40s %9.1f ms   JPEG %zu bytes\n", "  the HEIC-to-JPEG step alone", convert, jpeg_bytes);
  std::printf("  frame sent to the web view: %zu bytes\n", frame_bytes);
  if (jpeg_frame_bytes > 0) {
    std::printf("  %-40s %9.1f ms   (JPEG of %zu bytes; goal <= 1000 ms)\n", "get_full_image main, a 24 MP JPEG", jpeg_command,
                jpeg_main.size());
    std::printf("  %-40s %9.1f ms   frame %zu bytes\n", "  the scaling to 4096 px alone", jpeg_scale, jpeg_frame_bytes);
  }
  if (command > 1000 || (jpeg_frame_bytes > 0 && jpeg_command > 1000)) std::printf("  over the goal\n");
  return 0;
}
