/*
 * Finds thumbnails, previews, orientation and playing time in JPEG, HEIF, CR3 and movie files by
 * walking their headers, without decoding a picture. File supplies reads at given positions; the
 * readers load a limited head or hop from box to box, and report pictures as slices counted from
 * the start of the file. Byte access goes through small bounds-checked helpers, so damaged or
 * foreign input mostly ends as an absent value or empty facts. The HEIF parser fills one item list
 * in several passes whose order matters.
 */
#include "media.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

namespace camsim {

// Gives null when the path cannot be opened or is not a regular file, such as a folder. The size
// is taken once here, and later reads are cut to it.
std::shared_ptr<File> File::open(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  return std::shared_ptr<File>(new File(fd, static_cast<std::uint64_t>(st.st_size)));
}

File::~File() { ::close(fd_); }

// Returns fewer than `n` bytes at the end of the file or after a read error, and an empty string
// from the end onwards, so callers must check the length they got. pread leaves the descriptor's
// position alone, so reads of one File do not disturb each other.
std::string File::read(std::uint64_t offset, std::size_t n) const {
  std::string out;
  if (offset >= size_) return out;
  n = static_cast<std::size_t>(std::min<std::uint64_t>(n, size_ - offset));
  out.resize(n);
  std::size_t got = 0;
  while (got < n) {
    ssize_t r = ::pread(fd_, out.data() + got, n - got, static_cast<off_t>(offset + got));
    if (r < 0 && errno == EINTR) continue;
    // Zero here means the file has shrunk since it was opened; without the break the loop would
    // not end.
    if (r <= 0) break;
    got += static_cast<std::size_t>(r);
  }
  out.resize(got);
  return out;
}

namespace {

std::uint8_t byte_at(std::string_view d, std::uint64_t at) { return static_cast<std::uint8_t>(d[at]); }

bool fits(std::string_view d, std::uint64_t at, std::uint64_t n) {
  // Subtracting after the first test avoids `at + n`, which could wrap around for huge values
  // taken from a file.
  return at <= d.size() && n <= d.size() - at;
}

std::optional<std::uint64_t> be_n(std::string_view d, std::uint64_t at, std::uint64_t n) {
  // A width of 0 is valid and yields 0 without reading a byte; the iloc fields that may be left
  // out depend on this. Widths above 8 would not fit the result.
  if (n > 8 || !fits(d, at, n)) return std::nullopt;
  std::uint64_t v = 0;
  for (std::uint64_t i = 0; i < n; ++i) v = (v << 8) | byte_at(d, at + i);
  return v;
}

// Reads integers one after the other; any read past the end spoils the cursor.
struct Cursor {
  std::string_view d;
  std::uint64_t at;
  bool ok = true;

  std::uint64_t take(std::uint64_t n) {
    auto v = be_n(d, at, n);
    if (!v) {
      // The 0 returned here looks like real data, and a later, shorter read may still succeed, so
      // `ok` must be checked before values are used. It is never set back to true.
      ok = false;
      return 0;
    }
    at += n;
    return *v;
  }
  void skip(std::uint64_t n) {
    if (!fits(d, at, n)) ok = false;
    else at += n;
  }
};

// Offsets are counted from the TIFF header, not from the start of the file that holds it.
struct Tiff {
  std::string_view d;
  bool little = false;

