/*
 * Assembles image files byte by byte in memory: JPEG, CR3 and HEIF results are strings built from
 * big- or little-endian integers and nested length-prefixed boxes. The two thumbnail functions
 * turn a small HEIF or JPEG into a Cr3Thumbnail, which build_cr3 then wraps, so they run first.
 * The rotation function differs from the rest: it edits an existing HEIF, so it must also correct
 * the stored file offsets that its edit shifts. Bad input comes back as a failure with a short
 * text, and no state is kept between calls.
 */
#include "builders.hpp"

#include <array>
#include <utility>

#include "media.hpp"

namespace camsim {

namespace {

// Appends the low n bytes of v, most significant first: v = 0x0102 with n = 4 gives 00 00 01 02.
// Higher bytes of v are dropped silently, so n must be wide enough for the value.
void put_be(std::string& o, std::uint64_t v, int n) {
  for (int i = n - 1; i >= 0; --i) o.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void put_le(std::string& o, std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i) o.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
// Overwrites four bytes that already exist, so at + 4 must not pass the end of o. It serves sizes
// that are known once the rest has been built.
void set_be32(std::string& o, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) o[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * (3 - i))) & 0xFF);
}
std::uint8_t u8(std::string_view d, std::uint64_t at) { return static_cast<std::uint8_t>(d[at]); }

// The size field counts its own four bytes and the four of the type, so a 5-byte payload is stored
// with size 13. The type must have at least four characters, as exactly four are read from it.
std::string box(const char* type, std::string_view payload) {
  std::string o;
  put_be(o, 8 + payload.size(), 4);
  o.append(type, 4);
  o.append(payload);
  return o;
}

std::string uuid_box(const std::array<std::uint8_t, 16>& id, std::string_view payload) {
  std::string p(reinterpret_cast<const char*>(id.data()), id.size());
  p.append(payload);
  return box("uuid", p);
}

// A TIFF block whose IFD0 holds Make, Model and Orientation, in either byte order.
std::string tiff_block(std::uint16_t orientation, bool big_endian, std::string make, std::string model) {
  // Both byte orders share one layout, so the offsets below hold for either and just the order
  // within each integer changes.
  auto put = [&](std::string& o, std::uint64_t v, int n) { big_endian ? put_be(o, v, n) : put_le(o, v, n); };
  make.push_back('\0');
  model.push_back('\0');
  std::string t = big_endian ? "MM" : "II";
  put(t, 42, 2);
  put(t, 8, 4);
  const std::uint32_t entries = 3;
  // The strings start right after the IFD: 8 bytes of TIFF header, 2 of entry count, 3 entries of
  // 12 and 4 for the next-IFD offset, so 50. With "Canon" and its NUL taking 6 bytes, Model starts
  // at 56. A new entry must raise the count, or both offsets go wrong.
  const std::uint32_t data_at = 8 + 2 + entries * 12 + 4;
  put(t, entries, 2);
  put(t, 0x010F, 2), put(t, 2, 2), put(t, make.size(), 4), put(t, data_at, 4);
  put(t, 0x0110, 2), put(t, 2, 2), put(t, model.size(), 4), put(t, data_at + make.size(), 4);
  // A SHORT sits at the start of the 4-byte value field in either byte order, so the orientation
  // is written as two bytes and then padded with two zeros. Writing it as one 4-byte number would
  // misplace it in the big-endian form.
  put(t, 0x0112, 2), put(t, 3, 2), put(t, 1, 4), put(t, orientation, 2), put(t, 0, 2);
  put(t, 0, 4);
  return t + make + model;
}

// Width and height from a JPEG's frame header.
std::optional<std::pair<std::uint16_t, std::uint16_t>> jpeg_size(std::string_view j) {
  if (j.size() < 4 || u8(j, 0) != 0xFF || u8(j, 1) != 0xD8) return std::nullopt;
  std::size_t p = 2;
  // The bound keeps reads up to p + 8 inside the data, which is where the last byte of the width
  // lies. Each pass moves on by at least 2, so a zero length cannot stall the loop.
  while (p + 9 < j.size() && u8(j, p) == 0xFF) {
    const auto m = u8(j, p + 1);
    const std::size_t len = (u8(j, p + 2) << 8) | u8(j, p + 3);
    if (m >= 0xC0 && m <= 0xC3) {
      // After the marker and length, two bytes each, comes one byte of sample precision, so height
      // is at p + 5 and width at p + 7. The file stores height first, while the returned pair is
      // width first.
      auto h = be16(j, p + 5), w = be16(j, p + 7);
      if (h && w) return std::make_pair(*w, *h);
      return std::nullopt;
    }
    // The stored length includes its own two bytes but not the two of the marker, hence the extra
    // 2.
    p += 2 + len;
  }
  return std::nullopt;
}

