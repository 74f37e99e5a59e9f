#pragma once
// Shrinking an interleaved RGB picture for display: each output pixel is the
// average of the source area it covers (a box filter with fractional edges),
// which keeps fine detail from aliasing at any ratio.

#include <cstdint>
#include <vector>

namespace kova::app {

// The size that fits `width` x `height` within `long_side` on its longer
// side, keeping the aspect ratio; the size itself when it fits already (a
// picture is never enlarged).
struct Size {
  int width = 0;
  int height = 0;
};
Size fit_within(int width, int height, int long_side);

// Threads for one picture's decoding and shrinking: the machine's, at most 16.
int picture_threads();

// `rgb` (`stride` bytes a row) shrunk to `to` (no larger than the source);
// rows packed, 3 bytes a pixel. Bands of rows run on up to `threads` threads.
std::vector<std::uint8_t> shrink_rgb(const std::uint8_t* rgb, int width, int height, int stride, Size to,
                                     int threads = 1);

}  // namespace kova::app
