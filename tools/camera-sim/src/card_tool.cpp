// camera-sim-card: builds the files of a sample card that the image tools
// cannot write themselves.
//
//   jpeg --image MAIN.jpg --thumb SMALL.jpg [--orientation N] --out FILE
//       MAIN with an EXIF block holding the orientation and SMALL as the
//       embedded thumbnail.
//   cr3 (--thumb-heif SMALL.heic | --thumb-jpeg SMALL.jpg) [--preview P.jpg]
//       [--orientation N] [--big-endian] [--raw-bytes N] --out FILE
//       A CR3 container: ftyp "crx ", moov with the maker box holding CMT1
//       (TIFF with the orientation) and THMB (the thumbnail, with its hvcC
//       when it is HEVC), a preview box with PRVW, and mdat filler.
//   heif-rotate --in FILE --turns N --out FILE
//       The HEIF with an irot property (N counter-clockwise quarter turns) on
//       every coded picture item.

#include <array>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "media.hpp"

namespace {

using camsim::Box;
using camsim::parse_boxes;

std::optional<std::string> slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool spit(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  return static_cast<bool>(out);
}

void put_be(std::string& o, std::uint64_t v, int n) {
  for (int i = n - 1; i >= 0; --i) o.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void put_le(std::string& o, std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i) o.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void set_be32(std::string& o, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) o[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * (3 - i))) & 0xFF);
}

std::string box(const char* type, const std::string& payload) {
  std::string o;
  put_be(o, 8 + payload.size(), 4);
  o.append(type, 4);
  return o + payload;
}

std::string uuid_box(const std::array<std::uint8_t, 16>& id, const std::string& payload) {
  std::string p(reinterpret_cast<const char*>(id.data()), id.size());
  return box("uuid", p + payload);
}

// A TIFF block whose IFD0 holds Make, Model and Orientation, in either byte order.
std::string tiff_block(std::uint16_t orientation, bool big_endian, std::string make, std::string model) {
  auto put = [&](std::string& o, std::uint64_t v, int n) { big_endian ? put_be(o, v, n) : put_le(o, v, n); };
  make.push_back('\0');
  model.push_back('\0');
  std::string t = big_endian ? "MM" : "II";
  put(t, 42, 2);
  put(t, 8, 4);
  const std::uint32_t entries = 3;
  const std::uint32_t data_at = 8 + 2 + entries * 12 + 4;
  put(t, entries, 2);
  put(t, 0x010F, 2), put(t, 2, 2), put(t, make.size(), 4), put(t, data_at, 4);
  put(t, 0x0110, 2), put(t, 2, 2), put(t, model.size(), 4), put(t, data_at + make.size(), 4);
  put(t, 0x0112, 2), put(t, 3, 2), put(t, 1, 4), put(t, orientation, 2), put(t, 0, 2);
  put(t, 0, 4);
  return t + make + model;
}

// Width and height from a JPEG's frame header.
std::optional<std::pair<std::uint16_t, std::uint16_t>> jpeg_size(const std::string& j) {
  std::size_t p = 2;
  while (p + 9 < j.size() && static_cast<std::uint8_t>(j[p]) == 0xFF) {
    const auto m = static_cast<std::uint8_t>(j[p + 1]);
    const std::size_t len = (static_cast<std::uint8_t>(j[p + 2]) << 8) | static_cast<std::uint8_t>(j[p + 3]);
    if (m >= 0xC0 && m <= 0xC3) {
      auto h = camsim::be16(j, p + 5), w = camsim::be16(j, p + 7);
      if (h && w) return std::make_pair(*w, *h);
      return std::nullopt;
    }
    p += 2 + len;
  }
  return std::nullopt;
}