// The fixed fields that THMB and PRVW share (see media.hpp), then the picture.
std::string picture_box(const char* type, std::uint8_t version, std::uint16_t w, std::uint16_t h, std::string_view config,
                        std::string_view data) {
  std::string p;
  put_be(p, version, 1);
  put_be(p, 0, 3);
  put_be(p, w, 2);
  put_be(p, h, 2);
  put_be(p, data.size(), 4);
  put_be(p, 0, 2);
  put_be(p, 0, 2);
  p.append(config);
  p.append(data);
  return box(type, p);
}

constexpr std::array<std::uint8_t, 16> kMakerBox{0x85, 0xc0, 0xb6, 0x87, 0x82, 0x0f, 0x11, 0xe0,
                                                 0x81, 0x11, 0xf4, 0xce, 0x46, 0x2b, 0x6a, 0x48};
constexpr std::array<std::uint8_t, 16> kPreviewBox{0xea, 0xf4, 0x2b, 0x5e, 0x1c, 0x98, 0x4b, 0x88,
                                                   0xb9, 0xfb, 0xb7, 0xdc, 0x40, 0x6e, 0x4d, 0x16};

}  // namespace

kova::Result<std::string, std::string> build_exif_jpeg(std::string_view image, std::string_view thumb,
                                                       std::uint16_t orientation) {
  // Checking for the SOI here matters because the code further down skips the first two bytes of
  // the image and writes its own.
  if (image.size() < 4 || u8(image, 0) != 0xFF || u8(image, 1) != 0xD8) return kova::fail(std::string("the image is not a JPEG"));

  // TIFF: IFD0 (Make, Model, Orientation) then IFD1 pointing at the thumbnail.
  std::string t = "II";
  put_le(t, 42, 2);
  put_le(t, 8, 4);
  const std::string make = std::string("Canon") + '\0', model = std::string("Camera Sim") + '\0';
  // Offsets count from the start of the TIFF block, not from the "Exif" prefix. They work out as
  // strings at 8 + 42 = 50, IFD1 at 50 + 6 + 11 = 67 and the thumbnail at 67 + 42 = 109. IFD1 also
  // has three entries, so both share ifd_size, and the writes below must keep this order.
  const std::uint32_t ifd0 = 8, ifd_size = 2 + 3 * 12 + 4;
  const std::uint32_t strings = ifd0 + ifd_size;
  const std::uint32_t ifd1 = strings + static_cast<std::uint32_t>(make.size() + model.size());
  const std::uint32_t thumb_at = ifd1 + ifd_size;
  put_le(t, 3, 2);
  put_le(t, 0x010F, 2), put_le(t, 2, 2), put_le(t, make.size(), 4), put_le(t, strings, 4);
  put_le(t, 0x0110, 2), put_le(t, 2, 2), put_le(t, model.size(), 4), put_le(t, strings + make.size(), 4);
  put_le(t, 0x0112, 2), put_le(t, 3, 2), put_le(t, 1, 4), put_le(t, orientation, 2), put_le(t, 0, 2);
  put_le(t, ifd1, 4);
  t += make + model;
  put_le(t, 3, 2);
  // IFD1 tells readers that the thumbnail is JPEG compressed (6), where it starts and how many
  // bytes it has. The zero after the entries ends the chain of IFDs.
  put_le(t, 0x0103, 2), put_le(t, 3, 2), put_le(t, 1, 4), put_le(t, 6, 2), put_le(t, 0, 2);
  put_le(t, 0x0201, 2), put_le(t, 4, 2), put_le(t, 1, 4), put_le(t, thumb_at, 4);
  put_le(t, 0x0202, 2), put_le(t, 4, 2), put_le(t, 1, 4), put_le(t, thumb.size(), 4);
  put_le(t, 0, 4);
  t.append(thumb);
  std::string exif("Exif\0\0", 6);
  exif += t;
  // A JPEG segment length is 16 bits wide and includes itself. With 6 bytes of prefix and 109 of
  // TIFF data before it, the thumbnail can have at most 65418 bytes.
  if (exif.size() + 2 > 0xFFFF) return kova::fail(std::string("the thumbnail is too large for an EXIF block"));

  std::string out = "\xFF\xD8\xFF\xE1";
  put_be(out, exif.size() + 2, 2);
  out += exif;
  // The image's segments after its SOI, without any EXIF block of its own.
  std::size_t p = 2;
  while (p + 4 <= image.size() && u8(image, p) == 0xFF) {
    const auto m = u8(image, p + 1);
    // From the start of scan on, the data is entropy coded and no longer a chain of lengths, so
    // the walk stops and the remainder is copied as it is after the loop.
    if (m == 0xDA) break;
    const std::size_t len = (u8(image, p + 2) << 8) | u8(image, p + 3);
    // APP1 is also used for other metadata such as XMP, so the prefix is compared too and just the
    // EXIF blocks are dropped. A leftover one would compete with the new orientation.
    const bool is_exif = m == 0xE1 && image.substr(p + 4, 6) == std::string_view("Exif\0\0", 6);
    if (!is_exif) out.append(image.substr(p, 2 + len));
    p += 2 + len;
  }
  if (p < image.size()) out.append(image.substr(p));
  return out;
}

