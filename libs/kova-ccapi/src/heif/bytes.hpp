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

// Reads one box (or record) front to back, never past its own end. A read
// that does not fit sets a sticky failure and gives 0, as does every read
// after it, so a reader takes all its fields and checks ok() once at the end.
class BoxCursor {
 public:
  // The payload of `box`, cut short where the data ends.
  BoxCursor(ByteSpan data, const BmffBox& box) : data_(within(data, box.payload_offset(), box.end())) {}
  // The bytes [begin, end) of `data`, cut short where the data ends.
  BoxCursor(ByteSpan data, std::uint64_t begin, std::uint64_t end) : data_(within(data, begin, end)) {}

  bool ok() const noexcept { return ok_; }
  std::uint64_t left() const noexcept { return ok_ ? data_.size() - pos_ : 0; }

  // The `width`-byte big-endian value (width 0 to 8).
  std::uint64_t be(std::uint64_t width) noexcept {
    if (!take(width) || width > 8) return fail_value();
    std::uint64_t v = 0;
    for (std::uint64_t i = 0; i < width; ++i) v = (v << 8) | data_[pos_ - width + i];
    return v;
  }
  std::uint8_t u8() noexcept { return static_cast<std::uint8_t>(be(1)); }
  std::uint16_t u16() noexcept { return static_cast<std::uint16_t>(be(2)); }
  std::uint32_t u32() noexcept { return static_cast<std::uint32_t>(be(4)); }
  FourCC fourcc() noexcept {
    if (!take(4)) return {};
    return fourcc_at(data_, pos_ - 4);
  }
  void skip(std::uint64_t n) noexcept { take(n); }
  // The next `n` bytes, or an empty span (and the failure) when they do not fit.
  ByteSpan bytes(std::uint64_t n) noexcept {
    if (!take(n)) return {};
    return data_.subspan(pos_ - n, n);
  }

 private:
  static ByteSpan within(ByteSpan data, std::uint64_t begin, std::uint64_t end) {
    if (begin >= data.size() || end <= begin) return {};
    return data.subspan(begin, std::min<std::uint64_t>(end, data.size()) - begin);
  }
  bool take(std::uint64_t n) noexcept {
    if (!ok_ || !fits(data_.size(), pos_, n)) return ok_ = false;
    pos_ += n;
    return true;
  }
  std::uint64_t fail_value() noexcept {
    ok_ = false;
    return 0;
  }

  ByteSpan data_;
  std::uint64_t pos_ = 0;
  bool ok_ = true;
};

// The first position of a four-byte marker, when there is one.
inline std::optional<std::uint64_t> find_marker(ByteSpan data, std::string_view marker) {
  auto it = std::search(data.begin(), data.end(), marker.begin(), marker.end(),
                        [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); });
  if (it == data.end()) return std::nullopt;
  return static_cast<std::uint64_t>(it - data.begin());
}

}  // namespace kova::ccapi::detail
