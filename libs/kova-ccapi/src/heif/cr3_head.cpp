#include "kova_ccapi/cr3.hpp"

#include <algorithm>

#include "bytes.hpp"

namespace kova::ccapi {

using detail::BoxCursor;
using detail::find_marker;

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
  // The TIFF header after the marker: its byte order, its magic number and
  // the offset of the first IFD. Every offset counts from its first byte.
  BoxCursor tiff(head, *c + 4, head.size());
  const bool little = tiff.u16() == 0x4949;  // "II"
  auto u16 = [&] { return little ? static_cast<std::uint16_t>(tiff.le(2)) : tiff.u16(); };
  tiff.skip(2);
  tiff.seek(little ? tiff.le(4) : tiff.u32());
  // Entries of 12 bytes: tag, type and count, then the value (a short
  // value in its first two bytes).
  const std::uint64_t entries = std::min<std::uint64_t>(u16(), kMaxIfdEntries);
  for (std::uint64_t i = 0; i < entries && tiff.ok(); ++i) {
    if (u16() != kOrientationTag) {
      tiff.skip(10);
      continue;
    }
    tiff.skip(6);
    const std::uint16_t orientation = u16();
    if (tiff.ok()) return orientation;
  }
  return std::nullopt;
}

std::optional<HeicHead> read_cr3_head(ByteSpan head) {
  if (head.size() < 4) return std::nullopt;

  // The decoder configuration: the whole box, whose size stands before its
  // marker.
  const auto p = find_marker(head, "hvcC");
  if (!p || *p < 4) return std::nullopt;
  BoxCursor box(head, *p - 4, head.size());
  const std::uint32_t box_size = box.u32();
  box.seek(0);
  const ByteSpan hvcc = box.bytes(box_size);
  if (box_size < 8 || !box.ok()) return std::nullopt;

  // The thumbnail record: after the marker come the version and flags
  // (4 bytes), the 16-bit width and height, then the 32-bit image size.
  const auto t = find_marker(head, "THMB");
  if (!t || *t < 4) return std::nullopt;
  BoxCursor thumb(head, *t + 8, head.size());
  const std::uint16_t width = thumb.u16();
  const std::uint16_t height = thumb.u16();
  if (!thumb.ok()) return std::nullopt;
  if (height > width || width < 1 || height < 1 || width > kMaxThumbnailSide) return std::nullopt;

  HeicParts parts{std::vector<std::uint8_t>(hvcc.begin(), hvcc.end()), width, height, std::nullopt};
  return HeicHead{std::move(parts), rotation_of(cr3_orientation(head))};
}

}  // namespace kova::ccapi
