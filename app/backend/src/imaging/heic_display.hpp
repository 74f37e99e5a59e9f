#pragma once
// HEIC images for a web view that cannot decode them: decoded here and
// handed on as JPEG.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "kova_base/result.hpp"

namespace kova::app {

// What a HEIC image is decoded for.
enum class HeicUse {
  // A grid thumbnail: pixels as coded (rotation and mirroring ignored),
  // because its rotation travels beside the image.
  Thumbnail,
  // A full-size preview: drawn with the file's own transformations (irot,
  // imir, clap) applied, as a web view that decodes HEIF itself would.
  FullImage,
};

// The most pixels (coded width × height) decoded for each use. A small file
// can claim a huge picture; decoding it would take gigabytes and seconds, so
// such a picture is refused before any decoding starts.
inline constexpr std::uint64_t kThumbnailPixelLimit = 4'000'000;
// The longest side of a JPEG thumbnail past kThumbnailPixelLimit once it is
// scaled down here: ample for a grid tile, and a screenful of them stays a
// few megabytes a tile in the web view.
inline constexpr int kThumbnailLongSide = 1024;
inline constexpr std::uint64_t kFullImagePixelLimit = 100'000'000;
// The longest side of a full image as sent to the web view: larger pictures
// are shrunk to it (more than a window shows), smaller ones sent as they are.
inline constexpr int kFullImageLongSide = 4096;

// The primary image of a HEIC file as a JPEG (quality 90), decoded for `use`
// (a full image no larger than kFullImageLongSide on its longer side).
// A file that cannot be decoded, or whose picture is larger than the use
// allows, gives an error text.
kova::Result<std::vector<std::uint8_t>, std::string> heic_to_jpeg(std::span<const std::uint8_t> heic,
                                                                  HeicUse use = HeicUse::Thumbnail,
                                                                  int full_long_side = kFullImageLongSide);

}  // namespace kova::app
