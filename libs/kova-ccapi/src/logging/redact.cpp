// The redacting writer: camera URLs, camera API paths and media file names
// become short fingerprints before a line leaves the process, so a log can
// be shared while lines about the same file still match up.

#include <cstring>

#include "internal.hpp"
#include "kova_ccapi/log_format.hpp"
#include "kova_ccapi/log_sink.hpp"

namespace kova::log {
namespace {

// Cuts a byte stream into lines and replaces the sensitive words of each with a fingerprint.
// RedactingWriter::write gathers bytes up to a newline, emit_line passes the line to redact_line,
// and that splits it at whitespace and hands each word to append_redacted_token. There a key
// before "=" is set apart, and append_redacted_value asks is_sensitive whether to put a siphash
// fingerprint in place of the text. The only state between calls is pending_, the unfinished last
// line.
constexpr std::uint64_t rotl(std::uint64_t x, int b) noexcept { return (x << b) | (x >> (64 - b)); }

// Four words mixed in place. Each step uses what the one before it left, so the order of the
// statements is part of the hash.
struct SipState {
  std::uint64_t v0, v1, v2, v3;
  void round() noexcept {
    v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
    v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
  }
};

// Builds the number byte by byte, so the result depends neither on the machine's byte order nor on
// alignment: 01 02 gives 0x0201. n must be at most 8; with 0 nothing is read.
std::uint64_t load_le(const unsigned char* p, std::size_t n) noexcept {
  std::uint64_t m = 0;
  for (std::size_t k = 0; k < n; ++k) m |= static_cast<std::uint64_t>(p[k]) << (8 * k);
  return m;
}

char lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Only `hay` is folded to lower case, so `needle` must be given in lower case already; the same
// holds for the suffix of ends_with_lower.
bool contains_lower(std::string_view hay, std::string_view needle) noexcept {
  if (needle.size() > hay.size()) return false;
  for (std::size_t i = 0; i + needle.size() <= hay.size(); ++i) {
    std::size_t k = 0;
    while (k < needle.size() && lower(hay[i + k]) == needle[k]) ++k;
    if (k == needle.size()) return true;
  }
  return false;
}

bool ends_with_lower(std::string_view s, std::string_view suffix) noexcept {
  if (suffix.size() > s.size()) return false;
  auto tail = s.substr(s.size() - suffix.size());
  for (std::size_t k = 0; k < suffix.size(); ++k)
    if (lower(tail[k]) != suffix[k]) return false;
  return true;
}

bool is_trailing(char c) noexcept {
  switch (c) {
    case ',': case '.': case ')': case ']': case '}': case '"': case '\'': case ':': case ';':
      return true;
    default:
      return false;
  }
}

// Length without the punctuation that prose or quoting puts behind a word: "a.jpg)." gives 5. A
// word of nothing but such characters gives 0.
std::size_t core_length(std::string_view v) noexcept {
  std::size_t n = v.size();
  while (n > 0 && is_trailing(v[n - 1])) --n;
  return n;
}

// `force` redacts a non-empty core even when it is not sensitive itself.
void append_redacted_value(std::string& out, std::string_view v, bool force = false) {
  std::size_t n = core_length(v);
  auto core = v.substr(0, n);
  if (n == 0 || !(force || is_sensitive(core))) {
    out.append(v);
    return;
  }
  // The fingerprint of a text hashes its bytes followed by 0xFF, with the
  // all-zero key, and keeps the low 32 bits.
  std::string data;
  data.reserve(n + 1);
  // The byte 0xFF never occurs in valid UTF-8, so it marks the end of the text unmistakably.
  data.append(core).push_back('\xFF');
  auto fp = static_cast<std::uint32_t>(siphash(data, 0, 0));
  static constexpr char hex[] = "0123456789abcdef";
  char buf[8];
  // Filled from the last digit backwards, which keeps leading zeros and makes the fingerprint
  // eight digits long every time.
  for (int k = 7; k >= 0; --k) {
    buf[k] = hex[fp & 0xF];
    fp >>= 4;
  }
  out.append("<redacted:").append(buf, 8).push_back('>');
  // The stripped punctuation returns behind the marker, so "IMG_1.JPG" and "IMG_1.JPG," show the
  // same fingerprint.
  out.append(v.substr(n));
}

void append_redacted_token(std::string& out, std::string_view word) {
  // Splits at the first "=" only: "file=IMG_1.JPG" keeps "file=" readable and has its value judged
  // alone, further "=" signs included.
  auto eq = word.find('=');
  if (eq != std::string_view::npos) {
    auto key = word.substr(0, eq);
    // A key that is itself sensitive (a URL whose query holds "=", a camera
    // path) would be kept in the clear: the whole word is redacted instead.
    std::size_t kn = core_length(key);
    if (kn > 0 && is_sensitive(key.substr(0, kn))) {
      // Force is needed because the whole word may not look sensitive although its key does:
      // "IMG_1.JPG=3" does not end in a listed extension.
      append_redacted_value(out, word, true);
      return;
    }
    out.append(key).push_back('=');
    append_redacted_value(out, word.substr(eq + 1));
    return;
  }
  append_redacted_value(out, word);
}

// Length of the whitespace character starting at `p`, or 0. Expects valid UTF-8.
std::size_t whitespace_length(std::string_view s, std::size_t p) noexcept {
  // Positions past the end read as 0, so looking ahead stays inside `s`.
  auto b = [&](std::size_t k) { return p + k < s.size() ? static_cast<unsigned char>(s[p + k]) : 0u; };
  unsigned c0 = b(0);
  if (c0 == ' ' || (c0 >= 0x09 && c0 <= 0x0D)) return 1;
  if (c0 == 0xC2) return (b(1) == 0x85 || b(1) == 0xA0) ? 2 : 0;                 // U+0085, U+00A0
  if (c0 == 0xE1) return (b(1) == 0x9A && b(2) == 0x80) ? 3 : 0;                 // U+1680
  if (c0 == 0xE2) {
    if (b(1) == 0x80) {
      unsigned c2 = b(2);
      // In valid UTF-8 this byte is at least 0x80, so an upper bound is enough for the range.
      // U+200B (0x8B) is just outside it and stays part of a word.
      return (c2 <= 0x8A || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF) ? 3 : 0;  // U+2000-200A, 2028, 2029, 202F
    }
    return (b(1) == 0x81 && b(2) == 0x9F) ? 3 : 0;                               // U+205F
  }
  if (c0 == 0xE3) return (b(1) == 0x80 && b(2) == 0x80) ? 3 : 0;                 // U+3000
  return 0;
}

}  // namespace

// `c` is the number of rounds for each 8-byte word and `d` the number at the end. The words are
// read as little-endian, so the same data and keys give the same hash on any machine.
std::uint64_t siphash(std::string_view data, std::uint64_t k0, std::uint64_t k1, int c, int d) noexcept {
  SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
             k1 ^ 0x7465646279746573ULL};
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  std::size_t n = data.size();
  std::size_t full = n - n % 8;
  for (std::size_t i = 0; i < full; i += 8) {
    std::uint64_t m = load_le(p + i, 8);
    s.v3 ^= m;
    for (int r = 0; r < c; ++r) s.round();
    s.v0 ^= m;
  }
  // The closing word holds the 0 to 7 leftover bytes with the length modulo 256 in its top byte.
  // Ten bytes of data give one full word, then two bytes with 10 on top. It is mixed in even when
  // nothing is left over.
  std::uint64_t last = (static_cast<std::uint64_t>(n & 0xFF) << 56) | load_le(p + full, n - full);
  s.v3 ^= last;
  for (int r = 0; r < c; ++r) s.round();
  s.v0 ^= last;
  s.v2 ^= 0xFF;
  for (int r = 0; r < d; ++r) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

// The URL and path marks count anywhere in the text, the extensions only at its end. Callers here
// therefore strip trailing punctuation first; "a.jpg," as it stands would not match.
bool is_sensitive(std::string_view core) noexcept {
  if (contains_lower(core, "/ccapi") || contains_lower(core, "http://") || contains_lower(core, "https://"))
    return true;
  // The shortest extension has four characters, so nothing shorter can match the list.
  if (core.size() < 4) return false;
  static constexpr std::string_view exts[] = {".jpg", ".jpeg", ".hif", ".heif", ".cr3",
                                              ".mp4", ".mov",  ".wav", ".avi"};
  for (auto e : exts)
    if (ends_with_lower(core, e)) return true;
  return false;
}

// Treats the text as one value and does not split it at "=": "file=IMG_1.JPG" is replaced whole,
// where redact_token keeps "file=".
std::string redact_value(std::string_view value) {
  std::string out;
  append_redacted_value(out, value);
  return out;
}

std::string redact_token(std::string_view word) {
  std::string out;
  append_redacted_token(out, word);
  return out;
}

// Copies whitespace unchanged and redacts the words between, so the spacing of the line survives.
std::string redact_line(std::string_view line) {
  std::string decoded;
  // Broken UTF-8 is repaired first because whitespace_length expects valid input. `line` then
  // views `decoded`, which has to stay alive and unchanged for the rest of the function.
  if (!detail::is_valid_utf8(line)) {
    decoded.reserve(line.size() + 8);
    for (std::size_t i = 0; i < line.size();) detail::append_utf8(decoded, detail::next_scalar(line, i));
    line = decoded;
  }
  std::string out;
  out.reserve(line.size() + 16);
  std::size_t i = 0;
  while (i < line.size()) {
    if (std::size_t w = whitespace_length(line, i)) {
      out.append(line.substr(i, w));
      i += w;
      continue;
    }
    // The character here is known not to be whitespace, so the word has at least one byte and the
    // outer loop always moves on.
    std::size_t start = i;
    while (i < line.size() && whitespace_length(line, i) == 0) ++i;
    append_redacted_token(out, line.substr(start, i - start));
  }
  return out;
}

// Lines may be spread over several calls: "ab" and then "c\nd" emits "abc" and keeps "d".
// Redacting the pieces separately could miss a name cut in two.
std::size_t RedactingWriter::write(std::string_view bytes) {
  std::string_view rest = bytes;
  if (!pending_.empty()) {
    auto nl = rest.find('\n');
    if (nl == std::string_view::npos) {
      pending_.append(rest);
      return bytes.size();
    }
    pending_.append(rest.substr(0, nl));
    // The line is moved out and pending_ emptied before emitting, since a moved-from string has no
    // specified content.
    std::string line = std::move(pending_);
    pending_.clear();
    emit_line(line);
    rest.remove_prefix(nl + 1);
  }
  // pending_ is empty from here on, so complete lines are passed on as views into the caller's
  // bytes without being copied there.
  for (auto nl = rest.find('\n'); nl != std::string_view::npos; nl = rest.find('\n')) {
    emit_line(rest.substr(0, nl));
    rest.remove_prefix(nl + 1);
  }
  pending_.append(rest);
  // The whole input counts as written, including the part that is only held back.
  return bytes.size();
}

// Puts back the newline that write cut off, and hands the sink a complete line in one call.
void RedactingWriter::emit_line(std::string_view line) {
  std::string out = redact_line(line);
  out.push_back('\n');
  sink_.write_line(out);
}

}  // namespace kova::log
