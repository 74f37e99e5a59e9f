// The sample-card builders and the camera's readers agree, and the files hold
// their pictures where a client reading the container expects them.

#include <string>
#include <vector>

#include "builders.hpp"
#include "card_fixture.hpp"
#include "media.hpp"

namespace camsim::testing {
namespace {

void be(std::string& o, std::uint64_t v, int n) {
  // Writes the low n bytes of v, highest first, so 1280 in four bytes is 00 00 05 00. Higher bytes
  // that do not fit are dropped silently.
  for (int i = n - 1; i >= 0; --i) o.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
std::string box(const char* type, const std::string& payload) {
  std::string o;
  // The size counts the box's own 8 header bytes: 23 bytes of payload give 31.
  be(o, 8 + payload.size(), 4);
  return o + type + payload;
}
std::string full_box(const char* type, int version, const std::string& payload) {
  std::string p;
  be(p, static_cast<std::uint64_t>(version), 1);
  // Three bytes of flags, zero in every box made here, follow the version byte.
  be(p, 0, 3);
  return box(type, p + payload);
}

// A tiny JPEG: SOI, APP0, an EXIF block of its own, a frame header, scan data, EOI.
std::string tiny_jpeg(std::uint16_t w, std::uint16_t h) {
  std::string j = "\xFF\xD8";
  // The explicit length keeps the zero bytes, at which a plain literal would end. The segment
  // length 7 is its own two bytes plus the five of "JFIF" and its zero.
  j += std::string("\xFF\xE0\x00\x07JFIF\x00", 9);
  // The literal is split because the E of "Exif" is a hex digit and would be read as part of the
  // \x0A escape.
  j += std::string("\xFF\xE1\x00\x0A" "Exif\x00\x00II", 12);
  std::string sof = "\xFF\xC0";
  // 11 is the length field itself (2), precision (1), height and width (4), component count (1)
  // and one component (3). Height comes before width.
  be(sof, 11, 2);
  be(sof, 8, 1);
  be(sof, h, 2);
  be(sof, w, 2);
  be(sof, 1, 1);
  sof += std::string("\x01\x11\x00", 3);
  j += sof;
  j += std::string("\xFF\xDA\x00\x02scan data", 13);
  j += "\xFF\xD9";
  return j;
}

std::string contents(const File& f, Slice s) { return f.read(s.offset, static_cast<std::size_t>(s.length)); }

TEST(Media, JpegKeepsOrientationAndThumbnail) {
  CardDir d;
  const std::string thumb("\xFF\xD8\xFF\xDB" "thumbnail bytes\xFF\xD9", 21);
  for (std::uint16_t orientation : {1, 3, 6, 8}) {
    SCOPED_TRACE(orientation);
    auto built = build_exif_jpeg(tiny_jpeg(1280, 960), thumb, orientation);
    ASSERT_TRUE(built.has_value()) << built.error();
    // First and last hit coincide when there is no second block. The length 8 is passed because
    // the pattern contains zero bytes.
    EXPECT_EQ(built->find("Exif\0\0II", 0, 8), built->rfind("Exif\0\0II", std::string::npos, 8));  // the old block is gone
    d.put("a.jpg", *built);
    auto f = File::open(d.root() / "a.jpg");
    ASSERT_TRUE(f);
    auto facts = read_jpeg(*f);
    EXPECT_EQ(facts.orientation, orientation);
    ASSERT_TRUE(facts.thumbnail);
    EXPECT_EQ(contents(*f, *facts.thumbnail), thumb);
  }
  EXPECT_FALSE(build_exif_jpeg("not a jpeg", thumb, 1).has_value());
  // A JPEG segment has a 16-bit length, so a 70000-byte thumbnail cannot fit in the EXIF segment
  // and must be refused.
  EXPECT_FALSE(build_exif_jpeg(tiny_jpeg(8, 8), std::string(70000, 'x'), 1).has_value());

  struct {
    std::optional<std::uint16_t> orientation;
    int degrees;
  } turns[] = {{std::nullopt, 0}, {1, 0}, {2, 0}, {3, 180}, {6, 90}, {8, 270}, {5, 0}};
  // Only 3, 6 and 8 turn the picture here; a missing value and the mirrored 2 and 5 give 0.
  for (auto t : turns) EXPECT_EQ(orientation_degrees(t.orientation), t.degrees);
}

TEST(Media, Cr3HoldsItsPicturesWhereTheyAreLookedFor) {
  CardDir d;
  Cr3Thumbnail hevc;
  // This is the whole box, header included, because the search below compares it from its size
  // field on.
  hevc.hvcc = box("hvcC", std::string(23, '\x01'));
  hevc.data = std::string(300, '\x26');
  hevc.width = 160;
  hevc.height = 120;
  auto jpeg = jpeg_thumbnail(tiny_jpeg(160, 120));
  ASSERT_TRUE(jpeg.has_value());
  const std::string preview = tiny_jpeg(1024, 768);

  struct Case {
    const Cr3Thumbnail* thumb;
    std::uint16_t orientation;
    bool big_endian;
    bool with_preview;
  } cases[] = {{&hevc, 6, false, true}, {&hevc, 8, true, true}, {&*jpeg, 3, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.orientation);
    Cr3Options o;
    o.orientation = c.orientation;
    o.big_endian = c.big_endian;
    o.raw_bytes = 100000;
    if (c.with_preview) o.preview = preview;
    auto built = build_cr3(*c.thumb, o);
    ASSERT_TRUE(built.has_value()) << built.error();
    // The first four bytes are the box size, so the type and the brand start at 4.
    ASSERT_EQ(built->substr(4, 8), "ftypcrx ");
    d.put("a.cr3", *built);
    auto f = File::open(d.root() / "a.cr3");
    ASSERT_TRUE(f);
    auto facts = read_cr3(*f);
    EXPECT_EQ(facts.orientation, c.orientation);
    ASSERT_TRUE(facts.thumbnail);
    EXPECT_EQ(contents(*f, *facts.thumbnail), c.thumb->data);
    EXPECT_EQ(facts.preview.has_value(), c.with_preview);
    if (facts.preview) {
      EXPECT_EQ(contents(*f, *facts.preview), preview);
    }

    // Within the first 64 KiB: the first hvcC box is the thumbnail's, and the
    // size stands 8 and 10 bytes after the THMB marker.
    const std::string head = built->substr(0, 65536);
    const auto t = head.find("THMB");
    ASSERT_NE(t, std::string::npos);
    EXPECT_EQ(be16(head, t + 8), c.thumb->width);
    EXPECT_EQ(be16(head, t + 10), c.thumb->height);
    const auto h = head.find("hvcC");
    // A thumbnail without an hvcC must leave none in the head, or a client taking the first one
    // found would pair it with the wrong picture.
    if (c.thumb->hvcc.empty()) {
      EXPECT_EQ(h, std::string::npos);
    } else {
      ASSERT_NE(h, std::string::npos);
      // The hit is on the type letters; the box begins four bytes earlier, at its size.
      EXPECT_EQ(head.substr(h - 4, c.thumb->hvcc.size()), c.thumb->hvcc);
    }
  }
}

// A HEIF with a primary picture (item 1) and its thumbnail (item 2).
std::string tiny_heif(bool base_offset) {
  // Different letters and lengths show which item a reader really returned.
  const std::string primary(500, 'P'), thumb(120, 'T');
  const std::string hvcc = box("hvcC", std::string(23, '\x01'));
  std::string ispe1, ispe2;
  be(ispe1, 1280, 4), be(ispe1, 960, 4);
  be(ispe2, 160, 4), be(ispe2, 120, 4);
  // Order matters: ipma refers to these by position from 1, so the primary owns 1 and 2 and the
  // thumbnail 3 and 4.
  const std::string ipco = box("ipco", hvcc + full_box("ispe", 0, ispe1) + hvcc + full_box("ispe", 0, ispe2));
  std::string ipma;
  be(ipma, 2, 4);
  // Item 1 has two properties: 0x81 is index 1 with the essential bit 0x80 set, 0x02 is index 2
  // without it.
  be(ipma, 1, 2), be(ipma, 2, 1), be(ipma, 0x81, 1), be(ipma, 0x02, 1);
  be(ipma, 2, 2), be(ipma, 2, 1), be(ipma, 0x83, 1), be(ipma, 0x04, 1);
  const std::string iprp = box("iprp", ipco + full_box("ipma", 0, ipma));
  std::string iinf;
  be(iinf, 2, 2);
  for (int id : {1, 2}) {
    std::string e;
    be(e, static_cast<std::uint64_t>(id), 2), be(e, 0, 2);
    iinf += full_box("infe", 2, e + "hvc1" + std::string(1, '\0'));
  }
  std::string pitm;
  be(pitm, 1, 2);
  std::string thmb;
  // The reference runs from item 2, the thumbnail, to one item, the primary picture 1.
  be(thmb, 2, 2), be(thmb, 1, 2), be(thmb, 1, 2);
  const std::string iref = full_box("iref", 0, box("thmb", thmb));
  auto iloc = [&](std::uint64_t data_at) {
    std::string p;
    // 0x44 makes offsets and lengths four bytes each; 0x40 adds a four-byte base offset, 0x00
    // leaves it out.
    be(p, 0x44, 1), be(p, base_offset ? 0x40 : 0x00, 1);
    be(p, 2, 2);
    std::uint64_t off = 0;
    for (std::uint64_t len : {primary.size(), thumb.size()}) {
      be(p, off == 0 ? 1 : 2, 2), be(p, 0, 2);
      if (base_offset) be(p, data_at, 4);
      // One extent per item. With a base the offsets are 0 and 500 relative to it; without one,
      // data_at is added to each.
      be(p, 1, 2), be(p, base_offset ? off : data_at + off, 4), be(p, len, 4);
      off += len;
    }
    return full_box("iloc", 0, p);
  };
  const std::string ftyp = box("ftyp", std::string("heic\0\0\0\0mif1heic", 16));
  auto meta_with = [&](std::uint64_t data_at) {
    return full_box("meta", 0, full_box("hdlr", 0, std::string(4, '\0') + "pict" + std::string(13, '\0')) +
                                   full_box("pitm", 0, pitm) + iloc(data_at) + full_box("iinf", 0, iinf) + iref + iprp);
  };
  // The meta box contains the offset that depends on its own size. The field is always four bytes,
  // so a trial build with 0 has the final size; the last 8 skips the mdat header.
  const std::uint64_t data_at = ftyp.size() + meta_with(0).size() + 8;
  return ftyp + meta_with(data_at) + box("mdat", primary + thumb);
}

TEST(Media, HeifThumbnailSurvivesRotation) {
  CardDir d;
  for (bool base_offset : {false, true}) {
    SCOPED_TRACE(base_offset);
    const std::string plain = tiny_heif(base_offset);
    auto rotated = heif_add_rotation(plain, 3);
    ASSERT_TRUE(rotated.has_value()) << rotated.error();
    const std::string& turned = *rotated;
    for (const std::string* file : {&plain, &turned}) {
      d.put("a.hif", *file);
      auto f = File::open(d.root() / "a.hif");
      ASSERT_TRUE(f);
      auto facts = read_heif(*f);
      ASSERT_EQ(facts.thumbnail.size(), 1u);
      // A longer meta box pushes the mdat behind it further on, so the turned file reads back
      // correctly only if its item locations moved too, in both forms of iloc.
      EXPECT_EQ(contents(*f, facts.thumbnail[0]), std::string(120, 'T'));
      // Compares addresses, not contents, to tell which of the two files this is.
      if (file == &plain) {
        EXPECT_FALSE(facts.primary_degrees.has_value());
      } else {
        EXPECT_EQ(facts.primary_degrees, 90);  // three quarter turns back = a quarter turn clockwise
      }
    }
    // Both pictures carry the irot, the thumbnail included.
    auto meta = parse_heif_meta(*rotated);
    ASSERT_TRUE(meta);
    for (std::uint32_t id : {1u, 2u}) {
      auto irot = meta->property(*meta->item(id), "irot");
      ASSERT_TRUE(irot) << id;
      EXPECT_EQ(static_cast<int>((*rotated)[irot->payload()]), 3);
    }
  }
  EXPECT_FALSE(heif_add_rotation("not a heif", 1).has_value());
}

TEST(Media, MovieLengthFromTheMovieHeader) {
  CardDir d;
  for (int version : {0, 1}) {
    std::string mvhd;
    mvhd.append(version == 1 ? 16 : 8, '\0');  // creation and modification times
    be(mvhd, 600, 4);
    // 1800 units at 600 per second are 3 seconds. Version 1 widens the duration and the two times
    // to 8 bytes, but not the time scale.
    be(mvhd, 1800, version == 1 ? 8 : 4);
    // The moov stands last, so the reader has to step over the mdat to reach it.
    d.put("a.mp4", box("ftyp", "isom") + box("mdat", std::string(1000, 'x')) + box("moov", full_box("mvhd", version, mvhd)));
    auto f = File::open(d.root() / "a.mp4");
    ASSERT_TRUE(f);
    EXPECT_EQ(read_movie_seconds(*f), 3u) << version;
  }
  // Three trailing bytes are too few for a box header; the result must be no length.
  d.put("b.mp4", box("ftyp", "isom") + std::string(3, 'x'));
  EXPECT_FALSE(read_movie_seconds(*File::open(d.root() / "b.mp4")).has_value());
}

}  // namespace
}  // namespace camsim::testing
