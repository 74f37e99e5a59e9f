#include "imaging/rgb_scale.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <thread>

namespace kova::app {

Size fit_within(int width, int height, int long_side) {
  const int longer = std::max(width, height);
  if (longer <= long_side || longer <= 0) return {width, height};
  const double f = static_cast<double>(long_side) / longer;
  auto scaled = [&](int v) { return std::max(1, static_cast<int>(std::lround(v * f))); };
  return width >= height ? Size{long_side, scaled(height)} : Size{scaled(width), long_side};
}

int picture_threads() {
  const unsigned n = std::thread::hardware_concurrency();
  return static_cast<int>(std::clamp(n, 1u, 16u));
}

namespace {

// The source pixels an output pixel covers along one axis, with the weight
// of each (16.16 fixed point, summing to one).
struct Span {
  int first = 0;
  std::vector<std::uint32_t> weights;
};

std::vector<Span> spans(int from, int to) {
  std::vector<Span> out(static_cast<std::size_t>(to));
  const double step = static_cast<double>(from) / to;
  for (int i = 0; i < to; ++i) {
    const double a = i * step, b = std::min<double>(from, (i + 1) * step);
    Span s;
    s.first = static_cast<int>(a);
    const int last = std::min(from - 1, static_cast<int>(std::ceil(b)) - 1);
    std::uint32_t given = 0;
    for (int k = s.first; k <= last; ++k) {
      const double cover = std::min<double>(b, k + 1) - std::max<double>(a, k);
      const auto w = static_cast<std::uint32_t>(std::lround(cover / step * 65536.0));
      s.weights.push_back(w);
      given += w;
    }
    // Rounding leftovers go to the largest share, so a flat area stays flat.
    auto big = std::max_element(s.weights.begin(), s.weights.end());
    *big += 65536 - given;
    out[static_cast<std::size_t>(i)] = std::move(s);
  }
  return out;
}

}  // namespace

namespace {

// Output rows [y0, y1): the source rows each covers are first shrunk across
// into `across` (16.16 sums), then added down.
void shrink_rows(const std::uint8_t* rgb, int stride, Size to, const std::vector<Span>& xs, const std::vector<Span>& ys,
                 int y0, int y1, std::uint8_t* out) {
  std::vector<std::uint32_t> across(static_cast<std::size_t>(to.width) * 3);
  std::vector<std::uint64_t> down(static_cast<std::size_t>(to.width) * 3);
  for (int y = y0; y < y1; ++y) {
    std::fill(down.begin(), down.end(), 0);
    const Span& sy = ys[static_cast<std::size_t>(y)];
    for (std::size_t r = 0; r < sy.weights.size(); ++r) {
      const std::uint8_t* row = rgb + static_cast<std::size_t>(sy.first + static_cast<int>(r)) * stride;
      for (int x = 0; x < to.width; ++x) {
        const Span& sx = xs[static_cast<std::size_t>(x)];
        std::uint32_t c0 = 0, c1 = 0, c2 = 0;
        const std::uint8_t* p = row + static_cast<std::size_t>(sx.first) * 3;
        for (std::uint32_t w : sx.weights) {
          c0 += w * p[0], c1 += w * p[1], c2 += w * p[2];
          p += 3;
        }
        across[x * 3] = c0, across[x * 3 + 1] = c1, across[x * 3 + 2] = c2;
      }
      const std::uint64_t wy = sy.weights[r];
      for (std::size_t i = 0; i < across.size(); ++i) down[i] += wy * across[i];
    }
    std::uint8_t* dst = out + static_cast<std::size_t>(y) * to.width * 3;
    for (std::size_t i = 0; i < down.size(); ++i)
      dst[i] = static_cast<std::uint8_t>(std::min<std::uint64_t>(255, (down[i] + (1ull << 31)) >> 32));
  }
}

}  // namespace

std::vector<std::uint8_t> shrink_rgb(const std::uint8_t* rgb, int width, int height, int stride, Size to, int threads) {
  const auto xs = spans(width, to.width);
  const auto ys = spans(height, to.height);
  std::vector<std::uint8_t> out(static_cast<std::size_t>(to.width) * to.height * 3);
  // Bands of output rows on threads of their own: a 24 MP picture takes a
  // fifth of a second on one.
  const int bands = std::clamp(threads, 1, std::max(1, to.height / 64));
  std::vector<std::jthread> workers;
  for (int b = 1; b < bands; ++b) {
    workers.emplace_back(shrink_rows, rgb, stride, to, std::cref(xs), std::cref(ys), to.height * b / bands,
                         to.height * (b + 1) / bands, out.data());
  }
  shrink_rows(rgb, stride, to, xs, ys, 0, to.height / bands, out.data());
  workers.clear();  // joins
  return out;
}

}  // namespace kova::app
