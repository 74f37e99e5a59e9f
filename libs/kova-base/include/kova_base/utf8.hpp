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

// The most bytes a text taken from a camera keeps (before its mark).
inline constexpr std::size_t kCameraTextBytes = 512;
// Marks a text that was cut.
inline constexpr std::string_view kCutMark = "\u2026";
// `s` unchanged when it holds at most `max` bytes; else its longest start of
// at most `max` bytes that ends on a character boundary, followed by "…".
// A camera may send megabytes where a name or a message is expected; such a
// text is cut where it is taken, so no reply, log line or event ring holds it.
std::string clip(std::string s, std::size_t max = kCameraTextBytes);

}  // namespace kova::utf8