struct Args {
  std::map<std::string, std::string> values;
  bool flag(const std::string& k) const { return values.count(k) > 0; }
  std::string get(const std::string& k, std::string fallback = {}) const {
    auto it = values.find(k);
    return it == values.end() ? fallback : it->second;
  }
  // A number option; absent or malformed values give the fallback.
  std::uint64_t num(const std::string& k, std::uint64_t fallback) const {
    auto it = values.find(k);
    if (it == values.end()) return fallback;
    std::uint64_t v = 0;
    const auto& s = it->second;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return ec == std::errc() && p == s.data() + s.size() ? v : fallback;
  }
};

int fail(const std::string& msg) {
  std::fprintf(stderr, "camera-sim-card: %s\n", msg.c_str());
  return 1;
}

int make_jpeg(const Args& a) {
  auto image = slurp(a.get("--image"));
  auto thumb = slurp(a.get("--thumb"));
  if (!image || !thumb) return fail("jpeg needs readable --image and --thumb");
  if (image->size() < 4 || static_cast<std::uint8_t>((*image)[0]) != 0xFF || static_cast<std::uint8_t>((*image)[1]) != 0xD8)
    return fail("--image is not a JPEG");
  const auto orientation = static_cast<std::uint16_t>(a.num("--orientation", 1));

  // TIFF: IFD0 (Make, Model, Orientation) then IFD1 pointing at the thumbnail.
  std::string t = "II";
  put_le(t, 42, 2);
  put_le(t, 8, 4);
  const std::string make = std::string("Canon") + '\0', model = std::string("Camera Sim") + '\0';
  const std::uint32_t ifd0 = 8, ifd0_size = 2 + 3 * 12 + 4;
  const std::uint32_t strings = ifd0 + ifd0_size;
  const std::uint32_t ifd1 = strings + static_cast<std::uint32_t>(make.size() + model.size());
  const std::uint32_t ifd1_size = 2 + 3 * 12 + 4;
  const std::uint32_t thumb_at = ifd1 + ifd1_size;
  put_le(t, 3, 2);
  put_le(t, 0x010F, 2), put_le(t, 2, 2), put_le(t, make.size(), 4), put_le(t, strings, 4);
  put_le(t, 0x0110, 2), put_le(t, 2, 2), put_le(t, model.size(), 4), put_le(t, strings + make.size(), 4);
  put_le(t, 0x0112, 2), put_le(t, 3, 2), put_le(t, 1, 4), put_le(t, orientation, 2), put_le(t, 0, 2);
  put_le(t, ifd1, 4);
  t += make + model;
  put_le(t, 3, 2);
  put_le(t, 0x0103, 2), put_le(t, 3, 2), put_le(t, 1, 4), put_le(t, 6, 2), put_le(t, 0, 2);
  put_le(t, 0x0201, 2), put_le(t, 4, 2), put_le(t, 1, 4), put_le(t, thumb_at, 4);
  put_le(t, 0x0202, 2), put_le(t, 4, 2), put_le(t, 1, 4), put_le(t, thumb->size(), 4);
  put_le(t, 0, 4);
  t += *thumb;
  const std::string exif = std::string("Exif\0\0", 6) + t;
  if (exif.size() + 2 > 0xFFFF) return fail("--thumb is too large for an EXIF block");

  std::string out = "\xFF\xD8\xFF\xE1";
  put_be(out, exif.size() + 2, 2);
  out += exif;
  // Copy the image's segments after its SOI, leaving out any EXIF block of its own.
  std::size_t p = 2;
  const std::string& j = *image;
  while (p + 4 <= j.size() && static_cast<std::uint8_t>(j[p]) == 0xFF) {
    const auto m = static_cast<std::uint8_t>(j[p + 1]);
    if (m == 0xDA) break;
    const std::size_t len = (static_cast<std::uint8_t>(j[p + 2]) << 8) | static_cast<std::uint8_t>(j[p + 3]);
    const bool is_exif = m == 0xE1 && j.compare(p + 4, 6, std::string("Exif\0\0", 6)) == 0;
    if (!is_exif) out.append(j, p, 2 + len);
    p += 2 + len;
  }
  out.append(j, p, std::string::npos);
  return spit(a.get("--out"), out) ? 0 : fail("cannot write --out");
}

