#pragma once
// The Unicode tables the export names are checked and compared with,
// generated from the Unicode Character Database by scripts/make-unicode-tables.

#include <cstdint>
#include <span>

namespace kova::exporter::unicode {

struct CodeRange {
  char32_t first;
  char32_t last;
};

// first, first + step, ... (count characters) each fold to themselves plus delta.
struct FoldRun {
  char32_t first;
  std::uint16_t count;
  std::uint8_t step;
  std::int32_t delta;
};

// The format characters (general category Cf), in ascending order.
extern const std::span<const CodeRange> kFormatCharacters;
// The simple case folding (statuses C and S), runs in ascending order.
extern const std::span<const FoldRun> kSimpleFolding;

}  // namespace kova::exporter::unicode
