/*
 * Builds media file heads in memory from nested calls: integers and strings become byte vectors,
 * these become box payloads, and each box takes its size from the finished payload, so content is
 * made from the inside out. A layout struct describes a head, and heif_head or cr3_head turns it
 * into bytes. Layout values are written without checks, so a test can also describe inconsistent
 * heads. No media data follows the heads, so the item offsets point past the end of what is built.
 * The last helpers read files from the source tree instead.
 */
#pragma once
// Test helpers that write ISO base media boxes, HEIF heads and CR3-like heads
// byte by byte, plus access to the committed test data.

#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kova_ccapi/heif.hpp"

namespace kova::test {

using Bytes = std::vector<std::uint8_t>;

// `more` must not be `out` itself, because inserting a vector's own range into it is undefined.
inline void append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) append(out, p);
  return out;
}

inline Bytes str(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Big-endian integer of `width` bytes.
inline Bytes be(std::uint64_t v, int width) {
  // Writes the high byte first: be(0x1234, 2) gives 12 34. Higher bits that do not fit are
  // dropped, and width 0 writes nothing, which heif_head uses for absent fields. The width may not
  // exceed 8, or the shift would be undefined.
  Bytes out;
  for (int i = width - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  return out;
}

inline Bytes le(std::uint64_t v, int width) {
  Bytes out;
  for (int i = 0; i < width; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  return out;
}

// The size counts the 8-byte header too, so a 4-byte payload gives 12. `type` must have exactly
// four characters, or the payload no longer starts where the size implies.
inline Bytes box(std::string_view type, const Bytes& payload) {
  return cat({be(8 + payload.size(), 4), str(type), payload});
}

// One version byte and three flag bytes come ahead of the payload, so the content starts 12 bytes
// into the box.
inline Bytes full_box(std::string_view type, std::uint8_t version, std::uint32_t flags, const Bytes& payload) {
  return box(type, cat({be(version, 1), be(flags, 3), payload}));
}

// ---- properties ----

// A small stand-in decoder configuration box (the readers copy it verbatim).
inline Bytes hvcc_box(std::uint8_t marker) { return box("hvcC", Bytes{0x01, marker, 0x60, 0x00}); }
inline Bytes ispe_box(std::uint32_t w, std::uint32_t h) { return full_box("ispe", 0, 0, cat({be(w, 4), be(h, 4)})); }
inline Bytes nclx_box(std::uint16_t p, std::uint16_t t, std::uint16_t m, bool full) {
  // The full-range flag is the top bit of the last byte, hence 0x80.
  return box("colr", cat({str("nclx"), be(p, 2), be(t, 2), be(m, 2), be(full ? 0x80 : 0, 1)}));
}
// Sixteen filler bytes stand where an ICC profile would be.
inline Bytes prof_box() { return box("colr", cat({str("prof"), Bytes(16, 0x11)})); }
inline Bytes irot_box(std::uint8_t b) { return box("irot", Bytes{b}); }

// ---- HEIF heads ----

struct HeifItem {
  std::uint32_t id = 1;
  std::string type = "hvc1";
  std::vector<std::uint64_t> extents;   // extent lengths
  // Written as they are, so the top bit of an entry (0x80 in the narrow form, 0x8000 in the wide
  // one) lands on the "essential" flag and not in the index.
  std::vector<std::uint16_t> properties;  // 1-based indices into HeifLayout::properties
  bool in_ipma = true;                    // false: no ipma entry at all
};

struct HeifLayout {
  std::vector<HeifItem> items;
  std::vector<Bytes> properties;
  std::uint8_t infe_version = 2;
  std::uint8_t iloc_version = 0;
  // Widths in bytes, each packed into four bits of the iloc header. `index_size` has an effect
  // only with iloc versions 1 and 2.
  std::uint8_t offset_size = 4, length_size = 4, base_offset_size = 0, index_size = 0;
  std::uint8_t ipma_version = 0;
  bool wide_indices = false;  // ipma flags bit 0
  // False leaves the whole box out, rather than writing it empty.
  bool with_iinf = true, with_iloc = true, with_iprp = true;
};

inline Bytes heif_head(const HeifLayout& s) {
  Bytes infes;
  for (const HeifItem& it : s.items) {
    const int id_width = s.infe_version <= 2 ? 2 : 4;
    // After the id come a zero protection index, the item type and an empty, zero-terminated name.
    append(infes, full_box("infe", s.infe_version, 0, cat({be(it.id, id_width), be(0, 2), str(it.type), Bytes{0}})));
  }
  const Bytes iinf = full_box("iinf", 0, 0, cat({be(s.items.size(), 2), infes}));

  const bool v1or2 = s.iloc_version == 1 || s.iloc_version == 2;
  const int id_width = s.iloc_version <= 1 ? 2 : 4;
  Bytes locs;
  // Extents lie end to end across all items: lengths 100 and 50 get the offsets 4096 and 4196.
  std::uint64_t offset = 0x1000;
  for (const HeifItem& it : s.items) {
    append(locs, be(it.id, id_width));
    if (v1or2) append(locs, be(0, 2));  // construction method
    append(locs, be(0, 2));              // data reference index
    // With the default size of 0 this adds no bytes. The base is zero at any width, so extent
    // offsets are absolute.
    append(locs, be(0, s.base_offset_size));
    append(locs, be(it.extents.size(), 2));
    for (std::uint64_t len : it.extents) {
      if (v1or2) append(locs, be(0, s.index_size));
      append(locs, be(offset, s.offset_size));
      append(locs, be(len, s.length_size));
      offset += len;
    }
  }
  // Two sizes share a byte: 4 and 4 give 0x44. The low half of the second byte is reserved in
  // version 0, so it stays zero there.
  const Bytes iloc = full_box(
      "iloc", s.iloc_version, 0,
      cat({Bytes{static_cast<std::uint8_t>(s.offset_size << 4 | s.length_size),
                 static_cast<std::uint8_t>(s.base_offset_size << 4 | (v1or2 ? s.index_size : 0))},
           be(s.items.size(), s.iloc_version <= 1 ? 2 : 4), locs}));

  Bytes ipco_payload;
  for (const Bytes& p : s.properties) append(ipco_payload, p);
  Bytes entries;
  std::uint32_t entry_count = 0;
  for (const HeifItem& it : s.items) {
    // Not the same as an item with an empty property list, which still gets an entry with count 0.
    if (!it.in_ipma) continue;
    ++entry_count;
    append(entries, be(it.id, s.ipma_version == 0 ? 2 : 4));
    append(entries, be(it.properties.size(), 1));
    for (std::uint16_t k : it.properties) append(entries, be(k, s.wide_indices ? 2 : 1));
  }
  const Bytes iprp = box("iprp", cat({box("ipco", ipco_payload),
                                      full_box("ipma", s.ipma_version, s.wide_indices ? 1 : 0,
                                               cat({be(entry_count, 4), entries}))}));

  // The 13 zeros are 12 reserved bytes and the end of an empty name.
  Bytes children = full_box("hdlr", 0, 0, cat({be(0, 4), str("pict"), Bytes(13, 0)}));
  // The primary item is always id 1, whatever the layout lists, so a layout with a usable primary
  // needs an item with that id.
  append(children, full_box("pitm", 0, 0, be(1, 2)));
  if (s.with_iinf) append(children, iinf);
  if (s.with_iloc) append(children, iloc);
  if (s.with_iprp) append(children, iprp);
  return cat({box("ftyp", cat({str("heix"), be(0, 4), str("mif1heix")})), full_box("meta", 0, 0, children)});
}

// ---- CR3-like heads ----

struct Cr3Layout {
  Bytes hvcc;                       // the decoder configuration box to embed
  std::uint16_t thumb_width = 160;
  std::uint16_t thumb_height = 120;
  std::optional<std::uint16_t> orientation = 1;  // none: IFD0 without the tag
  bool little_endian = true;
  int entries_before_orientation = 1;  // other IFD0 entries ahead of it
  int entries_after_orientation = 0;
};

// An IFD0 in a TIFF block as the CMT1 record holds it.
inline Bytes tiff_ifd0(const Cr3Layout& s) {
  auto u16 = [&](std::uint64_t v) { return s.little_endian ? le(v, 2) : be(v, 2); };
  auto u32 = [&](std::uint64_t v) { return s.little_endian ? le(v, 4) : be(v, 4); };
  auto entry = [&](std::uint16_t tag, std::uint16_t type, std::uint32_t count, Bytes value) {
    // Pads the value on the right to the four-byte field, where TIFF keeps short values inline.
    // Orientation 6 becomes 06 00 00 00 in little-endian and 00 06 00 00 in big-endian order.
    value.resize(4, 0);
    return cat({u16(tag), u16(type), u32(count), value});
  };
  // Must match the entries appended below, since a reader uses it to find the end of the
  // directory.
  const int count = s.entries_before_orientation + (s.orientation ? 1 : 0) + s.entries_after_orientation;
  Bytes ifd = u16(count);
  for (int i = 0; i < s.entries_before_orientation; ++i) {
    // Count 4 covers the three letters and the zero that the padding supplies.
    append(ifd, entry(0x010F, 2, 4, str("Kov")));  // Make
  }
  if (s.orientation) append(ifd, entry(0x0112, 3, 1, u16(*s.orientation)));
  for (int i = 0; i < s.entries_after_orientation; ++i) {
    append(ifd, entry(0x0131, 2, 4, str("Kov")));  // Software
  }
  append(ifd, u32(0));  // no next IFD
  // The directory offset is 8 because the header is 2 + 2 + 4 bytes and the IFD follows at once.
  return cat({str(s.little_endian ? "II" : "MM"), u16(42), u32(8), ifd});
}

// ftyp "crx ", then moov holding the maker's uuid box (CNCV, CMT1 with the
// TIFF orientation, CMT2, THMB with version and flags) and a track whose
// sample entry carries the hvcC box.
inline Bytes cr3_head(const Cr3Layout& s) {
  // Has JPEG start and end markers but no picture, enough for a reader that only cuts the
  // thumbnail out by its length.
  const Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x04, 0x00, 0x00, 0xFF, 0xD9};
  const Bytes thmb = full_box("THMB", 0, 0,
                              cat({be(s.thumb_width, 2), be(s.thumb_height, 2), be(jpeg.size(), 4),
                                   be(1, 2), be(0, 2), jpeg}));
  // The 16-byte identifier comes straight after the box header, and the child boxes start only
  // behind it.
  const Bytes uuid = cat({Bytes{0x85, 0xC0, 0xB6, 0x87, 0x82, 0x0F, 0x11, 0xE0, 0x81, 0x11, 0xF4, 0xCE,
                                0x46, 0x2B, 0x6A, 0x48},
                          box("CNCV", str("KovaRaw/1.00")), box("CMT1", tiff_ifd0(s)),
                          box("CMT2", cat({str("II"), le(42, 2), le(8, 4), le(0, 2), le(0, 4)})), thmb});
  // The fixed fields of a video sample entry add up to 78 bytes (6 + 2 + 16 + 2 + 2 + 50). The
  // hvcC box must start right after them, or a reader would take field bytes for a box header.
  const Bytes sample_entry = box("hvc1", cat({Bytes(6, 0), be(1, 2), Bytes(16, 0), be(s.thumb_width, 2),
                                              be(s.thumb_height, 2), Bytes(50, 0), s.hvcc}));
  const Bytes trak = box("trak", box("mdia", box("minf", box("stbl", full_box("stsd", 0, 0, cat({be(1, 4),
                                                                                                 sample_entry}))))));
  return cat({box("ftyp", cat({str("crx "), be(1, 4), str("crx isom")})),
              box("moov", cat({box("uuid", uuid), full_box("mvhd", 0, 0, Bytes(96, 0)), trak}))});
}

// ---- committed test data ----

inline std::string data_path(std::string_view name) {
  // KOVA_SOURCE_DIR has to be defined for the build as a string, so the path does not depend on
  // the working directory.
  return std::string(KOVA_SOURCE_DIR) + "/libs/kova-ccapi/tests/data/" + std::string(name);
}

// A file that cannot be opened gives an empty vector and no error. Binary mode keeps line-ending
// bytes unchanged on Windows.
inline Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline Bytes data_file(std::string_view name) { return read_file(data_path(name)); }

}  // namespace kova::test
