/*
 * Small text helpers that work on views and keep to simple byte rules. The trimmer and the path
 * cutter return views into the caller's characters, so a result must not outlive its input. The
 * case helpers touch only A to Z, so UTF-8 bytes pass through unchanged.
 */
#include "kova_ccapi/text.hpp"

#include <cstdint>

#include "kova_base/utf8.hpp"

namespace kova::ccapi {

namespace {

bool is_white_space(char32_t c) noexcept {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The length of the sequence starting at s[i], 0 when it is not valid.
std::size_t decode_at(std::string_view s, std::size_t i, char32_t& out) noexcept {
  std::size_t next = i;
  return kova::utf8::next_valid(s, next, out) ? next - i : 0;
}

}  // namespace

std::string_view trim_unicode_whitespace(std::string_view s) noexcept {
  std::size_t begin = 0;
  while (begin < s.size()) {
    char32_t c = 0;
    const std::size_t n = decode_at(s, begin, c);
    // Invalid UTF-8 counts as content, so trimming stops in front of it.
    if (n == 0 || !is_white_space(c)) break;
    begin += n;
  }
  std::size_t end = s.size();
  while (end > begin) {
    // Step back to the start of the last sequence (at most 4 bytes).
    std::size_t start = end - 1;
    while (start > begin && end - start < 4 && (static_cast<std::uint8_t>(s[start]) & 0xC0) == 0x80) --start;
    char32_t c = 0;
    const std::size_t n = decode_at(s, start, c);
    // The sequence must fill everything up to `end`. In "A" followed by a lone 0x80, the step back
    // lands on "A", which decodes to 1 byte instead of 2, so nothing is cut.
    if (n != end - start || !is_white_space(c)) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool iequals_ascii(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string_view from_first_ccapi(std::string_view s) noexcept {
  const auto at = s.find("/ccapi");
  return at == std::string_view::npos ? s : s.substr(at);
}

}  // namespace kova::ccapi
