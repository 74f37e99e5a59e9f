#pragma once
// UTF-8 decoding shared by the camera client and the log: every broken
// sequence becomes one U+FFFD (its longest prefix that could start a valid
// sequence is consumed, at least one byte).

#include <cstddef>
#include <string>
#include <string_view>

namespace kova::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;

// Decodes the scalar at `i` and advances `i`; U+FFFD for a broken sequence.
char32_t next_scalar(std::string_view s, std::size_t& i) noexcept;
// Like next_scalar; false when the bytes at `i` were not a valid sequence.
bool next_valid(std::string_view s, std::size_t& i, char32_t& c) noexcept;
void append_utf8(std::string& out, char32_t c);
bool is_valid(std::string_view s) noexcept;
// The text with every broken sequence replaced by U+FFFD.
std::string lossy(std::string_view s);

}  // namespace kova::utf8
