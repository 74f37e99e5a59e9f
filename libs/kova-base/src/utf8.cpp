/*
 * Decodes, encodes, checks, repairs and cuts UTF-8 text. next_scalar does the decoding for the
 * checking and repairing functions, which walk the text by the index it advances. Since it returns
 * U+FFFD both for a broken sequence and for a real U+FFFD, callers that must tell them apart
 * compare the bytes consumed.
 */
#include "kova_base/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace kova::utf8 {

// `i` must be below s.size(), as the first byte is read unchecked. It advances by at least one
// byte, so loops over it end.
char32_t next_scalar(std::string_view s, std::size_t& i) noexcept {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b0 = byte(i);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  std::size_t need;
  char32_t c;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    c = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    c = b0 & 0x0F;
    // The narrower second-byte ranges refuse overlong forms (after E0 and F0), surrogates (after
    // ED) and values above U+10FFFF (after F4).
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    c = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    ++i;
    return kReplacement;
  }
  std::size_t k = i + 1;
  for (std::size_t n = 0; n < need; ++n, ++k) {
    if (k >= s.size()) {
      i = k;
      return kReplacement;
    }
    unsigned char b = byte(k);
    unsigned char l = n == 0 ? lo : 0x80, h = n == 0 ? hi : 0xBF;
    if (b < l || b > h) {
      // Stops at the offending byte without consuming it: E2 82 41 gives one U+FFFD, and the next
      // call returns "A".
      i = k;
      return kReplacement;
    }
    // Each further byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    c = (c << 6) | (b & 0x3F);
  }
  i = k;
  return c;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

bool is_valid(std::string_view s) noexcept {
  std::size_t i = 0;
  while (i < s.size()) {
    // Eight ASCII bytes at a time.
    if (i + 8 <= s.size()) {
      std::uint64_t w;
      std::memcpy(&w, s.data() + i, 8);
      // A byte outside ASCII has its top bit set, so one mask tests all eight, whatever the byte
      // order.
      if ((w & 0x8080808080808080ULL) == 0) {
        i += 8;
        continue;
      }
    }
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t start = i;
    char32_t c = next_scalar(s, i);
    // U+FFFD itself is three bytes long; a replacement for a broken sequence is not.
    if (c == kReplacement && !(i - start == 3 && s.compare(start, 3, "\xEF\xBF\xBD") == 0)) return false;
  }
  return true;
}

bool next_valid(std::string_view s, std::size_t& i, char32_t& c) noexcept {
  const std::size_t start = i;
  c = next_scalar(s, i);
  // U+FFFD itself is three bytes long; a replacement for a broken sequence is not.
  return c != kReplacement || (i - start == 3 && s.compare(start, 3, "\xEF\xBF\xBD") == 0);
}

std::string lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t start = i;
    const char32_t c = next_scalar(s, i);
    // A real U+FFFD also lands here and is written back as the same three bytes.
    if (c == kReplacement) append_utf8(out, c);
    else out.append(s.substr(start, i - start));
  }
  return out;
}

// With max 4, "abc€" (6 bytes) would be cut inside the euro sign; `end` backs off from 4 to 3,
// giving "abc…". The mark comes on top of `max`, so a cut text can be three bytes longer.
std::string clip(std::string s, std::size_t max) {
  if (s.size() <= max) return s;
  std::size_t end = max;
  // Back off continuation bytes so that no character is split (a character
  // has at most three of them).
  while (end > 0 && max - end < 3 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  s.resize(end);
  s.append(kCutMark);
  return s;
}

}  // namespace kova::utf8