  std::optional<std::uint32_t> u16(std::uint64_t at) const {
    if (!fits(d, at, 2)) return std::nullopt;
    return little ? (byte_at(d, at) | (byte_at(d, at + 1) << 8)) : ((byte_at(d, at) << 8) | byte_at(d, at + 1));
  }
  std::optional<std::uint32_t> u32(std::uint64_t at) const {
    if (!fits(d, at, 4)) return std::nullopt;
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      // Little-endian bytes are taken from the last to the first, so 06 00 00 00 gives 6.
      std::uint32_t b = byte_at(d, at + static_cast<std::uint64_t>(little ? 3 - i : i));
      v = (v << 8) | b;
    }
    return v;
  }
};

std::optional<Tiff> open_tiff(std::string_view tiff) {
  // The header is 8 bytes long: byte order mark, a fixed number, and at offset 4 the position of
  // the first IFD.
  if (tiff.size() < 8) return std::nullopt;
  if (tiff.substr(0, 2) == "II") return Tiff{tiff, true};
  if (tiff.substr(0, 2) == "MM") return Tiff{tiff, false};
  return std::nullopt;
}

// The value of the first entry with `tag` in the IFD at `ifd`, read as 16 or 32 bits.
std::optional<std::uint32_t> ifd_value(const Tiff& t, std::uint64_t ifd, std::uint16_t tag, bool wide) {
  auto count = t.u16(ifd);
  if (!count) return std::nullopt;
  // The cap limits the work a false entry count can cause.
  for (std::uint32_t i = 0; i < std::min<std::uint32_t>(*count, 512); ++i) {
    std::uint64_t e = ifd + 2 + 12ull * i;
    auto tg = t.u16(e);
    if (!tg) return std::nullopt;
    // An entry is 12 bytes with its value at offset 8. A 16-bit value fills the front of that
    // 4-byte field, so big-endian 00 06 00 00 must be read as 16 bits to give 6; as 32 bits it
    // would be 393216.
    if (*tg == tag) return wide ? t.u32(e + 8) : t.u16(e + 8);
  }
  return std::nullopt;
}

std::optional<std::uint64_t> next_ifd(const Tiff& t, std::uint64_t ifd) {
  auto count = t.u16(ifd);
  if (!count) return std::nullopt;
  // The link to the next IFD follows the last entry: an IFD at 8 with 2 entries has it at 8 + 2 +
  // 24 = 34. A link of 0 ends the chain.
  auto next = t.u32(ifd + 2 + 12ull * *count);
  if (!next || *next == 0) return std::nullopt;
  return *next;
}

std::size_t find(std::string_view d, std::string_view what, std::size_t from = 0) { return d.find(what, from); }

}  // namespace

std::optional<std::uint16_t> be16(std::string_view d, std::uint64_t at) {
  auto v = be_n(d, at, 2);
  if (!v) return std::nullopt;
  return static_cast<std::uint16_t>(*v);
}
std::optional<std::uint32_t> be32(std::string_view d, std::uint64_t at) {
  auto v = be_n(d, at, 4);
  if (!v) return std::nullopt;
  return static_cast<std::uint32_t>(*v);
}
std::optional<std::uint64_t> be64(std::string_view d, std::uint64_t at) { return be_n(d, at, 8); }

// Lists the boxes side by side in [start, end) without going into them. The walk stops at the
// first box that is malformed or runs past the limit and keeps those before it. Offsets are
// relative to `data`.
std::vector<Box> parse_boxes(std::string_view data, std::uint64_t start, std::uint64_t end) {
  std::vector<Box> out;
  const std::uint64_t limit = std::min<std::uint64_t>(end, data.size());
  std::uint64_t p = start;
  while (p < limit && limit - p >= 8) {
    std::uint64_t size = *be32(data, p);
    std::uint64_t header = 8;
    // Size 1 means that a 64-bit size follows the type, which makes the header 16 bytes; size 0
    // means that the box reaches to the limit. Other sizes below 8 cannot even cover the header.
    if (size == 1) {
      auto big = be64(data, p + 8);
      if (!big || *big < 16) break;
      size = *big;
      header = 16;
    } else if (size == 0) {
      size = limit - p;
    } else if (size < 8) {
      break;
    }
    if (size > limit - p) break;
    Box b;
    b.offset = p;
    b.size = size;
    b.header = header;
    std::memcpy(b.type.data(), data.data() + p + 4, 4);
    out.push_back(b);
    p += size;
  }
  return out;
}

std::optional<Box> first_box(const std::vector<Box>& boxes, std::string_view type) {
  for (const auto& b : boxes)
    if (b.is(type)) return b;
  return std::nullopt;
}

// The pointer refers into `items` and is void once that vector grows or the HeifMeta is gone.
const HeifItem* HeifMeta::item(std::uint32_t id) const {
  for (const auto& it : items)
    if (it.id == id) return &it;
  return nullptr;
}

std::optional<Box> HeifMeta::property(const HeifItem& it, std::string_view type) const {
  std::optional<Box> found;
  // Property numbers start at 1, and 0 stands for none. If several of the type are attached, the
  // last one wins.
  for (auto k : it.properties)
    if (k >= 1 && k <= properties.size() && properties[k - 1].is(type)) found = properties[k - 1];
  return found;
}

