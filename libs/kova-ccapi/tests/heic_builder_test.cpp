/*
 * Checks the HEIC files that build_heic assembles from an hvcC box, a size, an optional colour and
 * the coded picture. One test fixes the whole layout byte for byte, and the others rely on offsets
 * derived from that layout, so a change to any box ahead of mdat moves their numbers too. Further
 * tests cover refused input, the round trip through the HEIF reader and the built-in sample.
 */
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kova_ccapi/heic_builder.hpp"
#include "support/bmff_writer.hpp"

namespace kova::ccapi {
namespace {

using test::Bytes;

// Hex digits to bytes; anything else (spaces, quoted four-character codes
// written as 'abcd') is read as described.
Bytes hex(std::string_view text) {
  // Digits are taken in adjacent pairs, so "0001" gives two bytes. A quoted code must hold exactly
  // four characters; the step of 6 skips them with both quotes.
  Bytes out;
  for (std::size_t i = 0; i < text.size();) {
    const char ch = text[i];
    if (ch == '\'') {
      for (std::size_t j = i + 1; j < i + 5; ++j) out.push_back(static_cast<std::uint8_t>(text[j]));
      i += 6;
    } else if (std::isxdigit(static_cast<unsigned char>(ch))) {
      out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
      i += 2;
    } else {
      ++i;
    }
  }
  return out;
}

// A bare box header without payload: 8 bytes, the shortest hvcC that build_heic accepts.
const Bytes kTinyHvcc = hex("00000008 'hvcC'");
// ftyp, then meta's header, hdlr, pitm, iinf, iloc and the iprp and ipco headers.
constexpr std::ptrdiff_t kHvccAt = 24 + 12 + 33 + 14 + 35 + 30 + 8 + 8;

TEST(BuildHeic, WritesTheMinimalLayoutByteForByte) {
  // With this colour meta takes 0xD1 = 209 bytes, so mdat starts at 24 + 209 = 233 and its payload
  // at 241, the 0xF1 written in iloc.
  const HeicParts parts{kTinyHvcc, 320, 214, NclxColour{1, 13, 6, true}};
  const Bytes expected = hex(
      "00000018 'ftyp' 'mif1' 00000000 'mif1' 'heic'"
      "000000D1 'meta' 00000000"
      "  00000021 'hdlr' 00000000 00000000 'pict' 00000000 00000000 00000000 00"
      "  0000000E 'pitm' 00000000 0001"
      "  00000023 'iinf' 00000000 0001"
      "    00000015 'infe' 02000000 0001 0000 'hvc1' 00"
      "  0000001E 'iloc' 00000000 44 00 0001 0001 0000 0001 000000F1 00000001"
      "  00000055 'iprp'"
      "    00000037 'ipco'"
      "      00000008 'hvcC'"
      "      00000014 'ispe' 00000000 00000140 000000D6"
      "      00000013 'colr' 'nclx' 0001 000D 0006 80"
      "    00000016 'ipma' 00000000 00000001 0001 03 81 02 03"
      "00000009 'mdat' AB");
  EXPECT_EQ(build_heic(parts, Bytes{0xAB}), expected);
}

TEST(BuildHeic, WithoutColourHasTwoProperties) {
  const HeicParts parts{kTinyHvcc, 16, 8, std::nullopt};
  const auto file = build_heic(parts, Bytes{1, 2, 3});
  ASSERT_TRUE(file);
  // Without colr (19 bytes) and its one-byte association, meta shrinks from 209 to 189. So mdat
  // starts at 24 + 189 = 213, followed by its 8-byte header and 3 picture bytes.
  ASSERT_EQ(file->size(), 213u + 8 + 3);
  // ipma: one entry, item 1, two associations; then mdat.
  const Bytes tail = hex("00000015 'ipma' 00000000 00000001 0001 02 81 02 0000000B 'mdat' 010203");
  EXPECT_TRUE(std::equal(tail.begin(), tail.end(), file->end() - static_cast<std::ptrdiff_t>(tail.size())));
  // iloc starts at 24 + 12 + 33 + 14 + 35 = 118, and its extent offset lies 22 bytes further in,
  // at 140.
  EXPECT_EQ(read_u32_be(*file, 140), 213u + 8);  // the extent offset
}

TEST(BuildHeic, RefusesWhatCannotBeAnImage) {
  struct Case {
    const char* name;
    HeicParts parts;
    Bytes picture;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"one-byte picture", {kTinyHvcc, 1, 1, {}}, {0}, true},
      {"empty picture", {kTinyHvcc, 1, 1, {}}, {}, false},
      {"width 0", {kTinyHvcc, 0, 1, {}}, {0}, false},
      {"height 0", {kTinyHvcc, 1, 0, {}}, {0}, false},
      {"hvcC of 7 bytes", {Bytes(7, 0), 1, 1, {}}, {0}, false},
      {"hvcC of 8 bytes, copied as it is", {Bytes(8, 0xEE), 1, 1, {}}, {0}, true},
  };
  for (const Case& c : cases) {
    const auto file = build_heic(c.parts, c.picture);
    EXPECT_EQ(file.has_value(), c.accepted) << c.name;
    if (file) {
      // The hvcC is the first property in ipco, so its position depends neither on its own length
      // nor on the colour. The 0xEE case shows that its content is not inspected.
      EXPECT_TRUE(std::equal(c.parts.hvcc.begin(), c.parts.hvcc.end(), file->begin() + kHvccAt))
          << c.name;
    }
  }
}

TEST(BuildHeic, RefusesPicturesTooLongForTheMdatBox) {
  // 8 + length must fit the 32-bit box size. The pages are never touched.
  const std::size_t length = (std::size_t{1} << 32) - 8;
  // Reserves address space only, so the test needs no 4 GiB of memory.
  void* pages = mmap(nullptr, length, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(pages, MAP_FAILED);
  const ByteSpan picture(static_cast<const std::uint8_t*>(pages), length);
  // Adding the 8-byte header gives exactly 2^32, one more than a 32-bit size can hold. The check
  // does not abort the test, so the munmap below still runs.
  EXPECT_FALSE(build_heic({kTinyHvcc, 1, 1, {}}, picture));
  munmap(pages, length);
}

TEST(BuildHeic, ReadsBackThroughTheHeifReader) {
  const Bytes picture(300, 0x5A);
  // Runs once without a colr box and once with one whose full-range flag is off.
  for (const auto& colour : {std::optional<NclxColour>{}, std::optional<NclxColour>{NclxColour{9, 16, 9, false}}}) {
    const HeicParts parts{test::hvcc_box(0x42), 4000, 3000, colour};
    const auto file = build_heic(parts, picture);
    ASSERT_TRUE(file);
    EXPECT_EQ(read_heif_head(*file, picture.size()), (HeicHead{parts, 0}));
    EXPECT_TRUE(std::equal(picture.begin(), picture.end(), file->end() - 300));
  }
}

TEST(BuildHeic, WrapsTheBuiltInSample) {
  const BuiltinHeicSample sample = builtin_heic_sample();
  const std::size_t h = sample.parts.hvcc.size();
  const std::size_t l = sample.picture.size();
  ASSERT_GT(h, 8u);
  ASSERT_GT(l, 100u);
  // The sizes below hold only without colour; a colr box would add 20 bytes to meta.
  EXPECT_FALSE(sample.parts.colour);
  const auto file = build_heic(sample.parts, sample.picture);
  ASSERT_TRUE(file);
  // Here 213 is 24 for ftyp, 181 for meta without its hvcC, and 8 for the mdat header.
  EXPECT_EQ(file->size(), 213 + h + l);
  EXPECT_EQ(read_u32_be(*file, 24), 181 + h);   // meta
  EXPECT_EQ(read_u32_be(*file, 140), 213 + h);  // extent offset
}

TEST(WriteFullBox, WritesSizeTypeVersionAndZeroFlags) {
  // The size counts the 12 header bytes as well: 12 + 2 = 14, or 0x0E. An empty payload gives
  // 0x0C.
  EXPECT_EQ(write_full_box(fourcc("pitm"), 0, Bytes{0x00, 0x01}), hex("0000000E 'pitm' 00000000 0001"));
  EXPECT_EQ(write_full_box(fourcc("infe"), 2, {}), hex("0000000C 'infe' 02000000"));
}

}  // namespace
}  // namespace kova::ccapi