kova::Result<Cr3Thumbnail, std::string> hevc_thumbnail(std::string_view heif) {
  auto meta = parse_heif_meta(heif);
  const HeifItem* item = meta ? meta->item(meta->primary) : nullptr;
  if (!item || item->type != "hvc1") return kova::fail(std::string("no HEVC primary picture"));
  auto hvcc = meta->property(*item, "hvcC");
  auto ispe = meta->property(*item, "ispe");
  if (!hvcc || !ispe) return kova::fail(std::string("the picture lacks hvcC or ispe"));
  Cr3Thumbnail t;
  t.hvcc = std::string(heif.substr(hvcc->offset, hvcc->size));
  // ispe is a full box: four bytes of version and flags come before the 32-bit width and height.
  // CR3 holds 16-bit sizes, so the values are narrowed here.
  t.width = static_cast<std::uint16_t>(be32(heif, ispe->payload() + 4).value_or(0));
  t.height = static_cast<std::uint16_t>(be32(heif, ispe->payload() + 8).value_or(0));
  for (auto s : item->extents) {
    // The length is compared with what remains after the offset, as adding the two could wrap
    // around for a corrupt file. The extents are joined in their listed order to make one picture.
    if (s.offset > heif.size() || s.length > heif.size() - s.offset) return kova::fail(std::string("extent outside the file"));
    t.data.append(heif.substr(s.offset, s.length));
  }
  return t;
}

kova::Result<Cr3Thumbnail, std::string> jpeg_thumbnail(std::string_view jpeg) {
  auto size = jpeg_size(jpeg);
  if (!size) return kova::fail(std::string("not a JPEG"));
  // hvcc stays empty, and build_cr3 takes that as the sign of a JPEG and writes THMB version 0
  // instead of 1.
  Cr3Thumbnail t;
  t.data = std::string(jpeg);
  std::tie(t.width, t.height) = *size;
  return t;
}

