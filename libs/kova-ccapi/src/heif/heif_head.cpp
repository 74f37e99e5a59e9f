#include <algorithm>

#include "bytes.hpp"
#include "kova_ccapi/heif.hpp"

namespace kova::ccapi {
namespace {

using detail::fits;
using detail::read_be;

// The end of a box's range, clamped to the data.
std::uint64_t clamped_end(const BmffBox& b, ByteSpan data) {
  return std::min<std::uint64_t>(b.end(), data.size());
}

std::optional<BmffBox> first_of(const std::vector<BmffBox>& boxes, FourCC type) {
  for (const BmffBox& b : boxes) {
    if (b.type == type) return b;
  }
  return std::nullopt;
}

std::vector<ItemInfoEntry> item_infos(ByteSpan head, const BmffBox& iinf) {
  std::vector<ItemInfoEntry> entries;
  const std::uint64_t v = iinf.payload_offset();
  if (v >= head.size()) return entries;
  // The entry count (2 bytes for version 0, else 4) is not needed: the
  // children are walked instead.
  const std::uint64_t first = v + 4 + (head[v] == 0 ? 2 : 4);
  for (const BmffBox& child : parse_boxes(head, first, clamped_end(iinf, head))) {
    if (child.type != fourcc("infe")) continue;
    const std::uint64_t w = child.payload_offset();
    if (w >= head.size()) continue;
    const std::uint64_t id_width = head[w] <= 2 ? 2 : 4;
    const auto id = read_be(head, w + 4, id_width);
    // The item protection index (2 bytes) sits between the ID and the type.
    const std::uint64_t type_at = w + 4 + id_width + 2;
    if (!id || !fits(head.size(), type_at, 4)) continue;
    entries.push_back({static_cast<std::uint32_t>(*id), detail::fourcc_at(head, type_at)});
  }
  return entries;
}

std::vector<IlocItem> iloc_items(ByteSpan head, const BmffBox& iloc) {
  std::vector<IlocItem> items;
  const std::uint64_t u = iloc.payload_offset();
  if (!fits(head.size(), u, 6)) return items;
  const std::uint8_t version = head[u];
  const bool v1or2 = version == 1 || version == 2;
  const std::uint64_t offset_size = head[u + 4] >> 4;
  const std::uint64_t length_size = head[u + 4] & 0x0F;
  const std::uint64_t base_offset_size = head[u + 5] >> 4;
  const std::uint64_t index_size = v1or2 ? head[u + 5] & 0x0F : 0;
  const std::uint64_t count_width = version <= 1 ? 2 : 4;
  const auto count = read_be(head, u + 6, count_width);
  if (!count || *count == 0) return items;

  const std::uint64_t id_width = version <= 1 ? 2 : 4;
  const std::uint64_t extent_step = index_size + offset_size + length_size;
  std::uint64_t pos = u + 6 + count_width;
  for (std::uint64_t i = 0; i < *count; ++i) {
    const auto id = read_be(head, pos, id_width);
    if (!id) break;
    // Construction method and data reference index (versions 1 and 2) or the
    // data reference index alone, then the base offset.
    pos += id_width + (v1or2 ? 4 : 2) + base_offset_size;
    const auto extents = read_be(head, pos, 2);
    if (!extents) break;
    pos += 2;
    IlocItem item{static_cast<std::uint32_t>(*id), {}};
    // Lengths that cannot be read count as 0. Once one extent's length runs
    // past the head every later one does too, so a single 0 stands for them
    // all, however many the count claims.
    std::uint64_t read = 0;
    if (length_size >= 1 && length_size <= 8) {
      for (; read < *extents; ++read) {
        const std::uint64_t at = pos + index_size + offset_size;
        if (!fits(head.size(), at, length_size)) break;
        item.extent_lengths.push_back(*read_be(head, at, length_size));
        pos += extent_step;
      }
    }
    const std::uint64_t unreadable = *extents - read;
    if (unreadable > 0) item.extent_lengths.push_back(0);
    pos += unreadable * extent_step;
    items.push_back(std::move(item));
  }
  return items;
}

std::optional<std::uint32_t> choose_picture_item(const std::vector<ItemInfoEntry>& infos,
                                                 const std::vector<IlocItem>& locations,
                                                 std::uint64_t picture_length) {
  for (const ItemInfoEntry& info : infos) {
    if (info.item_type != fourcc("hvc1")) continue;
    auto loc = std::find_if(locations.begin(), locations.end(),
                            [&](const IlocItem& l) { return l.item_id == info.item_id; });
    if (loc == locations.end()) continue;
    const auto& lengths = loc->extent_lengths;
    if (std::find(lengths.begin(), lengths.end(), picture_length) != lengths.end()) return info.item_id;
  }
  return std::nullopt;
}

}  // namespace

std::optional<HeicHead> read_heif_head(ByteSpan head, std::uint64_t picture_length) {
  const auto meta = first_of(parse_boxes(head, 0, head.size()), fourcc("meta"));
  if (!meta) return std::nullopt;
  // meta is a full box: its children follow the version and flags.
  const auto children = parse_boxes(head, meta->payload_offset() + 4, clamped_end(*meta, head));
  const auto iinf = first_of(children, fourcc("iinf"));
  const auto iloc = first_of(children, fourcc("iloc"));
  const auto iprp = first_of(children, fourcc("iprp"));
  if (!iinf || !iloc || !iprp) return std::nullopt;

  const auto item_id = choose_picture_item(item_infos(head, *iinf), iloc_items(head, *iloc), picture_length);
  if (!item_id) return std::nullopt;

  const std::uint64_t iprp_end = clamped_end(*iprp, head);
  const auto ipco = first_of(parse_boxes(head, iprp->payload_offset(), iprp_end), fourcc("ipco"));
  if (!ipco) return std::nullopt;
  const auto ipma = find_ipma(head, iprp->payload_offset(), iprp_end);
  if (!ipma) return std::nullopt;
  const auto properties = parse_boxes(head, ipco->payload_offset(), clamped_end(*ipco, head));
  const auto indices = item_property_indices(head, *ipma, *item_id);
  if (!indices) return std::nullopt;

  std::optional<std::vector<std::uint8_t>> hvcc;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> size;
  std::optional<NclxColour> colour;
  std::uint8_t rotation = 0;
  for (const std::uint16_t k : *indices) {
    if (k < 1 || k > properties.size()) continue;
    const BmffBox& p = properties[k - 1];
    const std::uint64_t payload = p.payload_offset();
    if (p.type == fourcc("hvcC")) {
      if (fits(head.size(), p.offset, p.size)) hvcc.emplace(head.begin() + p.offset, head.begin() + p.end());
    } else if (p.type == fourcc("ispe")) {
      // After version and flags: width, then height.
      const auto w = read_u32_be(head, payload + 4);
      const auto h = read_u32_be(head, payload + 8);
      if (w && h) size.emplace(*w, *h);
    } else if (p.type == fourcc("colr")) {
      if (payload <= p.end() && fits(head.size(), payload, p.end() - payload)) {
        colour = parse_nclx(head.subspan(payload, p.end() - payload));
      }
    } else if (p.type == fourcc("irot")) {
      if (payload < head.size()) rotation = head[payload] & 0x03;
    }
  }
  if (!hvcc || !size) return std::nullopt;
  return HeicHead{HeicParts{std::move(*hvcc), size->first, size->second, colour}, rotation};
}

}  // namespace kova::ccapi
