#pragma once
// JPEG pictures for the web view: the frame header is read before anything
// is decoded, and a picture larger than its use allows is scaled down here
// (libjpeg's DCT scaling skips most of the decoding work) or refused.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kova_base/result.hpp"
#include "imaging/heic_display.hpp"

namespace kova::app {

struct JpegSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The picture size of the first start-of-frame segment, walking the marker
// segments from the start; absent when the bytes hold no readable frame header.
std::optional<JpegSize> read_jpeg_size(std::span<const std::uint8_t> jpeg);

// Whether the bytes may go to the web view as they are for `use` (no
// decoding needed): within the bounds, or without a readable frame header.
bool jpeg_fits_display(std::span<const std::uint8_t> jpeg, HeicUse use, int full_long_side = kFullImageLongSide);

// The JPEG the web view gets for `use` (the pixel bounds of heic_display.hpp):
// absent when the picture may be sent as it is: within the bounds, or without
// a readable frame header (the web view fails such bytes as it would have).
// Otherwise the picture decoded at a reduced scale and encoded again, keeping
// its Exif and colour-profile segments: a thumbnail past kThumbnailPixelLimit
// to kThumbnailLongSide on its longer side, a full image to `full_long_side`. A picture past kFullImagePixelLimit, or one that cannot be
// decoded, gives an error text.
kova::Result<std::optional<std::vector<std::uint8_t>>, std::string> jpeg_for_display(
    std::span<const std::uint8_t> jpeg, HeicUse use, int full_long_side = kFullImageLongSide);

// Interleaved RGB (`stride` bytes a row) as a JPEG of quality 90, with the
// given marker segments (each an APPn marker code and its payload) written
// after the frame's own; false with the encoder's complaint in `error`.
struct JpegMarker {
  int code = 0;
  std::vector<std::uint8_t> data;
};
bool encode_rgb_jpeg(const std::uint8_t* rgb, int width, int height, int stride, const std::vector<JpegMarker>& markers,
                     std::vector<std::uint8_t>& out, std::string& error);

}  // namespace kova::app
