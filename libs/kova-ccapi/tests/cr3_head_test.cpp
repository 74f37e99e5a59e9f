/*
 * Checks how the head of a CR3 file yields a decoder configuration, a thumbnail size and a
 * rotation. Most tests describe a head with Cr3Layout, let test::cr3_head turn it into bytes, and
 * then cut or patch those bytes to find where the readers give up. Real sample files supply a
 * genuine configuration where one is needed, and the last test carries the result through to a
 * finished HEIC file.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kova_ccapi/cr3.hpp"
#include "kova_ccapi/heic_builder.hpp"
#include "support/bmff_writer.hpp"

namespace kova::ccapi {
namespace {

using test::Bytes;
using test::Cr3Layout;

// The decoder configuration of a real thumbnail.
Bytes real_hvcc() {
  // The reader also needs the size of the thumbnail data. An unreadable head gives empty bytes, so
  // the caller has to check for that before using them.
  const Bytes file = test::data_file("camera-8bit.hif");
  const auto found = read_heif_head(file, test::data_file("camera-8bit.thumb.hevc").size());
  return found ? found->parts.hvcc : Bytes{};
}

// Gives the offset of the marker's first byte, or data.size() when it is absent. The marker must
// have at least four characters, as exactly four are compared.
std::size_t find(const Bytes& data, const char* marker) {
  return static_cast<std::size_t>(std::search(data.begin(), data.end(), marker, marker + 4) - data.begin());
}

TEST(ReadCr3Head, ReadsConfigurationSizeAndRotation) {
  Cr3Layout layout;
  layout.hvcc = real_hvcc();
  ASSERT_FALSE(layout.hvcc.empty());
  layout.orientation = 8;
  const auto found = read_cr3_head(test::cr3_head(layout));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->parts, (HeicParts{layout.hvcc, 160, 120, std::nullopt}));
  EXPECT_EQ(found->rotation, 1);
}

// Width may equal height, so 4096x4096 and 1x1 pass, but it may not be smaller. Both sides must be
// above zero: 160x0 is wide enough and still fails.
TEST(ReadCr3Head, ThumbnailSizeMustBeLandscapeAndAtMost4096) {
  struct Case {
    std::uint16_t w, h;
    bool passes;
  };
  const std::vector<Case> cases = {{160, 120, true}, {120, 160, false}, {4097, 120, false}, {0, 0, false},
                                   {160, 0, false},  {4096, 4096, true}, {1, 1, true}};
  for (const Case& c : cases) {
    Cr3Layout layout;
    layout.hvcc = test::hvcc_box(1);
    layout.thumb_width = c.w;
    layout.thumb_height = c.h;
    const auto found = read_cr3_head(test::cr3_head(layout));
    EXPECT_EQ(found.has_value(), c.passes) << c.w << "x" << c.h;
    if (found) {
      EXPECT_EQ(found->parts.width, c.w);
      EXPECT_EQ(found->parts.height, c.h);
    }
  }
}

// Rotation counts quarter turns counter-clockwise. Exif orientation 6 asks for 90 degrees
// clockwise, which is three such turns; 8 is one and 3 is two. The mirrored values 2, 4, 5 and 7
// give no rotation, and neither does a missing tag.
TEST(ReadCr3Head, OrientationGivesQuarterTurnsInBothByteOrders) {
  struct Case {
    std::optional<std::uint16_t> orientation;
    std::uint8_t rotation;
  };
  const std::vector<Case> cases = {{1, 0}, {2, 0}, {3, 2}, {4, 0}, {5, 0},
                                   {6, 3}, {7, 0}, {8, 1}, {std::nullopt, 0}};
  for (bool little : {true, false}) {
    for (const Case& c : cases) {
      Cr3Layout layout;
      layout.hvcc = test::hvcc_box(1);
      layout.orientation = c.orientation;
      layout.little_endian = little;
      const Bytes head = test::cr3_head(layout);
      // The raw tag value is reported even where it leads to no rotation, so 2 comes back as 2
      // here and as rotation 0 below.
      EXPECT_EQ(cr3_orientation(head), c.orientation) << little << " " << c.orientation.value_or(0);
      const auto found = read_cr3_head(head);
      ASSERT_TRUE(found);
      EXPECT_EQ(found->rotation, c.rotation) << little << " " << c.orientation.value_or(0);
    }
  }
}

TEST(Cr3Orientation, LooksAtNoMoreThan512Entries) {
  Cr3Layout layout;
  layout.hvcc = test::hvcc_box(1);
  layout.orientation = 6;
  layout.entries_before_orientation = 549;  // the tag is entry 550 of 600
  layout.entries_after_orientation = 50;
  Bytes head = test::cr3_head(layout);
  EXPECT_FALSE(cr3_orientation(head));
  // Not finding the tag costs only the rotation; the rest of the head is still read.
  EXPECT_EQ(read_cr3_head(head)->rotation, 0);

  layout.entries_before_orientation = 511;  // entry 512: still looked at
  EXPECT_EQ(cr3_orientation(test::cr3_head(layout)), 6);
}

TEST(Cr3Orientation, TruncatedTiffGivesNone) {
  Cr3Layout layout;
  layout.hvcc = test::hvcc_box(1);
  layout.orientation = 6;
  const Bytes head = test::cr3_head(layout);
  const std::size_t c = find(head, "CMT1");
  // Cut inside the TIFF header, inside the count, and inside the entry's value.
  const std::size_t ifd = c + 4 + 8;
  const std::size_t value = ifd + 2 + 12 + 8;  // second entry (orientation), value field
  // The cuts leave 7 of the 8 header bytes, one of the two count bytes, and one of the two value
  // bytes.
  for (std::size_t n : {c + 11, ifd + 1, value + 1}) {
    EXPECT_FALSE(cr3_orientation(Bytes(head.begin(), head.begin() + static_cast<std::ptrdiff_t>(n)))) << n;
  }
  // Two bytes of the value are enough; the rest of its 4-byte field may be missing.
  EXPECT_EQ(cr3_orientation(Bytes(head.begin(), head.begin() + static_cast<std::ptrdiff_t>(value + 2))), 6);
  // An IFD offset far past the head.
  Bytes far = head;
  // Bytes 4 to 7 of the TIFF header hold the directory offset. With all of them 0xFF it reads the
  // same in either byte order.
  far[c + 8] = far[c + 9] = far[c + 10] = far[c + 11] = 0xFF;
  EXPECT_FALSE(cr3_orientation(far));
}

TEST(ReadCr3Head, BrokenMarkersGiveNone) {
  Cr3Layout layout;
  layout.hvcc = test::hvcc_box(1);
  const Bytes head = test::cr3_head(layout);
  const std::size_t h = find(head, "hvcC");
  const std::size_t t = find(head, "THMB");
  ASSERT_LT(t, h);  // the thumbnail record comes first in the moov box

  struct Case {
    const char* name;
    Bytes head;
    bool passes;
  };
  // Writes v big-endian into a copy of the head. A box's size field sits in the four bytes before
  // its type, hence the h - 4 in the cases below.
  auto patched = [&](std::size_t at, std::uint32_t v) {
    Bytes b = head;
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
    return b;
  };
  auto cut = [&](std::size_t n) { return Bytes(head.begin(), head.begin() + static_cast<std::ptrdiff_t>(n)); };
  // The configuration box starts at h - 4, so it ends at h - 4 plus its size, and a head cut right
  // there still passes. A marker at offset 0 has no room for a size field before it; for hvcC this
  // fails the read although a complete head follows.
  const std::vector<Case> cases = {
      {"whole head", head, true},
      {"hvcC box size below 8", patched(h - 4, 7), false},
      {"hvcC box runs past the head", patched(h - 4, static_cast<std::uint32_t>(head.size())), false},
      {"hvcC box ends exactly at the head's end", cut(h + layout.hvcc.size() - 4), true},
      {"hvcC marker at the very start", test::cat({test::str("hvcC"), head}), false},
      {"no THMB", patched(t, 0x7468'6D62), false},
      {"THMB marker at the very start", test::cat({test::str("THMB"), Bytes(20, 0x10), layout.hvcc}), false},
  };
  for (const Case& c : cases) EXPECT_EQ(read_cr3_head(c.head).has_value(), c.passes) << c.name;

  // The thumbnail size needs the bytes up to the image size field.
  const Bytes thumb_only = test::cat({Bytes{0, 0, 0, 20}, test::str("THMB"), Bytes{0, 0, 0, 0, 0, 160, 0, 120}});
  // Here the configuration comes before the thumbnail record, so their order does not matter. The
  // record ends right after its height, and dropping one byte cuts that height in half.
  const Bytes with_hvcc_first = test::cat({layout.hvcc, thumb_only});
  EXPECT_TRUE(read_cr3_head(with_hvcc_first));
  EXPECT_FALSE(read_cr3_head(Bytes(with_hvcc_first.begin(), with_hvcc_first.end() - 1)));
}

// The layout keeps its default thumbnail size, which has to equal that of the sample file for the
// two results to match.
TEST(ReadCr3Head, ItsPartsBuildTheSameFileAsTheHeifReader) {
  const Bytes thumb = test::data_file("camera-8bit.thumb.hevc");
  auto from_heif = read_heif_head(test::data_file("camera-8bit.hif"), thumb.size());
  ASSERT_TRUE(from_heif);
  Cr3Layout layout;
  layout.hvcc = from_heif->parts.hvcc;
  const auto from_cr3 = read_cr3_head(test::cr3_head(layout));
  ASSERT_TRUE(from_cr3);
  from_heif->parts.colour.reset();  // a CR3 head states no colour
  EXPECT_EQ(build_heic(from_cr3->parts, thumb), build_heic(from_heif->parts, thumb));
}

}  // namespace
}  // namespace kova::ccapi
