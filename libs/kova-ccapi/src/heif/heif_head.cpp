#include <algorithm>

#include "bytes.hpp"
#include "kova_ccapi/heif.hpp"

namespace kova::ccapi {
namespace {

using detail::BoxCursor;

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
  // The entry count (2 bytes for version 0, else 4) is not needed: the
  // children are walked instead.
  BoxCursor c(head, iinf);
  const std::uint8_t version = c.u8();
  if (!c.ok()) return entries;
  const std::uint64_t first = iinf.payload_offset() + 4 + (version == 0 ? 2 : 4);
  for (const BmffBox& child : parse_boxes(head, first, clamped_end(iinf, head))) {
    if (child.type != fourcc("infe")) continue;
    BoxCursor e(head, child);
    const std::uint8_t v = e.u8();
    e.skip(3);  // flags
    const auto id = static_cast<std::uint32_t>(e.be(v <= 2 ? 2 : 4));
    e.skip(2);  // item protection index
    const FourCC type = e.fourcc();
    if (e.ok()) entries.push_back({id, type});
  }
  return entries;
}

std::vector<IlocItem> iloc_items(ByteSpan head, const BmffBox& iloc) {
  std::vector<IlocItem> items;
  BoxCursor c(head, iloc);
  const std::uint8_t version = c.u8();
  c.skip(3);  // flags
  const bool v1or2 = version == 1 || version == 2;
  const std::uint8_t sizes = c.u8();
  const std::uint8_t more_sizes = c.u8();
  const std::uint64_t offset_size = sizes >> 4;
  const std::uint64_t length_size = sizes & 0x0F;
  const std::uint64_t base_offset_size = more_sizes >> 4;
  const std::uint64_t index_size = v1or2 ? more_sizes & 0x0F : 0;
  const std::uint64_t count = c.be(version <= 1 ? 2 : 4);
  if (!c.ok() || count == 0) return items;

  const std::uint64_t id_width = version <= 1 ? 2 : 4;
  const bool readable_lengths = length_size >= 1 && length_size <= 8;
  for (std::uint64_t i = 0; i < count; ++i) {
    const auto id = static_cast<std::uint32_t>(c.be(id_width));
    // Construction method and data reference index (versions 1 and 2) or the
    // data reference index alone, then the base offset.
    c.skip((v1or2 ? 4 : 2) + base_offset_size);
    const std::uint16_t extents = c.u16();
    if (!c.ok()) break;
    IlocItem item{id, {}};
    // Lengths that cannot be read count as 0. Once one extent runs past the
    // box every later one does too, so a single 0 stands for them all,
    // however many the count claims.
    for (std::uint16_t k = 0; k < extents; ++k) {
      c.skip(index_size + offset_size);
      const std::uint64_t length = readable_lengths ? c.be(length_size) : (c.skip(length_size), 0);
      if (!c.ok()) {
        item.extent_lengths.push_back(0);
        break;
      }
      item.extent_lengths.push_back(length);
    }
    items.push_back(std::move(item));
    if (!c.ok()) break;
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
    // Each property is read through a cursor that ends where its box ends:
    // a cut box never lends bytes of the next one.
    BoxCursor c(head, p);
    if (p.type == fourcc("hvcC")) {
      // The whole box, its header included.
      BoxCursor whole(head, p.offset, p.end());
      const ByteSpan box = whole.bytes(p.size);
      if (whole.ok()) hvcc.emplace(box.begin(), box.end());
    } else if (p.type == fourcc("ispe")) {
      c.skip(4);  // version and flags
      const std::uint32_t w = c.u32();
      const std::uint32_t h = c.u32();
      if (c.ok()) size.emplace(w, h);
    } else if (p.type == fourcc("colr")) {
      colour = parse_nclx(c.bytes(c.left()));  // a colour box of another kind clears it
    } else if (p.type == fourcc("irot")) {
      const std::uint8_t turns = c.u8();
      if (c.ok()) rotation = turns & 0x03;
    }
  }
  if (!hvcc || !size) return std::nullopt;
  return HeicHead{HeicParts{std::move(*hvcc), size->first, size->second, colour}, rotation};
}

}  // namespace kova::ccapi
