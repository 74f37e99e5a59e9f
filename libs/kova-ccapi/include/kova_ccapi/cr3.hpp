#pragma once
// Reading the head of a CR3 raw file: a plain scan for the first "hvcC" box,
// the "THMB" thumbnail record and the EXIF orientation of the "CMT1" block.

#include <cstdint>
#include <optional>

#include "kova_ccapi/heif.hpp"

namespace kova::ccapi {

// The EXIF orientation (tag 0x0112) of IFD0 in the first "CMT1" block.
std::optional<std::uint16_t> cr3_orientation(ByteSpan head);

// The decoder configuration, thumbnail size and rotation of a CR3 head.
std::optional<HeicHead> read_cr3_head(ByteSpan head);

}  // namespace kova::ccapi