kova::Result<std::string, std::string> build_cr3(const Cr3Thumbnail& thumb, const Cr3Options& o) {
  std::string ftyp = "crx ";
  put_be(ftyp, 1, 4);
  ftyp += "crx isom";
  std::string maker = box("CNCV", "CanonCR3_001/01.09.00/00.00.00");
  maker += box("CMT1", tiff_block(o.orientation, o.big_endian, "Canon", "Camera Sim"));
  maker += picture_box("THMB", thumb.hvcc.empty() ? 0 : 1, thumb.width, thumb.height, thumb.hvcc, thumb.data);
  std::string mvhd;
  put_be(mvhd, 0, 4);     // version, flags
  put_be(mvhd, 0, 8);     // creation, modification
  put_be(mvhd, 1000, 4);  // time scale
  put_be(mvhd, 0, 4);     // duration
  // Rate 1.0 and volume 1.0 in fixed point, then reserved bytes, the identity matrix, predefined
  // zeros and the next track number. The sizes are fixed by the format and come to 100 bytes in
  // all.
  put_be(mvhd, 0x00010000, 4);
  put_be(mvhd, 0x0100, 2);
  mvhd.append(10, '\0');
  for (std::uint32_t m : {0x00010000u, 0u, 0u, 0u, 0x00010000u, 0u, 0u, 0u, 0x40000000u}) put_be(mvhd, m, 4);
  mvhd.append(24, '\0');
  put_be(mvhd, 2, 4);
  std::string out = box("ftyp", ftyp) + box("moov", uuid_box(kMakerBox, maker) + box("mvhd", mvhd));

  if (o.preview) {
    auto size = jpeg_size(*o.preview);
    if (!size) return kova::fail(std::string("the preview is not a JPEG"));
    std::string payload;
    put_be(payload, 0, 4);
    put_be(payload, 1, 4);
    payload += picture_box("PRVW", 0, size->first, size->second, {}, *o.preview);
    out += uuid_box(kPreviewBox, payload);
  }
  // Raw data stand-in: a fixed pseudo-random pattern, so files do not compress away.
  std::string filler;
  filler.reserve(o.raw_bytes);
  // The seed must not be zero, as shifts and XORs would then yield zeros forever. Being constant,
  // it makes equal options produce identical files.
  std::uint64_t x = 0x9E3779B97F4A7C15ull;
  for (std::uint64_t i = 0; i < o.raw_bytes; ++i) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    filler.push_back(static_cast<char>(x & 0xFF));
  }
  out += box("mdat", filler);
  return out;
}

