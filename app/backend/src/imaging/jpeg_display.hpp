#pragma once
// JPEG pictures for the web view: the frame header is read before anything
// is decoded, and a picture larger than its use allows is scaled down here
// (libjpeg's DCT scaling skips most of the decoding work) or refused; bytes
// whose header cannot be read are refused too.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kova_base/result.hpp"
#include "imaging/heic_display.hpp"

namespace kova::app {

// A JPEG's frame header as libjpeg's decoder reads it.
struct JpegHeader {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // The coefficients a decoding holds at once: all of them for a picture
  // coded in several scans (progressive), none beyond its rows otherwise.
  std::uint64_t coefficient_bytes = 0;
  // Inks (CMYK, or YCCK as Adobe writes it), turned into RGB when decoded here.
  bool inks = false;
};

// The header of the picture as the web view's decoder reads it too: libjpeg
// walks the segments, skipping stray bytes between them as decoders do. An
// error text (libjpeg's complaint) when the bytes hold no picture it would
// decode, or one larger than it decodes at all.
kova::Result<JpegHeader, std::string> read_jpeg_header(std::span<const std::uint8_t> jpeg);

// Whether the bytes may go to the web view as they are for `use` (no
// decoding needed): their header read, and within the bounds.
bool jpeg_fits_display(std::span<const std::uint8_t> jpeg, HeicUse use, int full_long_side = kFullImageLongSide);

// The JPEG the web view gets for `use` (the pixel bounds of heic_display.hpp):
// absent when the picture may be sent as it is, within the bounds.
// Otherwise the picture decoded at a reduced scale (inks turned into RGB) and
// encoded again, keeping its Exif and colour-profile segments: a thumbnail
// past kThumbnailPixelLimit to kThumbnailLongSide on its longer side, a full
// image to `full_long_side`. Bytes whose header cannot be read, a picture past
// kFullImagePixelLimit or whose coefficients need more than one decoding may
// hold, and one that cannot be decoded give an error text: such bytes never
// reach the web view.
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