// The fixed fields shared by THMB and PRVW, then the picture.
std::string picture_box(const char* type, std::uint8_t version, std::uint16_t w, std::uint16_t h, const std::string& config,
                        const std::string& data) {
  std::string p;
  put_be(p, version, 1);
  put_be(p, 0, 3);
  put_be(p, 0, 2);
  put_be(p, w, 2);
  put_be(p, h, 2);
  put_be(p, data.size(), 4);
  put_be(p, 0, 2);
  return box(type, p + config + data);
}

int make_cr3(const Args& a) {
  std::string config, data;
  std::uint16_t w = 0, h = 0;
  std::uint8_t version = 0;
  if (a.flag("--thumb-heif")) {
    auto heif = slurp(a.get("--thumb-heif"));
    if (!heif) return fail("cannot read --thumb-heif");
    auto meta = camsim::parse_heif_meta(*heif);
    const camsim::HeifItem* item = meta ? meta->item(meta->primary) : nullptr;
    if (!item || item->type != "hvc1") return fail("--thumb-heif has no HEVC primary picture");
    auto hvcc = meta->property(*item, "hvcC");
    auto ispe = meta->property(*item, "ispe");
    if (!hvcc || !ispe) return fail("--thumb-heif lacks hvcC or ispe");
    config = heif->substr(hvcc->offset, hvcc->size);
    w = static_cast<std::uint16_t>(camsim::be32(*heif, ispe->payload() + 4).value_or(0));
    h = static_cast<std::uint16_t>(camsim::be32(*heif, ispe->payload() + 8).value_or(0));
    for (auto s : item->extents) {
      if (s.offset + s.length > heif->size()) return fail("--thumb-heif extent outside the file");
      data += heif->substr(s.offset, s.length);
    }
    version = 1;
  } else if (a.flag("--thumb-jpeg")) {
    auto jpeg = slurp(a.get("--thumb-jpeg"));
    if (!jpeg) return fail("cannot read --thumb-jpeg");
    auto size = jpeg_size(*jpeg);
    if (!size) return fail("--thumb-jpeg is not a JPEG");
    std::tie(w, h) = *size;
    data = *jpeg;
  } else {
    return fail("cr3 needs --thumb-heif or --thumb-jpeg");
  }
  const auto orientation = static_cast<std::uint16_t>(a.num("--orientation", 1));
  const bool big = a.flag("--big-endian");

  constexpr std::array<std::uint8_t, 16> kMaker{0x85, 0xc0, 0xb6, 0x87, 0x82, 0x0f, 0x11, 0xe0,
                                                0x81, 0x11, 0xf4, 0xce, 0x46, 0x2b, 0x6a, 0x48};
  constexpr std::array<std::uint8_t, 16> kPreview{0xea, 0xf4, 0x2b, 0x5e, 0x1c, 0x98, 0x4b, 0x88,
                                                  0xb9, 0xfb, 0xb7, 0xdc, 0x40, 0x6e, 0x4d, 0x16};
  std::string ftyp;
  ftyp += "crx ";
  put_be(ftyp, 1, 4);
  ftyp += "crx isom";
  std::string maker = box("CNCV", "CanonCR3_001/01.09.00/00.00.00");
  maker += box("CMT1", tiff_block(orientation, big, "Canon", "Camera Sim"));
  maker += picture_box("THMB", version, w, h, config, data);
  std::string mvhd;
  put_be(mvhd, 0, 4);        // version, flags
  put_be(mvhd, 0, 8);        // creation, modification
  put_be(mvhd, 1000, 4);     // time scale
  put_be(mvhd, 0, 4);        // duration
  put_be(mvhd, 0x00010000, 4);
  put_be(mvhd, 0x0100, 2);
  mvhd.append(10, '\0');
  for (std::uint32_t m : {0x00010000u, 0u, 0u, 0u, 0x00010000u, 0u, 0u, 0u, 0x40000000u}) put_be(mvhd, m, 4);
  mvhd.append(24, '\0');
  put_be(mvhd, 2, 4);
  std::string out = box("ftyp", ftyp) + box("moov", uuid_box(kMaker, maker) + box("mvhd", mvhd));

  if (a.flag("--preview")) {
    auto prvw = slurp(a.get("--preview"));
    if (!prvw) return fail("cannot read --preview");
    auto size = jpeg_size(*prvw);
    if (!size) return fail("--preview is not a JPEG");
    std::string payload;
    put_be(payload, 0, 4);
    put_be(payload, 1, 4);
    payload += picture_box("PRVW", 0, size->first, size->second, {}, *prvw);
    out += uuid_box(kPreview, payload);
  }
  // Raw data stand-in: a fixed pseudo-random pattern, so files do not compress away.
  const std::uint64_t raw = a.num("--raw-bytes", 262144);
  std::string filler;
  filler.reserve(raw);
  std::uint64_t x = 0x9E3779B97F4A7C15ull;
  for (std::uint64_t i = 0; i < raw; ++i) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    filler.push_back(static_cast<char>(x & 0xFF));
  }
  out += box("mdat", filler);
  return spit(a.get("--out"), out) ? 0 : fail("cannot write --out");
}

