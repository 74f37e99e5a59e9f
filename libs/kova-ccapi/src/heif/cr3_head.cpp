/*
 * Collects from the first bytes of a CR3 file what is needed to wrap a picture as HEIC: the hvcC
 * box, the size from the THMB record and the rotation. It does not walk the box tree but searches
 * for four-byte markers, takes the first match of each and checks the ranges around it before
 * reading.
 */
#include "kova_ccapi/cr3.hpp"

#include <algorithm>

#include "bytes.hpp"

namespace kova::ccapi {

using detail::be16;
using detail::be32;
using detail::find_marker;
using detail::fits;

namespace {

constexpr std::uint16_t kOrientationTag = 0x0112;
constexpr std::uint64_t kMaxIfdEntries = 512;
constexpr std::uint16_t kMaxThumbnailSide = 4096;

// EXIF orientation to counter-clockwise quarter turns.
std::uint8_t rotation_of(std::optional<std::uint16_t> orientation) {
  // Orientation 6 needs a quarter turn clockwise, which is three counter-clockwise. The mirrored
  // values and a missing tag give 0.
  switch (orientation.value_or(0)) {
    case 3: return 2;
    case 6: return 3;
    case 8: return 1;
    default: return 0;
  }
}

}  // namespace

std::optional<std::uint16_t> cr3_orientation(ByteSpan head) {
  const auto c = find_marker(head, "CMT1");
  if (!c) return std::nullopt;
  const std::uint64_t size = head.size();
  const std::uint64_t base = *c + 4;  // the TIFF header: base of every TIFF offset
  // These 12 bytes are the marker and the 8-byte TIFF header, which covers every read up to the
  // IFD offset.
  if (!fits(size, *c, 12)) return std::nullopt;
  // Anything but "II" is read as big-endian.
  const bool little = head[base] == 'I' && head[base + 1] == 'I';
  auto u16 = [&](std::uint64_t p) -> std::uint16_t {
    return little ? static_cast<std::uint16_t>(head[p] | (head[p + 1] << 8)) : be16(head, p);
  };
  const std::uint32_t ifd_offset =
      little ? (std::uint32_t{head[*c + 8]} | (std::uint32_t{head[*c + 9]} << 8) |
                (std::uint32_t{head[*c + 10]} << 16) | (std::uint32_t{head[*c + 11]} << 24))
             : be32(head, *c + 8);
  const std::uint64_t ifd = base + ifd_offset;
  if (!fits(size, ifd, 2)) return std::nullopt;
  const std::uint64_t entries = std::min<std::uint64_t>(u16(ifd), kMaxIfdEntries);
  for (std::uint64_t i = 0; i < entries; ++i) {
    // An entry takes 12 bytes after the 2-byte count. With the marker at 100, base is 104; an IFD
    // offset of 8 puts the IFD at 112, entry 1 at 126 and its value at 134.
    const std::uint64_t entry = ifd + 2 + i * 12;
    if (!fits(size, entry, 2)) break;
    if (u16(entry) != kOrientationTag) continue;
    if (!fits(size, entry + 8, 2)) return std::nullopt;
    return u16(entry + 8);
  }
  return std::nullopt;
}

std::optional<HeicHead> read_cr3_head(ByteSpan head) {
  const std::uint64_t size = head.size();
  if (size < 4) return std::nullopt;

  const auto p = find_marker(head, "hvcC");
  if (!p || *p < 4) return std::nullopt;
  // A box starts with its 32-bit size, 4 bytes before the type that was found.
  const std::uint64_t box = *p - 4;
  const std::uint32_t box_size = be32(head, box);
  if (box_size < 8 || !fits(size, box, box_size)) return std::nullopt;

  // The thumbnail record: after the marker come the version and flags
  // (4 bytes), the 16-bit width and height, then the 32-bit image size.
  const auto t = find_marker(head, "THMB");
  if (!t || *t < 4 || !fits(size, *t, 12)) return std::nullopt;
  const std::uint16_t width = be16(head, *t + 8);
  const std::uint16_t height = be16(head, *t + 10);
  // Upright sizes are refused and square ones pass. As height is at most width, the limit on width
  // bounds both.
  if (height > width || width < 1 || height < 1 || width > kMaxThumbnailSide) return std::nullopt;

  HeicParts parts{std::vector<std::uint8_t>(head.begin() + box, head.begin() + box + box_size), width,
                  height, std::nullopt};
  return HeicHead{std::move(parts), rotation_of(cr3_orientation(head))};
}

}  // namespace kova::ccapi
