/*
 * Walks the size-and-type boxes of a HEIF container and decodes the few records needed to find a
 * picture's properties. parse_boxes lists the boxes of one level, and find_ipma picks from that
 * list the box that item_property_indices then reads. Reads go through a BoxCursor, so data that
 * stops short shows up as a failed cursor and not as a read past the end.
 */
#include "kova_ccapi/heif.hpp"

#include <algorithm>

#include "bytes.hpp"

namespace kova::ccapi {

using detail::BoxCursor;

// Offsets in the result count from the start of `data`, not from `start`, so a box can be passed
// on to a nested walk. A box that is cut off or malformed ends the walk and is left out; those
// before it are kept.
std::vector<BmffBox> parse_boxes(ByteSpan data, std::uint64_t start, std::uint64_t end) {
  std::vector<BmffBox> boxes;
  BoxCursor c(data, start, end);
  while (c.left() >= 8) {
    const std::uint64_t p = start + c.position();
    const std::uint32_t small = c.u32();
    const FourCC type = c.fourcc();
    std::uint64_t size = small;
    std::uint64_t header = 8;
    // Size 1 means a 64-bit size follows the type. It must cover the 16 header bytes, or the
    // subtraction in the skip below would wrap.
    if (small == 1) {
      size = c.be(8);
      if (!c.ok() || size < 16) break;
      header = 16;
    } else if (small == 0) {
      // Runs to the end of the caller's range, even when the data stops
      // sooner; the skip below then ends the walk.
      size = end - p;
      if (size < 8) break;
    } else if (small < 8) {
      break;
    }
    c.skip(size - header);
    if (!c.ok()) break;
    boxes.push_back({p, size, header, type});
  }
  return boxes;
}

std::optional<BmffBox> find_ipma(ByteSpan data, std::uint64_t start, std::uint64_t end) {
  for (const BmffBox& b : parse_boxes(data, start, end)) {
    if (b.type == fourcc("ipma")) return b;
  }
  return std::nullopt;
}

std::optional<std::vector<std::uint16_t>> item_property_indices(ByteSpan data, const BmffBox& ipma,
                                                                std::uint32_t item_id) {
  if (ipma.header_length > UINT64_MAX - ipma.offset) return std::nullopt;
  // The entries are read no further than the box reaches.
  const std::uint64_t end = ipma.size > UINT64_MAX - ipma.offset ? UINT64_MAX : ipma.end();
  detail::BoxCursor c(data, ipma.payload_offset(), end);
  const std::uint8_t version = c.u8();
  c.skip(2);
  const bool wide = (c.u8() & 1) != 0;
  const std::uint32_t entries = c.u32();
  if (!c.ok() || entries == 0) return std::nullopt;
  const std::uint64_t id_width = version == 0 ? 2 : 4;
  const std::uint64_t index_width = wide ? 2 : 1;

  // Entries vary in length, so those of other items must be read through to reach the next: with
  // 2-byte ids and wide indices, three associations take 2 + 1 + 6 = 9 bytes. The cursor's failure
  // also stops an inflated entry count.
  for (std::uint32_t e = 0; e < entries; ++e) {
    const std::uint64_t id = c.be(id_width);
    const std::uint8_t count = c.u8();
    const ByteSpan associations = c.bytes(count * index_width);
    if (!c.ok()) return std::nullopt;
    if (id != item_id) continue;
    std::vector<std::uint16_t> indices;
    indices.reserve(count);
    BoxCursor list(associations, 0, associations.size());
    for (std::uint64_t i = 0; i < count; ++i) {
      // The top bit ("essential") is not part of the index.
      indices.push_back(wide ? static_cast<std::uint16_t>(list.u16() & 0x7FFF)
                             : static_cast<std::uint16_t>(list.u8() & 0x7F));
    }
    // The first matching entry wins, and one without associations gives an empty list, not
    // nullopt. Indices are 1-based, as read_heif_head expects.
    return indices;
  }
  return std::nullopt;
}

std::optional<std::uint32_t> read_u32_be(ByteSpan data, std::uint64_t index) {
  BoxCursor c(data, index, data.size());
  const std::uint32_t v = c.u32();
  if (!c.ok()) return std::nullopt;
  return v;
}

// Needs 11 bytes, the colour type included; the range flag is the top bit of the last one.
std::optional<NclxColour> parse_nclx(ByteSpan payload) {
  BoxCursor c(payload, 0, payload.size());
  if (c.fourcc() != fourcc("nclx")) return std::nullopt;
  const std::uint16_t primaries = c.u16();
  const std::uint16_t transfer = c.u16();
  const std::uint16_t matrix = c.u16();
  const bool full_range = (c.u8() & 0x80) != 0;
  if (!c.ok()) return std::nullopt;
  return NclxColour{primaries, transfer, matrix, full_range};
}

}  // namespace kova::ccapi