int heif_rotate(const Args& a) {
  auto in = slurp(a.get("--in"));
  if (!in) return fail("cannot read --in");
  const int turns = static_cast<int>(a.num("--turns", 0) & 3);
  auto meta = camsim::parse_heif_meta(*in);
  if (!meta || !meta->iloc || !meta->iprp || !meta->ipco || !meta->ipma) return fail("--in is not a HEIF with items");
  const std::string& d = *in;
  const std::uint16_t irot_index = static_cast<std::uint16_t>(meta->properties.size() + 1);
  if (irot_index > 127) return fail("too many properties");

  // ipma with one more association for every coded picture item.
  const Box& ipma = *meta->ipma;
  const std::uint64_t q = ipma.payload();
  const std::uint8_t version = static_cast<std::uint8_t>(d[q]);
  const bool wide = (static_cast<std::uint8_t>(d[q + 3]) & 1) != 0;
  std::string new_ipma = d.substr(q, 8);
  const std::uint32_t entries = camsim::be32(d, q + 4).value_or(0);
  std::uint64_t p = q + 8;
  const int idw = version == 0 ? 2 : 4;
  for (std::uint32_t e = 0; e < entries; ++e) {
    const std::uint64_t id = idw == 2 ? camsim::be16(d, p).value_or(0) : camsim::be32(d, p).value_or(0);
    const std::uint8_t count = static_cast<std::uint8_t>(d[p + static_cast<std::uint64_t>(idw)]);
    const std::uint64_t assoc = static_cast<std::uint64_t>(count) * (wide ? 2 : 1);
    const camsim::HeifItem* it = meta->item(static_cast<std::uint32_t>(id));
    const bool picture = it && it->type == "hvc1";
    new_ipma += d.substr(p, static_cast<std::size_t>(idw));
    put_be(new_ipma, count + (picture ? 1 : 0), 1);
    new_ipma += d.substr(p + static_cast<std::uint64_t>(idw) + 1, assoc);
    if (picture) put_be(new_ipma, (wide ? 0x8000u : 0x80u) | irot_index, wide ? 2 : 1);
    p += static_cast<std::uint64_t>(idw) + 1 + assoc;
  }
  std::string irot = box("irot", std::string(1, static_cast<char>(turns)));
  std::string new_ipco = box("ipco", d.substr(meta->ipco->payload(), meta->ipco->end() - meta->ipco->payload()) + irot);
  std::string ipma_box;
  put_be(ipma_box, 8 + new_ipma.size(), 4);
  ipma_box += "ipma" + new_ipma;
  std::string iprp_inner;
  for (const auto& b : parse_boxes(d, meta->iprp->payload(), meta->iprp->end())) {
    if (b.is("ipco")) iprp_inner += new_ipco;
    else if (b.is("ipma")) iprp_inner += ipma_box;
    else iprp_inner += d.substr(b.offset, b.size);
  }
  const std::string new_iprp = box("iprp", iprp_inner);
  const std::int64_t delta = static_cast<std::int64_t>(new_iprp.size()) - static_cast<std::int64_t>(meta->iprp->size);

  // meta with the new iprp; item data after meta moves by delta.
  std::string m = d.substr(meta->meta.offset, meta->iprp->offset - meta->meta.offset) + new_iprp +
                  d.substr(meta->iprp->end(), meta->meta.end() - meta->iprp->end());
  set_be32(m, 0, static_cast<std::uint32_t>(m.size()));
  // Patch iloc in place (it precedes iprp, so its position in m is unchanged).
  const std::uint64_t u = meta->iloc->payload() - meta->meta.offset;
  const int iv = static_cast<std::uint8_t>(m[u]);
  const int osz = static_cast<std::uint8_t>(m[u + 4]) >> 4, lsz = static_cast<std::uint8_t>(m[u + 4]) & 15;
  const int bsz = static_cast<std::uint8_t>(m[u + 5]) >> 4;
  const int isz = (iv == 1 || iv == 2) ? (static_cast<std::uint8_t>(m[u + 5]) & 15) : 0;
  std::uint64_t c = u + 6;
  const std::uint64_t count = iv < 2 ? camsim::be16(m, c).value_or(0) : camsim::be32(m, c).value_or(0);
  c += iv < 2 ? 2 : 4;
  const std::uint64_t meta_end = meta->meta.end();
  auto shift = [&](std::uint64_t at, int n) {
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | static_cast<std::uint8_t>(m[at + static_cast<std::uint64_t>(i)]);
    if (v < meta_end) return;
    v = static_cast<std::uint64_t>(static_cast<std::int64_t>(v) + delta);
    for (int i = n - 1; i >= 0; --i, v >>= 8) m[at + static_cast<std::uint64_t>(i)] = static_cast<char>(v & 0xFF);
  };
  for (std::uint64_t i = 0; i < count; ++i) {
    c += iv < 2 ? 2 : 4;
    std::uint8_t construction = 0;
    if (iv == 1 || iv == 2) {
      construction = static_cast<std::uint8_t>(m[c + 1]) & 15;
      c += 2;
    }
    c += 2;
    const std::uint64_t base_at = c;
    c += static_cast<std::uint64_t>(bsz);
    const std::uint64_t extents = camsim::be16(m, c).value_or(0);
    c += 2;
    if (construction == 0 && bsz > 0) shift(base_at, bsz);
    for (std::uint64_t k = 0; k < extents; ++k) {
      c += static_cast<std::uint64_t>(isz);
      if (construction == 0 && bsz == 0 && osz > 0) shift(c, osz);
      c += static_cast<std::uint64_t>(osz + lsz);
    }
  }
  const std::string out = d.substr(0, meta->meta.offset) + m + d.substr(meta->meta.end());
  return spit(a.get("--out"), out) ? 0 : fail("cannot write --out");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return fail("usage: camera-sim-card (jpeg|cr3|heif-rotate) [options]");
  const std::string cmd = argv[1];
  Args a;
  for (int i = 2; i < argc; ++i) {
    std::string k = argv[i];
    if (k.rfind("--", 0) != 0) return fail("unexpected argument " + k);
    if (k == "--big-endian") {
      a.values[k] = "1";
    } else if (i + 1 < argc) {
      a.values[k] = argv[++i];
    } else {
      return fail(k + " needs a value");
    }
  }
  if (!a.flag("--out")) return fail("--out is required");
  if (cmd == "jpeg") return make_jpeg(a);
  if (cmd == "cr3") return make_cr3(a);
  if (cmd == "heif-rotate") return heif_rotate(a);
  return fail("unknown command " + cmd);
}
