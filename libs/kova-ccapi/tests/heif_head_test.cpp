#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "kova_ccapi/cr3.hpp"
#include "kova_ccapi/heif.hpp"
#include "support/bmff_writer.hpp"

namespace kova::ccapi {
namespace {

using test::Bytes;
using test::HeifItem;
using test::HeifLayout;
using test::hvcc_box;
using test::irot_box;
using test::ispe_box;
using test::nclx_box;

constexpr std::uint64_t kPictureLength = 2481;

// One hvc1 item of the picture's length with hvcC, ispe, nclx and irot.
HeifLayout plain() {
  HeifLayout s;
  s.items = {HeifItem{1, "hvc1", {kPictureLength}, {1, 2, 3, 4}}};
  s.properties = {hvcc_box(0xAA), ispe_box(160, 120), nclx_box(1, 13, 6, true), irot_box(1)};
  return s;
}

struct HeadCase {
  const char* name;
  HeifLayout layout;
  std::optional<HeicHead> expected;
};

HeicHead head(std::uint8_t hvcc_marker, std::uint32_t w, std::uint32_t h, std::optional<NclxColour> colour,
              std::uint8_t rotation) {
  return {HeicParts{hvcc_box(hvcc_marker), w, h, colour}, rotation};
}

std::vector<HeadCase> head_cases() {
  const NclxColour srgb{1, 13, 6, true};
  std::vector<HeadCase> cases;
  auto add = [&](const char* name, auto change, std::optional<HeicHead> expected) {
    HeifLayout s = plain();
    change(s);
    cases.push_back({name, s, expected});
  };
  auto same = [](HeifLayout&) {};
  add("iloc version 0, offset and length size 4", same, head(0xAA, 160, 120, srgb, 1));
  add("iloc version 1 with index size and 8-byte lengths",
      [](HeifLayout& s) { s.iloc_version = 1, s.index_size = 4, s.length_size = 8, s.base_offset_size = 4; },
      head(0xAA, 160, 120, srgb, 1));
  add("iloc version 2: 32-bit item IDs and count",
      [](HeifLayout& s) { s.iloc_version = 2, s.items[0].id = 0x10001, s.infe_version = 3, s.ipma_version = 1; },
      head(0xAA, 160, 120, srgb, 1));
  add("iloc version 0 ignores the index size nibble", [](HeifLayout& s) { s.index_size = 4; },
      head(0xAA, 160, 120, srgb, 1));
  add("length size 0 gives zero lengths", [](HeifLayout& s) { s.length_size = 0; }, std::nullopt);
  add("length size 3", [](HeifLayout& s) { s.length_size = 3; }, head(0xAA, 160, 120, srgb, 1));
  add("extent length one byte longer", [](HeifLayout& s) { s.items[0].extents = {kPictureLength + 1}; },
      std::nullopt);
  add("second extent matches", [](HeifLayout& s) { s.items[0].extents = {10, kPictureLength}; },
      head(0xAA, 160, 120, srgb, 1));
  add("the matching item of two is chosen",
      [](HeifLayout& s) {
        s.items = {HeifItem{1, "hvc1", {9000}, {5, 6}}, HeifItem{2, "hvc1", {kPictureLength}, {1, 2, 3, 4}}};
        s.properties.push_back(hvcc_box(0xBB));
        s.properties.push_back(ispe_box(640, 480));
      },
      head(0xAA, 160, 120, srgb, 1));
  add("only hvc1 items count", [](HeifLayout& s) { s.items[0].type = "Exif"; }, std::nullopt);
  add("15-bit property indices with the essential bit",
      [](HeifLayout& s) { s.wide_indices = true, s.items[0].properties = {0x8001, 2, 3, 0x8004}; },
      head(0xAA, 160, 120, srgb, 1));
  add("index 0 and indices past the list are skipped",
      [](HeifLayout& s) { s.items[0].properties = {0, 1, 9, 2, 127}; }, head(0xAA, 160, 120, std::nullopt, 0));
  add("the later ispe wins",
      [](HeifLayout& s) {
        s.properties.push_back(ispe_box(320, 240));
        s.items[0].properties = {1, 2, 3, 4, 5};
      },
      head(0xAA, 320, 240, srgb, 1));
  add("the later hvcC wins",
      [](HeifLayout& s) {
        s.properties.push_back(hvcc_box(0xCC));
        s.items[0].properties = {1, 2, 5};
      },
      head(0xCC, 160, 120, std::nullopt, 0));
  add("irot uses the low two bits", [](HeifLayout& s) { s.properties[3] = irot_box(0x07); },
      head(0xAA, 160, 120, srgb, 3));
  add("an ICC colour box clears the nclx colour",
      [](HeifLayout& s) {
        s.properties.push_back(test::prof_box());
        s.items[0].properties = {1, 2, 3, 5};
      },
      head(0xAA, 160, 120, std::nullopt, 0));
  add("an nclx box after an ICC one counts",
      [](HeifLayout& s) {
        s.properties.push_back(test::prof_box());
        s.items[0].properties = {1, 2, 5, 3};
      },
      head(0xAA, 160, 120, srgb, 0));
  // A property is read no further than its own box: a cut box never lends
  // bytes of the box after it.
  add("an ispe cut to its version and flags gives no size",
      [](HeifLayout& s) { s.properties[1] = test::full_box("ispe", 0, 0, {}); }, std::nullopt);
  add("an ispe cut after its width gives no size",
      [](HeifLayout& s) { s.properties[1] = test::full_box("ispe", 0, 0, test::be(160, 4)); }, std::nullopt);
  add("an empty irot turns nothing",
      [](HeifLayout& s) {
        s.properties.push_back(test::box("irot", {}));
        s.properties.push_back(ispe_box(1, 1));
        s.items[0].properties = {1, 2, 3, 4, 5};
      },
      head(0xAA, 160, 120, srgb, 1));
  add("no decoder configuration", [](HeifLayout& s) { s.items[0].properties = {2, 3}; }, std::nullopt);
  add("no size", [](HeifLayout& s) { s.items[0].properties = {1, 3}; }, std::nullopt);
  add("no iinf", [](HeifLayout& s) { s.with_iinf = false; }, std::nullopt);
  add("no iloc", [](HeifLayout& s) { s.with_iloc = false; }, std::nullopt);
  add("no iprp", [](HeifLayout& s) { s.with_iprp = false; }, std::nullopt);
  add("empty association list", [](HeifLayout& s) { s.items[0].properties = {}; }, std::nullopt);
  add("no ipma entry for the item",
      [](HeifLayout& s) {
        s.items[0].in_ipma = false;
        s.items.push_back(HeifItem{2, "Exif", {10}, {1, 2}});
      },
      std::nullopt);
  return cases;
}

TEST(ReadHeifHead, FindsThePictureItemAndItsProperties) {
  for (const HeadCase& c : head_cases()) {
    EXPECT_EQ(read_heif_head(test::heif_head(c.layout), kPictureLength), c.expected) << c.name;
  }
}

TEST(ReadHeifHead, TruncatedHeadsGiveNone) {
  // A meta box of size 0 runs to the end of whatever was read: every cut
  // leaves it in place with its last child (ipma) incomplete.
  Bytes full = test::heif_head(plain());
  const std::size_t meta = 24;  // after the ftyp box
  ASSERT_EQ(std::string(full.begin() + meta + 4, full.begin() + meta + 8), "meta");
  std::fill(full.begin() + meta, full.begin() + meta + 4, 0);
  ASSERT_TRUE(read_heif_head(full, kPictureLength));
  for (std::size_t n = 0; n < full.size(); ++n) {
    const Bytes cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_FALSE(read_heif_head(cut, kPictureLength)) << n;
  }
}

struct CameraFile {
  const char* name;
  HeicHead thumbnail;  // hvcC checked separately
};

TEST(ReadHeifHead, CameraFilesGiveTheirThumbnail) {
  const std::vector<CameraFile> files = {
      {"camera-8bit", {{{}, 160, 120, NclxColour{1, 13, 6, true}}, 1}},
      {"camera-10bit", {{{}, 160, 120, NclxColour{9, 16, 9, false}}, 3}},
  };
  for (const CameraFile& f : files) {
    const Bytes file = test::data_file(std::string(f.name) + ".hif");
    const Bytes thumb = test::data_file(std::string(f.name) + ".thumb.hevc");
    ASSERT_FALSE(file.empty()) << f.name;
    ASSERT_FALSE(thumb.empty()) << f.name;

    const auto found = read_heif_head(file, thumb.size());
    ASSERT_TRUE(found) << f.name;
    EXPECT_EQ(found->rotation, f.thumbnail.rotation) << f.name;
    EXPECT_EQ(found->parts.width, f.thumbnail.parts.width) << f.name;
    EXPECT_EQ(found->parts.height, f.thumbnail.parts.height) << f.name;
    EXPECT_EQ(found->parts.colour, f.thumbnail.parts.colour) << f.name;
    const auto& hvcc = found->parts.hvcc;
    ASSERT_GE(hvcc.size(), 23u) << f.name;
    EXPECT_EQ(std::string(hvcc.begin() + 4, hvcc.begin() + 8), "hvcC") << f.name;
    EXPECT_EQ(read_u32_be(hvcc, 0), hvcc.size()) << f.name;

    // A picture one byte longer matches no item, and the file is no CR3.
    EXPECT_FALSE(read_heif_head(file, thumb.size() + 1)) << f.name;
    EXPECT_FALSE(read_cr3_head(file)) << f.name;
  }
}

TEST(ReadHeifHead, TinyHeadsGiveNone) {
  for (const Bytes& h : {Bytes{}, Bytes{0x00, 0x00, 0x00}}) {
    EXPECT_FALSE(read_heif_head(h, 0));
    EXPECT_FALSE(read_cr3_head(h));
  }
}

}  // namespace
}  // namespace kova::ccapi
