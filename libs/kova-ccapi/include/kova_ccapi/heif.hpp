#pragma once
// Reading the head of a HEIF file: the ISO base media box walker and the
// item structures that locate a coded picture's decoder configuration, size,
// colour and rotation. Everything here is a pure function over a byte span;
// malformed data never fails, it just yields less (or nothing).

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kova::ccapi {

using ByteSpan = std::span<const std::uint8_t>;

// A four-character box or item type, as stored.
using FourCC = std::array<char, 4>;

constexpr FourCC fourcc(const char (&s)[5]) { return {s[0], s[1], s[2], s[3]}; }

// One box found by parse_boxes. Its payload runs from offset + header_length
// to offset + size.
struct BmffBox {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;           // whole box, header included
  std::uint64_t header_length = 0;  // 8, or 16 for a 64-bit size
  FourCC type{};

  std::uint64_t payload_offset() const { return offset + header_length; }
  std::uint64_t end() const { return offset + size; }

  friend bool operator==(const BmffBox&, const BmffBox&) = default;
};

// The colour description of an "nclx" colour box (ISO/IEC 23091-2 code points).
struct NclxColour {
  std::uint16_t colour_primaries = 0;
  std::uint16_t transfer_characteristics = 0;
  std::uint16_t matrix_coefficients = 0;
  bool full_range = false;

  friend bool operator==(const NclxColour&, const NclxColour&) = default;
};

// What a coded picture needs to become a HEIC image (see build_heic).
struct HeicParts {
  std::vector<std::uint8_t> hvcc;  // the whole "hvcC" box, header included
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::optional<NclxColour> colour;

  friend bool operator==(const HeicParts&, const HeicParts&) = default;
};

// What a head reader found: the parts and the picture's rotation in
// counter-clockwise quarter turns (0 to 3).
struct HeicHead {
  HeicParts parts;
  std::uint8_t rotation = 0;

  friend bool operator==(const HeicHead&, const HeicHead&) = default;
};

// One usable "infe" entry.
struct ItemInfoEntry {
  std::uint32_t item_id = 0;
  FourCC item_type{};
};

// One item of the "iloc" box with its extent lengths.
struct IlocItem {
  std::uint32_t item_id = 0;
  std::vector<std::uint64_t> extent_lengths;
};

// The boxes that follow one another from `start` within
// data[start .. min(end, data.size())]. Stops quietly at the first header
// that makes no sense, keeping the boxes before it. One level only.
std::vector<BmffBox> parse_boxes(ByteSpan data, std::uint64_t start, std::uint64_t end);

// The first "ipma" box among parse_boxes(data, start, end).
std::optional<BmffBox> find_ipma(ByteSpan data, std::uint64_t start, std::uint64_t end);

// The 1-based property indices an "ipma" box associates with `item_id`, in
// the order stored (possibly empty); none when the item has no entry or the
// box is truncated before it.
std::optional<std::vector<std::uint16_t>> item_property_indices(ByteSpan data, const BmffBox& ipma,
                                                                std::uint32_t item_id);

// The big-endian value at `index`, when all four bytes lie inside `data`.
std::optional<std::uint32_t> read_u32_be(ByteSpan data, std::uint64_t index);

// The colour of a "colr" box payload of type "nclx" (longer than 10 bytes).
std::optional<NclxColour> parse_nclx(ByteSpan payload);

// Finds, in the head of a HEIF file, the "hvc1" item whose data has
// `picture_length` bytes in one extent, and answers its decoder
// configuration, size, colour and rotation.
std::optional<HeicHead> read_heif_head(ByteSpan head, std::uint64_t picture_length);

}  // namespace kova::ccapi
