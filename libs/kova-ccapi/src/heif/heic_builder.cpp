/*
 * Writes a small HEIC file around one coded picture: ftyp, then meta with the item's description,
 * then mdat with the picture bytes. All sizes are worked out before the first byte is written,
 * because the boxes carry their size in front and iloc needs the picture's final position. The
 * Writer only appends and never goes back to patch a field, so the size constants and the writes
 * in build_heic must change together.
 */
#include "kova_ccapi/heic_builder.hpp"

#include <cassert>

namespace kova::ccapi {
namespace {

// Fixed sizes of the file's boxes (hvcC and colour excluded).
constexpr std::uint64_t kFtypSize = 24;
// Sum of 12 (meta header), 33 (hdlr), 14 (pitm), 35 (iinf), 30 (iloc), 8 (iprp header), 8 (ipco
// header), 20 (ispe) and 21 (ipma).
constexpr std::uint64_t kFixedMetaSize = 181;  // meta without hvcC and colr
constexpr std::uint64_t kColrSize = 19;
constexpr std::uint64_t kIspeSize = 20;
constexpr std::uint64_t kIpmaBaseSize = 21;
constexpr std::uint64_t kMdatHeader = 8;
constexpr std::uint64_t kIinfSize = 35;
constexpr std::uint32_t kItemId = 1;

class Writer {
 public:
  explicit Writer(std::size_t capacity) { out_.reserve(capacity); }

  void u8(std::uint8_t v) { out_.push_back(v); }
  void u16(std::uint16_t v) {
    u8(static_cast<std::uint8_t>(v >> 8));
    u8(static_cast<std::uint8_t>(v));
  }
  void u32(std::uint32_t v) {
    u16(static_cast<std::uint16_t>(v >> 16));
    u16(static_cast<std::uint16_t>(v));
  }
  void type(FourCC t) { out_.insert(out_.end(), t.begin(), t.end()); }
  void bytes(ByteSpan b) { out_.insert(out_.end(), b.begin(), b.end()); }
  // The size is cut to 32 bits here, so build_heic checks its ranges before it writes.
  void header(std::uint64_t size, FourCC t) {
    u32(static_cast<std::uint32_t>(size));
    type(t);
  }
  void full_header(std::uint64_t size, FourCC t, std::uint8_t version) {
    header(size, t);
    // The version is the top byte and the flags stay 0: version 2 gives 0x02000000.
    u32(std::uint32_t{version} << 24);
  }

  std::size_t size() const { return out_.size(); }
  std::vector<std::uint8_t> take() { return std::move(out_); }

 private:
  std::vector<std::uint8_t> out_;
};

}  // namespace

std::vector<std::uint8_t> write_full_box(FourCC type, std::uint8_t version, ByteSpan payload) {
  Writer w(12 + payload.size());
  w.full_header(12 + payload.size(), type, version);
  w.bytes(payload);
  return w.take();
}

std::optional<std::vector<std::uint8_t>> build_heic(const HeicParts& parts, ByteSpan picture) {
  const std::uint64_t h = parts.hvcc.size();
  const std::uint64_t l = picture.size();
  const std::uint64_t c = parts.colour ? 1 : 0;
  // Every size and the picture's file offset are 32-bit fields: the mdat box
  // (8 + L) and the extent offset (213 + H + 20C) must both fit.
  constexpr std::uint64_t kMax32 = UINT32_MAX;
  if (l == 0 || l > kMax32 - kMdatHeader) return std::nullopt;
  // hvcc is a whole box including its 8-byte header, since it is copied into ipco unchanged.
  if (parts.width == 0 || parts.height == 0 || h < 8) return std::nullopt;
  if (h > kMax32 - (kFtypSize + kFixedMetaSize + 20 * c + kMdatHeader)) return std::nullopt;

  const std::uint64_t colr = kColrSize * c;
  const std::uint64_t ipco_size = 8 + h + kIspeSize + colr;
  const std::uint64_t ipma_size = kIpmaBaseSize + c;
  const std::uint64_t iprp_size = 8 + ipco_size + ipma_size;
  // Colour adds 20 bytes: 19 for the colr box and 1 for its association in ipma.
  const std::uint64_t meta_size = kFixedMetaSize + h + 20 * c;
  // Counted from the start of the file. With an hvcC of 100 bytes and colour, meta is 301 bytes
  // and the picture starts at 24 + 301 + 8 = 333.
  const std::uint64_t picture_offset = kFtypSize + meta_size + kMdatHeader;
  const std::uint64_t file_size = picture_offset + l;

  Writer w(file_size);
  w.header(kFtypSize, fourcc("ftyp"));
  w.type(fourcc("mif1"));
  w.u32(0);
  w.type(fourcc("mif1"));
  w.type(fourcc("heic"));

  w.full_header(meta_size, fourcc("meta"), 0);

  w.full_header(33, fourcc("hdlr"), 0);
  w.u32(0);  // pre-defined
  w.type(fourcc("pict"));
  for (int i = 0; i < 3; ++i) w.u32(0);
  w.u8(0);  // empty name

  w.full_header(14, fourcc("pitm"), 0);
  w.u16(kItemId);

  w.full_header(kIinfSize, fourcc("iinf"), 0);
  w.u16(1);
  w.full_header(21, fourcc("infe"), 2);
  w.u16(kItemId);
  w.u16(0);  // item protection index
  w.type(fourcc("hvc1"));
  w.u8(0);  // empty name

  w.full_header(30, fourcc("iloc"), 0);
  w.u8(0x44);  // offset size 4, length size 4
  w.u8(0x00);  // base-offset size 0
  w.u16(1);    // item count
  w.u16(kItemId);
  w.u16(0);  // data reference index: this file
  w.u16(1);  // extent count
  w.u32(static_cast<std::uint32_t>(picture_offset));
  w.u32(static_cast<std::uint32_t>(l));

  w.header(iprp_size, fourcc("iprp"));
  w.header(ipco_size, fourcc("ipco"));
  // The order in ipco matters: ipma refers to properties by position, counted from 1, so hvcC is
  // 1, ispe 2 and colr 3.
  w.bytes(parts.hvcc);
  w.full_header(kIspeSize, fourcc("ispe"), 0);
  w.u32(parts.width);
  w.u32(parts.height);
  if (parts.colour) {
    const NclxColour& nclx = *parts.colour;
    w.header(kColrSize, fourcc("colr"));
    w.type(fourcc("nclx"));
    w.u16(nclx.colour_primaries);
    w.u16(nclx.transfer_characteristics);
    w.u16(nclx.matrix_coefficients);
    w.u8(nclx.full_range ? 0x80 : 0x00);
  }
  w.full_header(ipma_size, fourcc("ipma"), 0);
  w.u32(1);  // entry count
  w.u16(kItemId);
  w.u8(static_cast<std::uint8_t>(2 + c));
  // The top bit marks the property as essential and the low seven bits hold its index, here 1.
  w.u8(0x81);  // essential: the decoder configuration
  w.u8(0x02);
  if (parts.colour) w.u8(0x03);

  // Checks the sizes computed above against the bytes written; a mismatch would make the offset in
  // iloc point beside the picture.
  assert(w.size() == picture_offset - kMdatHeader);
  w.header(kMdatHeader + l, fourcc("mdat"));
  w.bytes(picture);
  assert(w.size() == file_size);
  return w.take();
}

}  // namespace kova::ccapi
