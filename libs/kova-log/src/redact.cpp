// The redacting writer: camera URLs, camera API paths and media file names
// become short fingerprints before a line leaves the process, so a log can
// be shared while lines about the same file still match up.

#include <array>
#include <cstring>

#include "internal.hpp"
#include "kova_log/log_format.hpp"
#include "kova_log/log_sink.hpp"

namespace kova::log {
namespace {

constexpr std::uint64_t rotl(std::uint64_t x, int b) noexcept { return (x << b) | (x >> (64 - b)); }

std::uint64_t load_le(const unsigned char* p, std::size_t n) noexcept {
  std::uint64_t m = 0;
  for (std::size_t k = 0; k < n; ++k) m |= static_cast<std::uint64_t>(p[k]) << (8 * k);
  return m;
}

// SipHash over bytes given in pieces.
class SipHasher {
 public:
  SipHasher(std::uint64_t k0, std::uint64_t k1, int c, int d) noexcept
      : v0_(k0 ^ 0x736f6d6570736575ULL),
        v1_(k1 ^ 0x646f72616e646f6dULL),
        v2_(k0 ^ 0x6c7967656e657261ULL),
        v3_(k1 ^ 0x7465646279746573ULL),
        c_(c),
        d_(d) {}

  void write(std::string_view bytes) noexcept {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t n = bytes.size();
    length_ += n;
    while (n > 0 && pending_ != 0) {  // fill the pending block first
      tail_ |= static_cast<std::uint64_t>(*p++) << (8 * pending_);
      --n;
      if (++pending_ == 8) block(std::exchange(tail_, 0)), pending_ = 0;
    }
    for (; n >= 8; p += 8, n -= 8) block(load_le(p, 8));
    for (; n > 0; --n) tail_ |= static_cast<std::uint64_t>(*p++) << (8 * pending_++);
  }

  std::uint64_t finish() noexcept {
    block(tail_ | (static_cast<std::uint64_t>(length_ & 0xFF) << 56));
    v2_ ^= 0xFF;
    for (int r = 0; r < d_; ++r) round();
    return v0_ ^ v1_ ^ v2_ ^ v3_;
  }

 private:
  void round() noexcept {
    v0_ += v1_; v1_ = rotl(v1_, 13); v1_ ^= v0_; v0_ = rotl(v0_, 32);
    v2_ += v3_; v3_ = rotl(v3_, 16); v3_ ^= v2_;
    v0_ += v3_; v3_ = rotl(v3_, 21); v3_ ^= v0_;
    v2_ += v1_; v1_ = rotl(v1_, 17); v1_ ^= v2_; v2_ = rotl(v2_, 32);
  }
  void block(std::uint64_t m) noexcept {
    v3_ ^= m;
    for (int r = 0; r < c_; ++r) round();
    v0_ ^= m;
  }