std::optional<HeifMeta> parse_heif_meta(std::string_view d) {
  auto meta = first_box(parse_boxes(d, 0, d.size()), "meta");
  if (!meta) return std::nullopt;
  HeifMeta m;
  m.meta = *meta;
  // meta has 4 bytes of version and flags before its children.
  auto children = parse_boxes(d, meta->payload() + 4, meta->end());

  if (auto pitm = first_box(children, "pitm")) {
    Cursor c{d, pitm->payload()};
    auto version = c.take(1);
    c.skip(3);
    m.primary = static_cast<std::uint32_t>(c.take(version == 0 ? 2 : 4));
    if (!c.ok) m.primary = 0;
  }

  // Runs before iloc and ipma, which attach their data to items by id. The entry count is skipped,
  // since the boxes themselves are walked.
  if (auto iinf = first_box(children, "iinf")) {
    Cursor c{d, iinf->payload()};
    auto version = c.take(1);
    c.skip(3);
    c.skip(version == 0 ? 2 : 4);
    if (c.ok) {
      for (const auto& infe : parse_boxes(d, c.at, iinf->end())) {
        if (!infe.is("infe")) continue;
        Cursor e{d, infe.payload()};
        auto v = e.take(1);
        e.skip(3);
        // Entries before version 2 carry no four-character item type.
        if (v < 2) continue;
        HeifItem it;
        it.id = static_cast<std::uint32_t>(e.take(v == 2 ? 2 : 4));
        e.skip(2);
        if (!e.ok || !fits(d, e.at, 4)) continue;
        it.type = std::string(d.substr(e.at, 4));
        m.items.push_back(std::move(it));
      }
    }
  }

  if (auto iloc = first_box(children, "iloc")) {
    m.iloc = iloc;
    Cursor c{d, iloc->payload()};
    auto version = c.take(1);
    c.skip(3);
    auto sizes = c.take(1);
    auto sizes2 = c.take(1);
    // Each half byte is a field width: 0x44 means 4-byte offsets and 4-byte lengths. A base width
    // of 0 makes every base read as 0.
    const std::uint64_t offset_size = sizes >> 4, length_size = sizes & 15, base_size = sizes2 >> 4;
    const std::uint64_t index_size = (version == 1 || version == 2) ? (sizes2 & 15) : 0;
    auto count = c.take(version < 2 ? 2 : 4);
    for (std::uint64_t i = 0; c.ok && i < count; ++i) {
      auto id = static_cast<std::uint32_t>(c.take(version < 2 ? 2 : 4));
      std::uint8_t construction = 0;
      if (version == 1 || version == 2) construction = static_cast<std::uint8_t>(c.take(2) & 15);
      c.skip(2);
      auto base = c.take(base_size);
      auto extents = c.take(2);
      std::vector<Slice> slices;
      for (std::uint64_t k = 0; c.ok && k < extents; ++k) {
        c.skip(index_size);
        auto off = c.take(offset_size);
        auto len = c.take(length_size);
        slices.push_back({base + off, len});
      }
      // An item cut off in the middle is dropped; those already stored stay.
      if (!c.ok) break;
      bool known = false;
      for (auto& it : m.items)
        if (it.id == id) {
          it.construction = construction;
          it.extents = slices;
          known = true;
        }
      // An id that iinf did not list is still kept, with an empty type.
      if (!known) {
        HeifItem it;
        it.id = id;
        it.construction = construction;
        it.extents = std::move(slices);
        m.items.push_back(std::move(it));
      }
    }
  }

  if (auto iref = first_box(children, "iref")) {
    Cursor h{d, iref->payload()};
    auto version = h.take(1);
    h.skip(3);
    const std::uint64_t w = version == 0 ? 2 : 4;
    if (h.ok) {
      for (const auto& ref : parse_boxes(d, h.at, iref->end())) {
        // A thmb reference leads from the thumbnail to the pictures it belongs to, hence the order
        // of the pairs.
        if (!ref.is("thmb")) continue;
        Cursor c{d, ref.payload()};
        auto from = static_cast<std::uint32_t>(c.take(w));
        auto n = c.take(2);
        for (std::uint64_t i = 0; c.ok && i < n; ++i) {
          auto to = static_cast<std::uint32_t>(c.take(w));
          if (c.ok) m.thumbnails.emplace_back(from, to);
        }
      }
    }
  }

  if (auto iprp = first_box(children, "iprp")) {
    m.iprp = iprp;
    auto kids = parse_boxes(d, iprp->payload(), iprp->end());
    m.ipco = first_box(kids, "ipco");
    m.ipma = first_box(kids, "ipma");
    if (m.ipco) m.properties = parse_boxes(d, m.ipco->payload(), m.ipco->end());
    if (m.ipma) {
      Cursor c{d, m.ipma->payload()};
      auto version = c.take(1);
      c.skip(2);
      auto flags = c.take(1);
      auto n = c.take(4);
      for (std::uint64_t i = 0; c.ok && i < n; ++i) {
        auto id = static_cast<std::uint32_t>(c.take(version == 0 ? 2 : 4));
        auto count = c.take(1);
        std::vector<std::uint16_t> props;
        for (std::uint64_t k = 0; c.ok && k < count; ++k) {
          auto a = c.take((flags & 1) ? 2 : 1);
          // The top bit marks a property as essential and is not part of its number: 0x83 is
          // property 3.
          props.push_back(static_cast<std::uint16_t>((flags & 1) ? (a & 0x7fff) : (a & 0x7f)));
        }
        if (!c.ok) break;
        for (auto& it : m.items)
          if (it.id == id) it.properties = props;
      }
    }
  }
  return m;
}

