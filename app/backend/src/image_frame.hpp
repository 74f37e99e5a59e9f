#pragma once
// The binary reply of the image commands: a 32-bit big-endian header length,
// a compact JSON header {"mime","rotation"} and the image bytes unchanged.

#include <cstdint>
#include <string_view>
#include <vector>

namespace kova::app {

using FrameBytes = std::vector<std::uint8_t>;

// `rotation` is written modulo 4 (counter-clockwise quarter turns).
FrameBytes encode_image_frame(std::string_view mime, unsigned rotation, std::vector<std::uint8_t> image);

}  // namespace kova::app