  std::uint64_t v0_, v1_, v2_, v3_;
  int c_, d_;
  std::uint64_t tail_ = 0;
  unsigned pending_ = 0;
  std::uint64_t length_ = 0;
};

char lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_lower(std::string_view s, std::size_t at, std::string_view lower_text) noexcept {
  if (at + lower_text.size() > s.size()) return false;
  for (std::size_t k = 0; k < lower_text.size(); ++k)
    if (lower(s[at + k]) != lower_text[k]) return false;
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
  SipHasher h(0, 0, 1, 3);
  h.write(core);
  h.write("\xFF");
  auto fp = static_cast<std::uint32_t>(h.finish());
  static constexpr char hex[] = "0123456789abcdef";
  char buf[8];
  for (int k = 7; k >= 0; --k) {
    buf[k] = hex[fp & 0xF];
    fp >>= 4;
  }
  out.append("<redacted:").append(buf, 8).push_back('>');
  out.append(v.substr(n));
}

void append_redacted_token(std::string& out, std::string_view word) {
  auto eq = word.find('=');
  if (eq != std::string_view::npos) {
    auto key = word.substr(0, eq);
    // A key that is itself sensitive (a URL whose query holds "=", a camera
    // path) would be kept in the clear: the whole word is redacted instead.
    std::size_t kn = core_length(key);
    if (kn > 0 && is_sensitive(key.substr(0, kn))) {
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
  auto b = [&](std::size_t k) { return p + k < s.size() ? static_cast<unsigned char>(s[p + k]) : 0u; };
  unsigned c0 = b(0);
  if (c0 == ' ' || (c0 >= 0x09 && c0 <= 0x0D)) return 1;
  if (c0 == 0xC2) return (b(1) == 0x85 || b(1) == 0xA0) ? 2 : 0;                 // U+0085, U+00A0
  if (c0 == 0xE1) return (b(1) == 0x9A && b(2) == 0x80) ? 3 : 0;                 // U+1680
  if (c0 == 0xE2) {
    if (b(1) == 0x80) {
      unsigned c2 = b(2);
      return (c2 <= 0x8A || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF) ? 3 : 0;  // U+2000-200A, 2028, 2029, 202F
    }
    return (b(1) == 0x81 && b(2) == 0x9F) ? 3 : 0;                               // U+205F
  }
  if (c0 == 0xE3) return (b(1) == 0x80 && b(2) == 0x80) ? 3 : 0;                 // U+3000
  return 0;
}

enum ByteKind : unsigned char { kPlain, kSpace, kMaybeSpace, kMark };

// What a byte can be within a line: ASCII white space, the lead byte of a
// possible non-ASCII white space character, or a "/" or "." that a
// sensitive word needs.
constexpr auto kByteKind = [] {
  std::array<unsigned char, 256> t{};
  for (unsigned b : {0x09u, 0x0Au, 0x0Bu, 0x0Cu, 0x0Du, 0x20u}) t[b] = kSpace;
  for (unsigned b : {0xC2u, 0xE1u, 0xE2u, 0xE3u}) t[b] = kMaybeSpace;
  t['/'] = kMark;
  t['.'] = kMark;
  return t;
}();

}  // namespace

std::uint64_t siphash(std::string_view data, std::uint64_t k0, std::uint64_t k1, int c, int d) noexcept {
  SipHasher h(k0, k1, c, d);
  h.write(data);
  return h.finish();
}

bool is_sensitive(std::string_view core) noexcept {
  // "/ccapi", "http://" or "https://" anywhere; each has a "/" to start from.
  for (auto p = core.find('/'); p != std::string_view::npos; p = core.find('/', p + 1)) {
    if (equals_lower(core, p + 1, "ccapi")) return true;
    if (p >= 1 && core[p - 1] == ':' && p + 1 < core.size() && core[p + 1] == '/' &&
        ((p >= 5 && equals_lower(core, p - 5, "http")) || (p >= 6 && equals_lower(core, p - 6, "https"))))
      return true;
  }
  // A media file name: the extension after the last dot, at least 4 bytes in all.
  if (core.size() < 4) return false;
  auto dot = core.rfind('.');
  if (dot == std::string_view::npos || core.size() - dot > 5) return false;
  static constexpr std::string_view exts[] = {"jpg", "jpeg", "hif", "heif", "cr3", "mp4", "mov", "wav", "avi"};
  const std::size_t len = core.size() - dot - 1;
  for (auto e : exts)
    if (e.size() == len && equals_lower(core, dot + 1, e)) return true;
  return false;
}

std::string redact_token(std::string_view word) {
  std::string out;
  append_redacted_token(out, word);
  return out;
}

std::string redact_line(std::string_view line) {
  std::string decoded;
  if (!utf8::is_valid(line)) {
    decoded.reserve(line.size() + 8);
    for (std::size_t i = 0; i < line.size();) detail::append_utf8(decoded, detail::next_scalar(line, i));
    line = decoded;
  }
  std::string out;
  out.reserve(line.size() + 32);
  std::size_t i = 0;
  while (i < line.size()) {
    if (std::size_t w = whitespace_length(line, i)) {
      out.append(line.substr(i, w));
      i += w;
      continue;
    }
    std::size_t start = i;
    // Every sensitive text holds a "/" or a ".": words without either are copied.
    bool candidate = false;
    for (; i < line.size(); ++i) {
      auto kind = kByteKind[static_cast<unsigned char>(line[i])];
      if (kind == kPlain) continue;
      if (kind == kSpace || (kind == kMaybeSpace && whitespace_length(line, i) != 0)) break;
      candidate |= kind == kMark;
    }
    auto word = line.substr(start, i - start);
    if (candidate) append_redacted_token(out, word);
    else out.append(word);
  }
  return out;
}

std::size_t RedactingWriter::write(std::string_view bytes) {
  std::string_view rest = bytes;
  if (!pending_.empty()) {
    auto nl = rest.find('\n');
    if (nl == std::string_view::npos) {
      pending_.append(rest);
      return bytes.size();
    }
    pending_.append(rest.substr(0, nl));
    std::string line = std::move(pending_);
    pending_.clear();
    emit_line(line);
    rest.remove_prefix(nl + 1);
  }
  for (auto nl = rest.find('\n'); nl != std::string_view::npos; nl = rest.find('\n')) {
    emit_line(rest.substr(0, nl));
    rest.remove_prefix(nl + 1);
  }
  pending_.append(rest);
  return bytes.size();
}

void RedactingWriter::emit_line(std::string_view line) {
  std::string out = redact_line(line);
  out.push_back('\n');
  sink_.write_line(out);
}

}  // namespace kova::log
