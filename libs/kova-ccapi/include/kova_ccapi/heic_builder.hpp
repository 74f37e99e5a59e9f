#pragma once
// Wrapping one bare HEVC picture into a minimal still-image HEIC file: one
// "hvc1" item, the primary one, with its decoder configuration, size and
// (when known) nclx colour. The picture bytes are copied unchanged; the
// rotation is not written (it travels beside the image).

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "kova_ccapi/heif.hpp"

namespace kova::ccapi {

// The complete file, or none when the input is refused: an empty picture, one
// too long for a 32-bit "mdat" box, a width or height of 0, or hvcC bytes
// fewer than 8.
std::optional<std::vector<std::uint8_t>> build_heic(const HeicParts& parts, ByteSpan picture);

// A full box with flags 0: size, type, version, three zero flag bytes, payload.
std::vector<std::uint8_t> write_full_box(FourCC type, std::uint8_t version, ByteSpan payload);

// A small real HEVC picture kept in the program, for checking that HEIC
// images can be made here.
struct BuiltinHeicSample {
  HeicParts parts;
  ByteSpan picture;
};

BuiltinHeicSample builtin_heic_sample();

}  // namespace kova::ccapi
