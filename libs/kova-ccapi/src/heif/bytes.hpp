#pragma once
// Bounds-checked big-endian reads shared by the container readers.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>

#include "kova_ccapi/heif.hpp"

namespace kova::ccapi::detail {

// Whether [pos, pos + n) lies inside [0, size), without overflowing.
constexpr bool fits(std::uint64_t size, std::uint64_t pos, std::uint64_t n) {
  return pos <= size && n <= size - pos;
}

// The `width`-byte big-endian value at `pos` (width 0 to 8), when it fits.
inline std::optional<std::uint64_t> read_be(ByteSpan data, std::uint64_t pos, std::uint64_t width) {
  if (width > 8 || !fits(data.size(), pos, width)) return std::nullopt;
  std::uint64_t v = 0;
  for (std::uint64_t i = 0; i < width; ++i) v = (v << 8) | data[pos + i];
  return v;
}

// Unchecked reads, for positions already checked with fits().
inline std::uint32_t be32(ByteSpan d, std::uint64_t p) {
  return (std::uint32_t{d[p]} << 24) | (std::uint32_t{d[p + 1]} << 16) |
         (std::uint32_t{d[p + 2]} << 8) | std::uint32_t{d[p + 3]};
}

inline std::uint16_t be16(ByteSpan d, std::uint64_t p) {
  return static_cast<std::uint16_t>((d[p] << 8) | d[p + 1]);
}

inline FourCC fourcc_at(ByteSpan d, std::uint64_t p) {
  return {static_cast<char>(d[p]), static_cast<char>(d[p + 1]), static_cast<char>(d[p + 2]),
          static_cast<char>(d[p + 3])};
}

// The first position of a four-byte marker, when there is one.
inline std::optional<std::uint64_t> find_marker(ByteSpan data, std::string_view marker) {
  auto it = std::search(data.begin(), data.end(), marker.begin(), marker.end(),
                        [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); });
  if (it == data.end()) return std::nullopt;
  return static_cast<std::uint64_t>(it - data.begin());
}

}  // namespace kova::ccapi::detail
