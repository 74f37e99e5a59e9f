// Browsing through the real command router against a camera, beside the same
// camera requests made by curl in one run:
//   - a folder listed page by page (list_contents_page) and whole (list_contents);
//   - JPEG thumbnails (get_thumbnail, rotations already cached as the front
//     end has them after load_content_info);
//   - the HEIC-to-JPEG step of every HEVC thumbnail of a folder, per item.
// Goal: within 1.10 of curl for the listing and the JPEG thumbnails; under
// 5 ms per 160x120 HEIC thumbnail.
// Where the time went (perf): with eight runtime threads a JPEG thumbnail made
// about 15 context switches (futex wake-ups handing each completion to another
// thread), twice curl's time; logging, JSON and the frame copy were each under
// 3 %. One runtime thread brought it to 0.8-1.0 x curl.
// Then each request still woke the pool's idle reaper and asked the socket
// for its address when it went back; without both, 1.07-1.16 x curl here (a
// machine whose figures swing by a tenth from run to run).
//
// Usage: kova_bench_browsing --url URL --dir CAMERA_DIR --thumbs N [--heif-dir CAMERA_DIR] [--rounds N]

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json.hpp>
#include <fmt/format.h>

#include "kova_app/commands/dto.hpp"
#include "kova_app/commands/images.hpp"
#include "kova_app/host.hpp"
#include "kova_app/imaging/heic_display.hpp"
#include "kova_app/session.hpp"
#include "kova_app/startup.hpp"
#include "router_bench.hpp"

namespace json = boost::json;
using namespace kova::app;
using namespace kova::bench;

