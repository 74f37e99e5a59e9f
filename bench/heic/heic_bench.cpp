// heic_to_jpeg on 160x120 camera thumbnails (8- and 10-bit) wrapped by
// build_heic, followed, as the thumbnail command does, by the HEVC decoder's
// check of the bare picture; and heic_to_jpeg on the built-in sample. Goal:
// under 5 ms per thumbnail.
// Usage: kova_bench_heic [iterations]   (the test data is found through
// KOVA_SOURCE_DIR, from the environment or from the build)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "kova_app/imaging/heic_display.hpp"
#include "kova_app/imaging/hevc_check.hpp"
#include "kova_ccapi/heic_builder.hpp"
#include "kova_ccapi/heif.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A file that cannot be opened yields an empty vector, not an error, so a caller has to notice it
// from the bytes.
Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Item {
  std::string name;
  Bytes heic;
  std::optional<kova::app::BareHevc> bare;  // a camera's thumbnail: checked too
};

// The thumbnail command's decoding step: the JPEG, or none when the picture
// is refused.
std::optional<Bytes> decode(const Item& item) {
  auto jpeg = kova::app::heic_to_jpeg(item.heic);
  if (!jpeg || (item.bare && kova::app::hevc_damage(*item.bare))) return std::nullopt;
  return std::move(jpeg).value();
}

// The camera file's thumbnail, wrapped as the thumbnail command does.
bool wrap_thumbnail(const std::string& data, const std::string& name, std::vector<Item>& items) {
  const Bytes file = read_file(data + name + ".hif");
  const Bytes picture = read_file(data + name + ".thumb.hevc");
  const auto head = kova::ccapi::read_heif_head(file, picture.size());
  if (!head) return false;
  auto heic = kova::ccapi::build_heic(head->parts, picture);
  if (!heic) return false;
  items.push_back({"thumbnail 160x120 " + name.substr(name.find('-') + 1), std::move(*heic),
                   kova::app::BareHevc{head->parts.hvcc, picture}});
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int iterations = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
  const char* env = std::getenv("KOVA_SOURCE_DIR");
  const std::string data = std::string(env && *env ? env : KOVA_SOURCE_DIR) + "/libs/kova-ccapi/tests/data/";

  std::vector<Item> items;
  for (const char* name : {"camera-8bit", "camera-10bit"}) {
    if (!wrap_thumbnail(data, name, items)) {
      std::fprintf(stderr, "kova_bench_heic: cannot read the test file %s\n", name);
      return 1;
    }
  }
  const auto sample = kova::ccapi::builtin_heic_sample();
  items.push_back({"built-in sample " + std::to_string(sample.parts.width) + "x" + std::to_string(sample.parts.height),
                   *kova::ccapi::build_heic(sample.parts, sample.picture), std::nullopt});

  std::printf("heic_to_jpeg (and the check of a thumbnail), %d runs per item (goal: under 5 ms per thumbnail)\n",
              iterations);
  for (const Item& item : items) {
    if (!decode(item)) {
      std::fprintf(stderr, "kova_bench_heic: %s does not decode\n", item.name.c_str());
      return 1;
    }
    std::vector<double> ms;
    ms.reserve(static_cast<std::size_t>(iterations));
    std::size_t jpeg_bytes = 0;
    for (int i = 0; i < iterations; ++i) {
      const auto start = std::chrono::steady_clock::now();
      const auto jpeg = decode(item);
      const auto stop = std::chrono::steady_clock::now();
      jpeg_bytes = jpeg ? jpeg->size() : 0;
      ms.push_back(std::chrono::duration<double, std::milli>(stop - start).count());
    }
    std::sort(ms.begin(), ms.end());
    std::printf("  %-26s median %6.3f ms  p95 %6.3f ms  best %6.3f ms  (%zu-byte HEIC -> %zu-byte JPEG)\n",
                item.name.c_str(), ms[ms.size() / 2], ms[ms.size() * 95 / 100], ms.front(), item.heic.size(),
                jpeg_bytes);
  }
  return 0;
}
