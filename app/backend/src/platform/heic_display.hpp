#pragma once
// HEIC images for a web view that cannot decode them: decoded here and
// handed on as JPEG.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "kova_ccapi/result.hpp"

namespace kova::app {

// The primary image of a HEIC file as a JPEG (quality 90), pixels as coded:
// rotation and mirroring boxes are ignored, because the rotation travels
// beside the image. A file that cannot be decoded gives an error text.
kova::Result<std::vector<std::uint8_t>, std::string> heic_to_jpeg(std::span<const std::uint8_t> heic);

}  // namespace kova::app