std::optional<std::uint16_t> tiff_orientation(std::string_view tiff) {
  auto t = open_tiff(tiff);
  if (!t) return std::nullopt;
  auto ifd0 = t->u32(4);
  if (!ifd0) return std::nullopt;
  auto v = ifd_value(*t, *ifd0, 0x0112, false);
  if (!v) return std::nullopt;
  // The value is not limited to 1 to 8 here; orientation_degrees() treats values it does not know
  // as 0.
  return static_cast<std::uint16_t>(*v);
}

// Clockwise degrees needed to show the picture upright. The mirrored orientations 2, 4, 5 and 7
// fall under the default.
int orientation_degrees(std::optional<std::uint16_t> orientation) {
  if (!orientation) return 0;
  switch (*orientation) {
    case 3: return 180;
    case 6: return 90;
    case 8: return 270;
    default: return 0;
  }
}

JpegFacts read_jpeg(const File& file) {
  JpegFacts facts;
  const std::string head = file.read(0, 128 * 1024);
  std::string_view d = head;
  if (d.size() < 4 || byte_at(d, 0) != 0xFF || byte_at(d, 1) != 0xD8) return facts;
  std::uint64_t p = 2;
  while (fits(d, p, 4) && byte_at(d, p) == 0xFF) {
    const std::uint8_t marker = byte_at(d, p + 1);
    if (marker == 0xDA || marker == 0xD9) break;  // image data begins: no more metadata
    const std::uint64_t len = *be16(d, p + 2);
    if (len < 2) break;
    if (marker == 0xE1 && fits(d, p + 4, 6) && d.substr(p + 4, 6) == std::string_view("Exif\0\0", 6)) {
      const std::uint64_t base = p + 10;
      // The segment length counts its own 2 bytes and the 6 of the Exif signature: a length of 100
      // leaves 92 bytes of TIFF.
      std::string_view tiff = d.substr(base, std::min<std::uint64_t>(len - 8, d.size() - base));
      facts.orientation = tiff_orientation(tiff);
      if (auto t = open_tiff(tiff)) {
        if (auto ifd0 = t->u32(4)) {
          if (auto ifd1 = next_ifd(*t, *ifd0)) {
            auto off = ifd_value(*t, *ifd1, 0x0201, true);
            auto n = ifd_value(*t, *ifd1, 0x0202, true);
            // The offset counts from the TIFF header: with that at 12, an offset of 200 is file
            // position 212. The end is checked against the file, not the head.
            if (off && n && *n > 0 && base + *off + *n <= file.size()) facts.thumbnail = Slice{base + *off, *n};
          }
        }
      }
      break;
    }
    // The length leaves out the 2 marker bytes, so they are added.
    p += 2 + len;
  }
  return facts;
}

HeifFacts read_heif(const File& file) {
  HeifFacts facts;
  // The meta box must lie wholly within this first MiB, because parse_boxes() drops a box that is
  // cut off.
  const std::string head = file.read(0, 1024 * 1024);
  auto meta = parse_heif_meta(head);
  if (!meta) return facts;
  for (auto [thumb, master] : meta->thumbnails) {
    const HeifItem* it = meta->item(thumb);
    // Only HEVC items with construction 0 qualify, as their extents are plain file positions. The
    // first usable thumbnail is taken, whichever picture it belongs to.
    if (!it || it->type != "hvc1" || it->construction != 0 || it->extents.empty()) continue;
    bool inside = true;
    for (auto s : it->extents)
      if (s.offset > file.size() || s.length > file.size() - s.offset || s.length == 0) inside = false;
    if (!inside) continue;
    facts.thumbnail = it->extents;
    break;
  }
  if (const HeifItem* primary = meta->item(meta->primary)) {
    if (auto irot = meta->property(*primary, "irot")) {
      if (irot->payload() < head.size()) {
        const int turns_ccw = byte_at(head, irot->payload()) & 3;
        // irot counts quarter turns counter-clockwise, the result is clockwise: 1 turn gives 270,
        // and the modulo turns 4 back into 0.
        facts.primary_degrees = ((4 - turns_ccw) % 4) * 90;
      }
    }
  }
  return facts;
}

