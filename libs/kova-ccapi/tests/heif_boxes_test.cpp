/*
 * Tests the low-level HEIF readers on small byte strings put together with the BMFF writer
 * helpers. The box walk, the ipma lookup and the association reader build on each other: a box
 * found by one is handed to the next. Most cases are damaged on purpose, by cut fields, false
 * counts or sizes that overflow, and the readers must then stop or return nothing without reading
 * past the data.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "kova_ccapi/heif.hpp"
#include "support/bmff_writer.hpp"

namespace kova::ccapi {
namespace {

using test::be;
using test::box;
using test::Bytes;
using test::cat;
using test::str;

// A comparable copy of a parsed box, with the type as a string, so that whole walks can be checked
// with one EXPECT_EQ.
struct Found {
  std::uint64_t offset, size, header;
  std::string type;
  friend bool operator==(const Found&, const Found&) = default;
};

std::vector<Found> walk(const Bytes& data, std::uint64_t start, std::uint64_t end) {
  std::vector<Found> out;
  for (const BmffBox& b : parse_boxes(data, start, end)) {
    out.push_back({b.offset, b.size, b.header_length, std::string(b.type.begin(), b.type.end())});
  }
  return out;
}

struct WalkCase {
  const char* name;
  Bytes data;
  std::uint64_t start;
  std::uint64_t end;  // UINT64_MAX: the data's length
  std::vector<Found> expected;
};

TEST(ParseBoxes, WalksOneLevelAndStopsAtTheFirstBadHeader) {
  // 12 bytes of ftyp (8 header, 4 payload) and 8 of free, 20 in all; an end of 19 therefore cuts
  // the second box by one byte.
  const Bytes two = cat({box("ftyp", str("mif1")), box("free", {})});
  // A 32-bit size of 1 says that the real size follows the type as 64 bits. The header alone is
  // then 4 + 4 + 8 = 16 bytes, the smallest size that can be valid.
  const Bytes large16 = cat({be(1, 4), str("mdat"), be(16, 8)});
  const Bytes large = cat({be(1, 4), str("mdat"), be(20, 8), str("abcd")});
  const std::uint64_t all = UINT64_MAX;
  const std::vector<WalkCase> cases = {
      {"two plain boxes", two, 0, all, {{0, 12, 8, "ftyp"}, {12, 8, 8, "free"}}},
      {"start inside the data", two, 12, all, {{12, 8, 8, "free"}}},
      {"end cuts the second box", two, 0, 19, {{0, 12, 8, "ftyp"}}},
      {"trailing bytes too short for a header", cat({two, Bytes(7, 0)}), 0, all,
       {{0, 12, 8, "ftyp"}, {12, 8, 8, "free"}}},
      {"64-bit size of exactly 16", cat({large16, box("free", {})}), 0, all,
       {{0, 16, 16, "mdat"}, {16, 8, 8, "free"}}},
      {"64-bit size with payload", large, 0, all, {{0, 20, 16, "mdat"}}},
      {"64-bit size below 16 ends the walk", cat({box("free", {}), be(1, 4), str("mdat"), be(15, 8)}), 0, all,
       {{0, 8, 8, "free"}}},
      {"64-bit size field cut off", cat({box("free", {}), be(1, 4), str("mdat"), be(0, 4)}), 0, all,
       {{0, 8, 8, "free"}}},
      {"64-bit size that overflows", cat({be(1, 4), str("mdat"), be(UINT64_MAX, 8)}), 0, all, {}},
      {"size 0 runs to the range end", cat({box("free", {}), be(0, 4), str("mdat"), Bytes(4, 0)}), 0, 16,
       {{0, 8, 8, "free"}, {8, 8, 8, "mdat"}}},
      {"size 0 with the range end beyond the data", cat({box("free", {}), be(0, 4), str("mdat")}), 0, 100,
       {{0, 8, 8, "free"}}},
      {"size 4 ends the walk", cat({box("free", {}), be(4, 4), str("junk"), box("free", {})}), 0, all,
       {{0, 8, 8, "free"}}},
      {"box larger than the data", cat({box("free", {}), be(40, 4), str("mdat")}), 0, all, {{0, 8, 8, "free"}}},
      {"start beyond the end", two, 30, all, {}},
  };
  for (const WalkCase& c : cases) {
    // The marker is swapped for the data's length here, so a case that wants a range past the data
    // gives a number. With end 100 over 16 bytes, the size-0 mdat would run to 100, and the walk
    // drops it.
    EXPECT_EQ(walk(c.data, c.start, c.end == all ? c.data.size() : c.end), c.expected) << c.name;
  }
}

TEST(FindIpma, TakesTheFirstIpmaOfTheRange) {
  // The two ipma boxes differ in size, 16 and 8 bytes, so offset 8 with size 16 can only be the
  // first.
  const Bytes data = cat({box("ipco", {}), box("ipma", Bytes(8, 0)), box("ipma", {})});
  const auto found = find_ipma(data, 0, data.size());
  ASSERT_TRUE(found);
  EXPECT_EQ(found->offset, 8u);
  EXPECT_EQ(found->size, 16u);
  // The range 0 to 8 holds just the empty ipco.
  EXPECT_FALSE(find_ipma(data, 0, 8));
}

// An ipma box of the given version/flags; `entries` follow the entry count.
Bytes ipma(std::uint8_t version, std::uint8_t flags, std::uint32_t count, const Bytes& entries) {
  // The count is passed apart from the entries so that a case can declare more or fewer than it
  // supplies.
  return test::full_box("ipma", version, flags, cat({be(count, 4), entries}));
}

// An empty vector means that the item has an entry without associations; nullopt means that no
// complete entry was found for it.
struct IndexCase {
  const char* name;
  Bytes ipma;
  std::uint32_t item;
  std::optional<std::vector<std::uint16_t>> expected;
};

TEST(ItemPropertyIndices, ReadsTheWantedItemsAssociations) {
  using V = std::vector<std::uint16_t>;
  // Item 1 has two associations and item 2 has three. The top bit of each byte is the essential
  // flag and is dropped: 0x81 reads as 1, 0x83 as 3, while 0x7F stays 127.
  const Bytes two_items = cat({be(1, 2), be(2, 1), Bytes{0x81, 0x02}, be(2, 2), be(3, 1), Bytes{0x83, 0x04, 0x7F}});
  // Flag bit 0 widens an association to two bytes, so 80 01 02 03 reads as 1 and 0x0203 = 515.
  // Entries are passed in order, so one that overruns also hides the items after it.
  const std::vector<IndexCase> cases = {
      {"first item, essential bit dropped", ipma(0, 0, 2, two_items), 1, V{1, 2}},
      {"second item", ipma(0, 0, 2, two_items), 2, V{3, 4, 127}},
      {"item without an entry", ipma(0, 0, 2, two_items), 7, std::nullopt},
      {"entry count 0", ipma(0, 0, 0, two_items), 1, std::nullopt},
      {"count stops before the wanted item", ipma(0, 0, 1, two_items), 2, std::nullopt},
      {"15-bit indices", ipma(0, 1, 1, cat({be(5, 2), be(2, 1), Bytes{0x80, 0x01, 0x02, 0x03}})), 5, V{1, 515}},
      {"version 1: 32-bit item IDs", ipma(1, 0, 1, cat({be(0x10001, 4), be(1, 1), Bytes{0x05}})), 0x10001, V{5}},
      {"no associations", ipma(0, 0, 1, cat({be(9, 2), be(0, 1)})), 9, V{}},
      {"associations run past the data", ipma(0, 0, 1, cat({be(1, 2), be(3, 1), Bytes{0x01, 0x02}})), 1,
       std::nullopt},
      {"an earlier entry runs past the data", ipma(0, 0, 2, cat({be(1, 2), be(9, 1), Bytes{0x01}})), 2,
       std::nullopt},
      {"item ID cut off", ipma(0, 0, 1, Bytes{0x00}), 0, std::nullopt},
      {"payload shorter than the header", test::full_box("ipma", 0, 0, Bytes{0, 0}), 1, std::nullopt},
  };
  for (const IndexCase& c : cases) {
    // The ipco in front moves the ipma to offset 8, so a reader that ignored the box's own offset
    // would fail.
    const Bytes data = cat({box("ipco", {}), c.ipma});
    const auto b = find_ipma(data, 0, data.size());
    ASSERT_TRUE(b) << c.name;
    EXPECT_EQ(item_property_indices(data, *b, c.item), c.expected) << c.name;
  }
  // The entries end where the box ends, even when more bytes follow it.
  {
    // The entry promises two associations but the box ends before them. The bytes 01 02 behind it
    // would fit the count, yet must not be read.
    const Bytes data = cat({ipma(0, 0, 1, cat({be(1, 2), be(2, 1)})), Bytes{0x01, 0x02}});
    const auto b = find_ipma(data, 0, data.size());
    ASSERT_TRUE(b);
    EXPECT_EQ(item_property_indices(data, *b, 1), std::nullopt);
  }
}

TEST(ReadU32Be, ChecksBoundsWithoutOverflow) {
  const Bytes data = {0x00, 0x01, 0x02, 0x03, 0x04};
  EXPECT_EQ(read_u32_be(data, 0), 0x00010203u);
  EXPECT_EQ(read_u32_be(data, 1), 0x01020304u);
  // Offset 1 is the last that fits, as 1 + 4 = 5; offset 2 would need a sixth byte.
  EXPECT_FALSE(read_u32_be(data, 2));
  // Adding 4 to this offset wraps round to 2, which a plain `offset + 4 <= size` check would
  // accept.
  EXPECT_FALSE(read_u32_be(data, std::numeric_limits<std::uint64_t>::max() - 1));
}

TEST(ParseNclx, NeedsMoreThanTenBytesOfNclx) {
  // 4 bytes of type and three 16-bit values make 10; the full-range flag is the top bit of the
  // eleventh, so 0x80 sets it and 0x7F does not.
  const Bytes nclx = cat({str("nclx"), be(9, 2), be(16, 2), be(9, 2)});
  EXPECT_EQ(parse_nclx(cat({nclx, Bytes{0x80}})), (NclxColour{9, 16, 9, true}));
  EXPECT_EQ(parse_nclx(cat({nclx, Bytes{0x7F}})), (NclxColour{9, 16, 9, false}));
  EXPECT_FALSE(parse_nclx(nclx));  // 10 bytes
  // Long enough at 24 bytes, so it is the colour type that gets it refused.
  EXPECT_FALSE(parse_nclx(cat({str("prof"), Bytes(20, 0)})));
  EXPECT_FALSE(parse_nclx({}));
}

}  // namespace
}  // namespace kova::ccapi