kova::Result<std::string, std::string> heif_add_rotation(std::string_view d, int turns) {
  auto meta = parse_heif_meta(d);
  if (!meta || !meta->iloc || !meta->iprp || !meta->ipco || !meta->ipma) return kova::fail(std::string("not a HEIF with items"));
  // Property indexes count from 1 and the new irot goes at the end of ipco, so existing indexes
  // stay valid. A narrow association leaves 7 bits for the index, hence the limit of 127.
  const auto irot_index = static_cast<std::uint16_t>(meta->properties.size() + 1);
  if (irot_index > 127) return kova::fail(std::string("too many properties"));

  // ipma with one more association for every coded picture item.
  const Box& ipma = *meta->ipma;
  const std::uint64_t q = ipma.payload();
  if (q + 8 > ipma.end()) return kova::fail(std::string("short ipma"));
  const std::uint8_t version = u8(d, q);
  const bool wide = (u8(d, q + 3) & 1) != 0;
  // Version, flags and entry count are copied unchanged, since existing entries grow but none is
  // added.
  std::string entries(d.substr(q, 8));
  const std::uint32_t count = be32(d, q + 4).value_or(0);
  std::uint64_t p = q + 8;
  const std::uint64_t idw = version == 0 ? 2 : 4;
  for (std::uint32_t e = 0; e < count; ++e) {
    if (p + idw + 1 > ipma.end()) return kova::fail(std::string("short ipma"));
    const std::uint64_t id = idw == 2 ? be16(d, p).value_or(0) : be32(d, p).value_or(0);
    const std::uint8_t n = u8(d, p + idw);
    const std::uint64_t assoc = static_cast<std::uint64_t>(n) * (wide ? 2 : 1);
    if (p + idw + 1 + assoc > ipma.end()) return kova::fail(std::string("short ipma"));
    const HeifItem* it = meta->item(static_cast<std::uint32_t>(id));
    const bool picture = it && it->type == "hvc1";
    entries.append(d.substr(p, idw));
    put_be(entries, n + (picture ? 1 : 0), 1);
    entries.append(d.substr(p + idw + 1, assoc));
    // The top bit marks the property as essential, so index 5 becomes 0x85, or 0x8005 when wide.
    // Coming last in the list, the turn applies after transforms that the item already has.
    if (picture) put_be(entries, (wide ? 0x8000u : 0x80u) | irot_index, wide ? 2 : 1);
    p += idw + 1 + assoc;
  }
  std::string ipco(d.substr(meta->ipco->payload(), meta->ipco->end() - meta->ipco->payload()));
  // The mask keeps the quarter turns within 0 to 3: 5 becomes 1 and -1 becomes 3.
  ipco += box("irot", std::string(1, static_cast<char>(turns & 3)));
  std::string iprp;
  for (const auto& b : parse_boxes(d, meta->iprp->payload(), meta->iprp->end())) {
    if (b.is("ipco")) iprp += box("ipco", ipco);
    else if (b.is("ipma")) iprp += box("ipma", entries);
    else iprp.append(d.substr(b.offset, b.size));
  }
  iprp = box("iprp", iprp);
  // How far the data after iprp moves. With 8-byte headers, irot adds 9 bytes and each picture
  // item 1 or 2, so one picture with narrow associations gives 10.
  const auto delta = static_cast<std::int64_t>(iprp.size()) - static_cast<std::int64_t>(meta->iprp->size);

  // meta with the new iprp; item data after meta moves by delta.
  std::string m(d.substr(meta->meta.offset, meta->iprp->offset - meta->meta.offset));
  m += iprp;
  m.append(d.substr(meta->iprp->end(), meta->meta.end() - meta->iprp->end()));
  // The first four bytes of m are about to be overwritten as the box size, which is right just for
  // the plain 8-byte header.
  if (meta->meta.header != 8) return kova::fail(std::string("a meta box with a 64-bit size"));
  set_be32(m, 0, static_cast<std::uint32_t>(m.size()));
  if (meta->iloc->offset > meta->iprp->offset) return kova::fail(std::string("iloc after iprp"));

  // Patch iloc in place: it comes before iprp, so its place in m is unchanged.
  const std::uint64_t u = meta->iloc->payload() - meta->meta.offset;
  const std::uint64_t iloc_end = meta->iloc->end() - meta->meta.offset;
  if (u + 8 > iloc_end) return kova::fail(std::string("short iloc"));
  const int iv = u8(m, u);
  // Each nibble gives the byte width of a field, so 0x44 means 4-byte offsets and 4-byte lengths.
  // A width of 0 means the field is absent, and read_n then yields 0.
  const int osz = u8(m, u + 4) >> 4, lsz = u8(m, u + 4) & 15, bsz = u8(m, u + 5) >> 4;
  const int isz = (iv == 1 || iv == 2) ? (u8(m, u + 5) & 15) : 0;
  std::uint64_t c = u + 6;
  const std::uint64_t items = iv < 2 ? be16(m, c).value_or(0) : be32(m, c).value_or(0);
  c += iv < 2 ? 2 : 4;
  const std::uint64_t meta_end = meta->meta.end();
  auto read_n = [&](std::uint64_t at, int n) {
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | u8(m, at + static_cast<std::uint64_t>(i));
    return v;
  };
  auto add_delta = [&](std::uint64_t at, int n) {
    auto v = static_cast<std::uint64_t>(static_cast<std::int64_t>(read_n(at, n)) + delta);
    for (int i = n - 1; i >= 0; --i, v >>= 8) m[at + static_cast<std::uint64_t>(i)] = static_cast<char>(v & 0xFF);
  };
  for (std::uint64_t i = 0; i < items; ++i) {
    c += iv < 2 ? 2 : 4;
    std::uint8_t construction = 0;
    if (iv == 1 || iv == 2) {
      if (c + 2 > iloc_end) return kova::fail(std::string("short iloc"));
      construction = u8(m, c + 1) & 15;
      c += 2;
    }
    c += 2;
    if (c + static_cast<std::uint64_t>(bsz) + 2 > iloc_end) return kova::fail(std::string("short iloc"));
    const std::uint64_t base_at = c;
    const std::uint64_t base = read_n(base_at, bsz);
    c += static_cast<std::uint64_t>(bsz);
    const std::uint64_t extents = be16(m, c).value_or(0);
    c += 2;
    // Data that lies after meta moves: through the base offset when that
    // already points past meta, else through each extent's own offset.
    const bool via_base = construction == 0 && bsz > 0 && base >= meta_end;
    if (via_base) add_delta(base_at, bsz);
    for (std::uint64_t k = 0; k < extents; ++k) {
      c += static_cast<std::uint64_t>(isz);
      if (c + static_cast<std::uint64_t>(osz + lsz) > iloc_end) return kova::fail(std::string("short iloc"));
      // The base counts towards the position, but the change goes into the extent. With base 0,
      // offset 5000, meta ending at 4000 and a delta of 10, the offset becomes 5010.
      if (construction == 0 && !via_base && osz > 0 && base + read_n(c, osz) >= meta_end) add_delta(c, osz);
      c += static_cast<std::uint64_t>(osz + lsz);
    }
  }
  std::string out(d.substr(0, meta->meta.offset));
  out += m;
  out.append(d.substr(meta->meta.end()));
  return out;
}

}  // namespace camsim
