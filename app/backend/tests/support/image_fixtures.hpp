#pragma once
// Small image fixtures for the preview tests: a HEIF or JPEG file rewritten
// to claim another picture size, a JPEG made to order, and the size a JPEG
// declares.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "imaging/jpeg_display.hpp"
#include <utility>

namespace kova::test {

// Every "ispe" box of `file` (bytes in any contiguous container) rewritten
// to claim `width` x `height`: a small file that announces a huge picture.
template <class Container>
Container heif_claiming_size(Container file, std::uint32_t width, std::uint32_t height) {
  auto at = [&](std::size_t i) -> auto& { return file[i]; };
  for (std::size_t i = 4; i + 16 <= file.size(); ++i) {
    if (at(i) != 'i' || at(i + 1) != 's' || at(i + 2) != 'p' || at(i + 3) != 'e') continue;
    for (int k = 0; k < 4; ++k) {
      at(i + 8 + k) = static_cast<typename Container::value_type>(width >> (24 - 8 * k));
      at(i + 12 + k) = static_cast<typename Container::value_type>(height >> (24 - 8 * k));
    }
  }
  return file;
}

// Width and height from the first start-of-frame marker of a JPEG.
template <class Container>
std::optional<std::pair<int, int>> jpeg_size(const Container& jpeg) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned>(static_cast<std::uint8_t>(jpeg[i])); };
  std::size_t i = 2;
  while (i + 9 < jpeg.size()) {
    if (byte(i) != 0xFF) return std::nullopt;
    const unsigned marker = byte(i + 1);
    const std::size_t length = (byte(i + 2) << 8) | byte(i + 3);
    if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)
      return std::make_pair(static_cast<int>((byte(i + 7) << 8) | byte(i + 8)),
                            static_cast<int>((byte(i + 5) << 8) | byte(i + 6)));
    i += 2 + length;
  }
  return std::nullopt;
}

// The first start-of-frame segment of `jpeg` rewritten to claim `width` x
// `height`: a small file that announces a huge picture.
template <class Container>
Container jpeg_claiming_size(Container jpeg, std::uint16_t width, std::uint16_t height) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned>(static_cast<std::uint8_t>(jpeg[i])); };
  using V = typename Container::value_type;
  for (std::size_t i = 2; i + 9 < jpeg.size(); i += 2 + ((byte(i + 2) << 8) | byte(i + 3))) {
    const unsigned marker = byte(i + 1);
    if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
      jpeg[i + 5] = static_cast<V>(height >> 8), jpeg[i + 6] = static_cast<V>(height & 0xFF);
      jpeg[i + 7] = static_cast<V>(width >> 8), jpeg[i + 8] = static_cast<V>(width & 0xFF);
      break;
    }
  }
  return jpeg;
}

// A JPEG of `width` x `height` pixels in a left-to-right ramp, with the given
// APPn segments.
inline std::string jpeg_picture(int width, int height, const std::vector<kova::app::JpegMarker>& markers = {}) {
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < 3; ++c) rgb[(static_cast<std::size_t>(y) * width + x) * 3 + c] = static_cast<std::uint8_t>(x * 255 / width);
  std::vector<std::uint8_t> out;
  std::string error;
  kova::app::encode_rgb_jpeg(rgb.data(), width, height, width * 3, markers, out, error);
  return std::string(out.begin(), out.end());
}

}  // namespace kova::test
