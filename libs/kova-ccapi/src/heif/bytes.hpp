#pragma once
// The one bounded reader of the container readers: a cursor limited to the
// box (or record) it reads, with a sticky failure checked at the end.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>

#include "kova_ccapi/heif.hpp"

namespace kova::ccapi::detail {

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
  // Where the next read starts, counted from the cursor's first byte.
  std::uint64_t position() const noexcept { return pos_; }

  // The `width`-byte big-endian value (width 0 to 8).
  std::uint64_t be(std::uint64_t width) noexcept {
    if (width > 8 || !take(width)) return fail_value();
    std::uint64_t v = 0;
    for (std::uint64_t i = 0; i < width; ++i) v = (v << 8) | data_[pos_ - width + i];
    return v;
  }
  // The `width`-byte little-endian value (width 0 to 8).
  std::uint64_t le(std::uint64_t width) noexcept {
    if (width > 8 || !take(width)) return fail_value();
    std::uint64_t v = 0;
    for (std::uint64_t i = width; i > 0; --i) v = (v << 8) | data_[pos_ - width + i - 1];
    return v;
  }
  std::uint8_t u8() noexcept { return static_cast<std::uint8_t>(be(1)); }
  std::uint16_t u16() noexcept { return static_cast<std::uint16_t>(be(2)); }
  std::uint32_t u32() noexcept { return static_cast<std::uint32_t>(be(4)); }
  FourCC fourcc() noexcept {
    if (!take(4)) return {};
    const auto* p = data_.data() + pos_ - 4;
    return {static_cast<char>(p[0]), static_cast<char>(p[1]), static_cast<char>(p[2]), static_cast<char>(p[3])};
  }
  void skip(std::uint64_t n) noexcept { take(n); }
  // The next read starts at `pos`, counted from the cursor's first byte.
  void seek(std::uint64_t pos) noexcept {
    if (!ok_ || pos > data_.size()) ok_ = false;
    else pos_ = pos;
  }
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
  // Whether the next `n` bytes lie inside the cursor, without overflowing.
  bool take(std::uint64_t n) noexcept {
    if (!ok_ || n > data_.size() - pos_) return ok_ = false;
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
