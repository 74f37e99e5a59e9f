/*
 * Stateless helpers that take apart request targets and Range headers and write dates and XML
 * text. Malformed escapes and ranges raise no error: the former stay as literal text, the latter
 * count as no range.
 */
#include "http_text.hpp"

#include <algorithm>
#include <cctype>

namespace camsim {

std::string upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // An incomplete or non-hex escape is copied unchanged, and "+" stays a plus. "%4A" gives 4 *
    // 16 + 10 = 74, the letter J.
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      auto hex = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::tolower(c) - 'a' + 10); };
      out.push_back(static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

std::vector<std::string> split_path(std::string_view path) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i <= path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    // Decoding comes after the split, so an escaped slash stays inside its segment: "/a//b%2Fc"
    // gives "a" and "b/c".
    if (j > i) out.push_back(percent_decode(path.substr(i, j - i)));
    i = j + 1;
  }
  return out;
}

std::optional<std::string> query_value(std::string_view query, std::string_view key) {
  std::size_t i = 0;
  while (i < query.size()) {
    std::size_t j = query.find('&', i);
    if (j == std::string_view::npos) j = query.size();
    std::string_view part = query.substr(i, j - i);
    std::size_t eq = part.find('=');
    // The first matching key wins, and the key is compared undecoded.
    if (part.substr(0, eq) == key) return eq == std::string_view::npos ? std::string() : percent_decode(part.substr(eq + 1));
    i = j + 1;
  }
  return std::nullopt;
}

namespace {

std::string local_time_text(std::time_t t, const char* format) {
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, format, &tm);
  return buf;
}

}  // namespace

std::string clock_text(std::time_t t) { return local_time_text(t, "%a, %d %b %Y %H:%M:%S %z"); }

std::string file_date_text(std::time_t t) { return local_time_text(t, "%a, %d %b %Y %H:%M:%S"); }

RangeKind parse_range(const std::optional<std::string>& header, std::uint64_t size, Slice& out) {
  if (!header) return RangeKind::None;
  std::string_view h = *header;
  if (h.substr(0, 6) != "bytes=" || h.find(',') != std::string_view::npos) return RangeKind::None;
  h.remove_prefix(6);
  auto dash = h.find('-');
  if (dash == std::string_view::npos) return RangeKind::None;
  auto num = [](std::string_view s, std::uint64_t& v) {
    // Nineteen digits always fit in 64 bits, so the sum below cannot overflow.
    if (s.empty() || s.size() > 19) return false;
    v = 0;
    for (char c : s) {
      if (c < '0' || c > '9') return false;
      v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return true;
  };
  std::uint64_t a = 0, b = 0;
  const std::string_view first = h.substr(0, dash), last = h.substr(dash + 1);
  if (first.empty()) {
    if (!num(last, b)) return RangeKind::None;
    if (b == 0 || size == 0) return RangeKind::Unsatisfiable;
    b = std::min(b, size);
    // A suffix range: the last 300 bytes of 1000 give offset 700, length 300. A longer suffix is
    // cut to the whole file.
    out = {size - b, b};
    return RangeKind::Ok;
  }
  if (!num(first, a)) return RangeKind::None;
  // For an empty file size - 1 wraps around, but the check of a against size returns before b is
  // used.
  if (last.empty()) b = size - 1;
  else if (!num(last, b) || b < a) return RangeKind::None;
  if (a >= size) return RangeKind::Unsatisfiable;
  b = std::min(b, size - 1);
  // Both ends are inclusive, hence the + 1: "bytes=900-5000" of 1000 bytes gives offset 900,
  // length 100.
  out = {a, b - a + 1};
  return RangeKind::Ok;
}

std::string xml_escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      // Single quotes pass unchanged, so an attribute holding this text must use double quotes.
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

}  // namespace camsim
