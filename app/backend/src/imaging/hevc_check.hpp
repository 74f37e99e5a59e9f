#pragma once
// Whether a bare HEVC picture decodes whole. libheif keeps the HEVC decoder's
// reports to itself: a picture cut short, or padded with zeros, decodes to
// noise without an error. The picture is therefore decoded once more with the
// decoder itself, whose reports are read.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kova::app {

// A bare picture as a HEIC image is wrapped from: the whole "hvcC" box
// (header included) and the picture's NAL units, each after a big-endian
// length of the size the box gives.
struct BareHevc {
  std::vector<std::uint8_t> hvcc;
  std::vector<std::uint8_t> picture;
};

// The decoder's complaint when the picture is damaged (cut short, malformed,
// or no picture at all); none when it decodes whole.
std::optional<std::string> hevc_damage(const BareHevc& bare);

}  // namespace kova::app