Cr3Facts read_cr3(const File& file) {
  Cr3Facts facts;
  const std::string head = file.read(0, 256 * 1024);
  std::string_view d = head;
  // The TIFF data starts right after the four type characters, and its own offsets count from
  // there.
  if (auto c = find(d, "CMT1"); c != std::string_view::npos) facts.orientation = tiff_orientation(d.substr(c + 4));
  if (auto t = find(d, "THMB"); t != std::string_view::npos) {
    auto len = be32(d, t + kCr3LengthAt);
    std::uint64_t data = t + kCr3DataAt;
    // For HEVC an hvcC box stands before the picture. Its size is added to step over it, so the
    // slice holds picture data only.
    if (fits(d, data, 8) && d.substr(data + 4, 4) == "hvcC") data += *be32(d, data);
    if (len && *len > 0 && data + *len <= file.size()) facts.thumbnail = Slice{data, *len};
  }
  // The preview sits in a box of its own after moov; walk the top level by its headers.
  std::uint64_t p = 0;
  // Reads only headers, so large boxes are passed over without loading them. The guard limits the
  // number of boxes visited.
  for (int guard = 0; guard < 64 && p + 8 <= file.size(); ++guard) {
    const std::string h = file.read(p, 16);
    auto size32 = be32(h, 0);
    if (!size32) break;
    std::uint64_t size = *size32;
    if (size == 1) size = be64(h, 8).value_or(0);
    if (size == 0) size = file.size() - p;
    if (size < 8 || size > file.size() - p) break;
    if (h.substr(4, 4) == "uuid") {
      const std::string inner = file.read(p, 96);
      if (auto m = inner.find("PRVW"); m != std::string::npos) {
        auto len = be32(inner, m + kCr3LengthAt);
        const std::uint64_t at = p + m + kCr3DataAt;
        // The preview must end inside its own box, a tighter test than the end of the file.
        if (len && *len > 0 && at + *len <= p + size) facts.preview = Slice{at, *len};
      }
    }
    p += size;
  }
  return facts;
}

std::optional<std::uint64_t> read_movie_seconds(const File& file) {
  std::uint64_t p = 0;
  // moov may come after the media data, so the walk hops over boxes by their size until it finds
  // it.
  for (int guard = 0; guard < 4096 && p + 8 <= file.size(); ++guard) {
    const std::string h = file.read(p, 16);
    auto size32 = be32(h, 0);
    if (!size32) return std::nullopt;
    std::uint64_t size = *size32, header = 8;
    if (size == 1) {
      size = be64(h, 8).value_or(0);
      header = 16;
    }
    if (size == 0) size = file.size() - p;
    if (size < header || size > file.size() - p) return std::nullopt;
    if (h.substr(4, 4) == "moov") {
      // moov is loaded whole, so its size is capped to bound the memory used.
      if (size > 64ull * 1024 * 1024) return std::nullopt;
      const std::string moov = file.read(p, static_cast<std::size_t>(size));
      auto mvhd = first_box(parse_boxes(moov, header, moov.size()), "mvhd");
      if (!mvhd) return std::nullopt;
      Cursor c{moov, mvhd->payload()};
      auto version = c.take(1);
      c.skip(3);
      // Skips the creation and modification times, 8 bytes each in version 1 and 4 otherwise.
      c.skip(version == 1 ? 16 : 8);
      auto scale = c.take(4);
      auto duration = c.take(version == 1 ? 8 : 4);
      if (!c.ok || scale == 0) return std::nullopt;
      // Rounds to the nearest second, halves upwards: at scale 1000, 2499 gives 2 and 2500 gives
      // 3.
      return (duration + scale / 2) / scale;
    }
    p += size;
  }
  return std::nullopt;
}

}  // namespace camsim
