/*
 * Walks the boxes of an ISO base media file and decodes a few of them. parse_boxes lists the boxes
 * side by side in one range without entering them; callers descend by calling it again on a
 * payload range. The offsets it reports count from the start of `data`, not of the range, so they
 * can be passed on as they are.
 */
#include "kova_ccapi/heif.hpp"

#include <algorithm>

#include "bytes.hpp"

namespace kova::ccapi {

using detail::be32;
using detail::fits;
using detail::read_be;

std::vector<BmffBox> parse_boxes(ByteSpan data, std::uint64_t start, std::uint64_t end) {
  std::vector<BmffBox> boxes;
  const std::uint64_t length = data.size();
  const std::uint64_t limit = std::min(end, length);
  std::uint64_t p = start;
  // Damaged input ends the walk but keeps the boxes found so far. An accepted box is at least 8
  // bytes long, so p moves forward on every round.
  while (fits(limit, p, 8)) {
    const std::uint32_t small = be32(data, p);
    std::uint64_t size = 0;
    std::uint64_t header = 8;
    if (small == 1) {
      if (!fits(length, p, 16)) break;
      size = *read_be(data, p + 8, 8);
      if (size < 16) break;
      header = 16;
    } else if (small == 0) {
      // Runs to the end of the caller's range, even when the data stops
      // sooner; the check below then ends the walk.
      size = end - p;
      if (size < 8) break;
    } else {
      if (small < 8) break;
      size = small;
    }
    if (!fits(limit, p, size)) break;
    boxes.push_back({p, size, header, detail::fourcc_at(data, p + 4)});
    p += size;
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
  // This is the last of the three flag bytes; its lowest bit selects 2-byte associations.
  const bool wide = (c.u8() & 1) != 0;
  const std::uint32_t entries = c.u32();
  if (!c.ok() || entries == 0) return std::nullopt;
  const std::uint64_t id_width = version == 0 ? 2 : 4;
  const std::uint64_t index_width = wide ? 2 : 1;

  for (std::uint32_t e = 0; e < entries; ++e) {
    const std::uint64_t id = c.be(id_width);
    const std::uint8_t count = c.u8();
    // The associations are taken before the id is compared, because the cursor must move past the
    // entries of other items too. A false entry count ends at the first read that does not fit.
    const ByteSpan associations = c.bytes(count * index_width);
    if (!c.ok()) return std::nullopt;
    if (id != item_id) continue;
    // The first entry for the item decides. One with no associations gives an empty list, not an
    // absent one.
    std::vector<std::uint16_t> indices;
    indices.reserve(count);
    for (std::uint64_t i = 0; i < count; ++i) {
      // The top bit ("essential") is not part of the index.
      indices.push_back(wide ? static_cast<std::uint16_t>(detail::be16(associations, i * 2) & 0x7FFF)
                             : static_cast<std::uint16_t>(associations[i] & 0x7F));
    }
    return indices;
  }
  return std::nullopt;
}

std::optional<std::uint32_t> read_u32_be(ByteSpan data, std::uint64_t index) {
  if (!fits(data.size(), index, 4)) return std::nullopt;
  return be32(data, index);
}

std::optional<NclxColour> parse_nclx(ByteSpan payload) {
  // Byte 10, which holds the full-range bit, must exist, so at least 11 bytes are needed.
  if (payload.size() <= 10) return std::nullopt;
  if (detail::fourcc_at(payload, 0) != fourcc("nclx")) return std::nullopt;
  return NclxColour{detail::be16(payload, 4), detail::be16(payload, 6), detail::be16(payload, 8),
                    (payload[10] & 0x80) != 0};
}

}  // namespace kova::ccapi