namespace {

// One curl run fetching every URL in turn over one connection; milliseconds.
double curl_run(const std::vector<std::string>& urls) {
  char name[] = "/tmp/bench-browsing-XXXXXX";
  const int fd = mkstemp(name);
  if (fd < 0) return -1;
  close(fd);
  {
    std::ofstream cfg(name);
    for (const auto& u : urls) cfg << "url = \"" << u << "\"\noutput = \"/dev/null\"\n";
  }
  const auto start = Clock::now();
  const int rc = std::system(fmt::format("curl -s -K {}", name).c_str());
  const double ms = ms_since(start);
  std::remove(name);
  return rc == 0 ? ms : -1;
}

void report(const char* what, double router, double curl) {
  std::printf("  %-46s router %9.1f ms   curl %9.1f ms   ratio %.2f (goal <= 1.10)\n", what, router, curl,
              curl > 0 ? router / curl : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string url = arg(argc, argv, "--url", "");
  const std::string dir = arg(argc, argv, "--dir", "");
  const std::string heif_dir = arg(argc, argv, "--heif-dir", "");
  const std::size_t thumbs = std::stoul(arg(argc, argv, "--thumbs", "500"));
  const int rounds = std::max(1, std::atoi(arg(argc, argv, "--rounds", "3").c_str()));
  if (url.empty() || dir.empty()) {
    std::fprintf(stderr, "usage: kova_bench_browsing --url URL --dir CAMERA_DIR --thumbs N [--heif-dir DIR] [--rounds N]\n");
    return 2;
  }
  setenv("KOVA_CAMERA_URL", url.c_str(), 1);
  start_headless();  // the log lines of the commands are part of their cost
  Host host(std::make_shared<BenchApp>());

  auto found = call(host, "discover_cameras", {});
  if (found.kind != Reply::Kind::Json) return std::fprintf(stderr, "kova_bench_browsing: discovery failed\n"), 1;
  auto connected = call(host, "connect_camera", {{"udn", found.json.at(0).at("udn")}});
  if (connected.kind != Reply::Kind::Json) return std::fprintf(stderr, "kova_bench_browsing: connect failed\n"), 1;

  auto number = call(host, "contents_number", {{"directory", dir}});
  if (number.kind != Reply::Kind::Json) return std::fprintf(stderr, "kova_bench_browsing: contents_number failed\n"), 1;
  const auto pages = number.json.at("pageNumber").to_number<std::uint64_t>();
  const auto entries = number.json.at("contentsNumber").to_number<std::uint64_t>();
  std::printf("folder %s: %llu entries in %llu pages; %d rounds, best of each\n", dir.c_str(),
              static_cast<unsigned long long>(entries), static_cast<unsigned long long>(pages), rounds);

  // ---- listing --------------------------------------------------------------
  std::vector<std::string> page_urls;
  for (std::uint64_t p = 1; p <= pages; ++p) page_urls.push_back(fmt::format("{}{}?kind=list&page={}", url, dir, p));
  std::vector<std::string> whole_urls = page_urls;
  if (entries % 100 == 0) whole_urls.push_back(fmt::format("{}{}?kind=list&page={}", url, dir, pages + 1));

  std::vector<std::string> paths;
  double by_page = 1e18, by_page_curl = 1e18, whole = 1e18, whole_curl = 1e18;
  curl_run(page_urls);  // warm the camera's caches
  for (int r = 0; r < rounds; ++r) {
    auto start = Clock::now();
    std::size_t listed = 0;
    for (std::uint64_t p = 1; p <= pages; ++p) {
      auto reply = call(host, "list_contents_page", {{"directory", dir}, {"page", p}});
      if (reply.kind != Reply::Kind::Json) return std::fprintf(stderr, "kova_bench_browsing: page %llu failed\n",
                                                               static_cast<unsigned long long>(p)), 1;
      listed += reply.json.as_array().size();
    }
    by_page = std::min(by_page, ms_since(start));
    if (listed != entries) std::fprintf(stderr, "kova_bench_browsing: listed %zu of %llu\n", listed,
                                        static_cast<unsigned long long>(entries));
    by_page_curl = std::min(by_page_curl, curl_run(page_urls));

    start = Clock::now();
    auto all = call(host, "list_contents", {{"directory", dir}});
    whole = std::min(whole, ms_since(start));
    if (all.kind != Reply::Kind::Json) return std::fprintf(stderr, "kova_bench_browsing: list_contents failed\n"), 1;
    whole_curl = std::min(whole_curl, curl_run(whole_urls));
    if (paths.empty())
      for (const auto& e : all.json.as_array()) paths.emplace_back(e.at("path").as_string());
  }
  std::printf("listing\n");
  report(fmt::format("{} pages (list_contents_page each)", pages).c_str(), by_page, by_page_curl);
  report(fmt::format("whole folder (list_contents, {} requests)", whole_urls.size()).c_str(), whole, whole_curl);

  // ---- JPEG thumbnails ---------------------------------------------------------
  paths.resize(std::min(paths.size(), thumbs));
  for (std::size_t i = 0; i < paths.size(); i += 100) {
    json::array batch;
    for (std::size_t j = i; j < std::min(paths.size(), i + 100); ++j) batch.emplace_back(paths[j]);
    call(host, "load_content_info", {{"paths", std::move(batch)}});
  }
  std::vector<std::string> thumb_urls;
  for (const auto& p : paths) thumb_urls.push_back(url + p + "?kind=thumbnail");
  double thumb = 1e18, thumb_curl = 1e18;
  std::size_t frame_bytes = 0;
  curl_run(thumb_urls);
  for (int r = 0; r < rounds; ++r) {
    const auto start = Clock::now();
    frame_bytes = 0;
    for (const auto& p : paths) {
      auto reply = call(host, "get_thumbnail", {{"path", p}});
      if (reply.kind != Reply::Kind::Frame) return std::fprintf(stderr, "kova_bench_browsing: thumbnail failed\n"), 1;
      frame_bytes += reply.frame.size();
    }
    thumb = std::min(thumb, ms_since(start));
    thumb_curl = std::min(thumb_curl, curl_run(thumb_urls));
  }
  std::printf("thumbnails (%zu frames, %zu bytes)\n", paths.size(), frame_bytes);
  report(fmt::format("{} JPEG thumbnails (get_thumbnail each)", paths.size()).c_str(), thumb, thumb_curl);

  // ---- HEIC to JPEG, per item -------------------------------------------------------
  if (!heif_dir.empty()) {
    auto listing = call(host, "list_contents", {{"directory", heif_dir}});
    auto sc = session_client(*host.state());
    if (listing.kind == Reply::Kind::Json && sc) {
      std::printf("HEIC thumbnails to JPEG (goal: under 5 ms each)\n");
      for (const auto& e : listing.json.as_array()) {
        const std::string p(e.at("path").as_string());
        auto attempt = [client = sc->client, p]() -> boost::asio::awaitable<std::optional<Thumbnail>> {
          auto r = co_await thumbnail_attempt(client, p, std::nullopt);
          if (!r) co_return std::nullopt;
          co_return std::move(r).value();
        };
        auto t = boost::asio::co_spawn(host.runtime().executor(), attempt, boost::asio::use_future).get();
        if (!t || t->kind != Thumbnail::Kind::Heic || !heic_to_jpeg(t->bytes)) continue;
        std::vector<double> ms;
        std::size_t jpeg = 0;
        for (int i = 0; i < 50; ++i) {
          const auto start = Clock::now();
          auto j = heic_to_jpeg(t->bytes);
          ms.push_back(ms_since(start));
          jpeg = j ? j->size() : 0;
        }
        std::sort(ms.begin(), ms.end());
        std::printf("  %-34s median %6.3f ms  p95 %6.3f ms  (%zu-byte HEIC -> %zu-byte JPEG)\n",
                    p.substr(p.rfind('/') + 1).c_str(), ms[ms.size() / 2], ms[ms.size() * 95 / 100], t->bytes.size(),
                    jpeg);
      }
    }
  }
  return 0;
}
