// Texts of log events: escaping, time stamps, the log line and the ring text.

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>

#include "internal.hpp"
#include "kova_log/log_format.hpp"

namespace kova::log {
namespace detail {

void write_all(int fd, const char* data, std::size_t size) noexcept {
  // pipeline_log_fd() gives -1 while no pipeline exists, and the signal handler passes that on
  // unchecked.
  if (fd < 0) return;
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

std::string system_text(int err) { return std::error_code(err, std::generic_category()).message(); }

}  // namespace detail

namespace {

// Covers the control characters, DEL and the Unicode line and paragraph separators, so that logged
// text can neither break its line nor send escape sequences to a terminal.
bool needs_escape(char32_t c) noexcept {
  return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

template <class T>
void append_number(std::string& out, T v) {
  fmt::format_to(std::back_inserter(out), "{}", v);
}

// quote_text applies only to std::string values. A Display value stays without quotes, but its
// control characters are still escaped.
void append_value(std::string& out, const Value& v, bool quote_text) {
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::string>) append_escaped(out, x, quote_text);
        else if constexpr (std::is_same_v<T, Display>) append_escaped(out, x.text, false);
        else if constexpr (std::is_same_v<T, bool>) out.append(x ? "true" : "false");
        else if constexpr (std::is_same_v<T, double>) append_float(out, x);
        else append_number(out, x);
      },
      v.get());
}

constexpr std::string_view kDim = "\x1b[2m";
constexpr std::string_view kItalic = "\x1b[3m";
constexpr std::string_view kReset = "\x1b[0m";

std::string_view level_colour(Level level) noexcept {
  switch (level) {
    case Level::Trace: return "\x1b[35m";
    case Level::Debug: return "\x1b[34m";
    case Level::Info: return "\x1b[32m";
    case Level::Warn: return "\x1b[33m";
    case Level::Error: return "\x1b[31m";
  }
  return "";
}

}  // namespace

// Quotes and backslashes are escaped only when `quoted` is set: a"b then becomes "a\"b", while
// unquoted text keeps both as they are.
void append_escaped(std::string& out, std::string_view text, bool quoted) {
  if (quoted) out.push_back('"');
  std::size_t i = 0;
  while (i < text.size()) {
    // Plain printable ASCII is copied in runs.
    std::size_t run = i;
    while (run < text.size()) {
      auto b = static_cast<unsigned char>(text[run]);
      if (b < 0x20 || b >= 0x7F || (quoted && (b == '"' || b == '\\'))) break;
      ++run;
    }
    out.append(text.substr(i, run - i));
    i = run;
    if (i >= text.size()) break;
    std::size_t at = i;
    // next_scalar moves i past the character it decodes, so the source bytes are those from `at`
    // up to i.
    char32_t c = detail::next_scalar(text, i);
    if (quoted && (c == '"' || c == '\\')) {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (!needs_escape(c)) {
      // Malformed input also decodes to kReplacement, and its bytes must not be copied, so the
      // mark is encoded afresh.
      if (c == detail::kReplacement) detail::append_utf8(out, c);
      else out.append(text.substr(at, i - at));  // a valid sequence, copied as it stands
    } else if (c == '\n') {
      out.append("\\n");
    } else if (c == '\r') {
      out.append("\\r");
    } else if (c == '\t') {
      out.append("\\t");
    } else if (c == 0) {
      out.append("\\0");
    } else {
      fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", static_cast<std::uint32_t>(c));
    }
  }
  if (quoted) out.push_back('"');
}

void append_float(std::string& out, double value) {
  auto start = out.size();
  fmt::format_to(std::back_inserter(out), "{}", value);
  auto text = std::string_view(out).substr(start);
  // Keeps whole numbers recognisable as floats: 3 becomes 3.0. Texts with a point, an exponent or
  // letters, such as 1e+20 or nan, stay unchanged.
  if (text.find_first_not_of("-0123456789") == std::string_view::npos) out.append(".0");
}

// z counts days from 1970-01-01; the added 719468 moves the origin to 0000-03-01. For z = 0 this
// gives era 4, day of era 135080, year 1969 and day of year 306, month index 10, and so 1 January
// 1970.
CivilDate civil_from_days(std::int64_t z) noexcept {
  // Eras of 400 years, each year starting on 1 March so that the leap day
  // comes last.
  z += 719468;
  // Division truncates towards zero, so negative values are shifted first to round down: -1 must
  // fall in era -1, not 0.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<std::uint64_t>(z - era * 146097);
  // Takes out the leap days before dividing by 365: for day 135080 it is (135080 - 92 + 3 - 0) /
  // 365 = 369.
  const std::uint64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const std::uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March as 0; five months from March on span 153 days, which gives the month
  // without a table.
  const std::uint64_t mp = (5 * doy + 2) / 153;
  const auto d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const auto m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  // January and February close the March-based year, so they belong to the next calendar year.
  return {m <= 2 ? y + 1 : y, m, d};
}

// Fills out[0] to out[26] and adds no NUL, so callers must use the returned size. It neither
// allocates nor locks, which the fatal signal handler relies on.
std::size_t format_rfc3339_micros(char* out, std::int64_t unix_micros) noexcept {
  std::int64_t secs = unix_micros / 1'000'000;
  std::int64_t micros = unix_micros % 1'000'000;
  // The remainder of a negative time is negative, so one second is borrowed, and below one day: -1
  // gives 1969-12-31T23:59:59.999999Z.
  if (micros < 0) {
    micros += 1'000'000;
    --secs;
  }
  std::int64_t days = secs / 86400;
  std::int64_t sod = secs % 86400;
  if (sod < 0) {
    sod += 86400;
    --days;
  }
  CivilDate date = civil_from_days(days);
  // Writes digits from the right and pads with zeros, so month 3 becomes 03.
  auto put = [&](std::size_t at, std::uint64_t v, int width) {
    for (int k = width - 1; k >= 0; --k) {
      out[at + static_cast<std::size_t>(k)] = static_cast<char>('0' + v % 10);
      v /= 10;
    }
  };
  std::int64_t year = date.year;
  // The layout has exactly four places for the year, so years outside 0 to 9999 are clamped.
  if (year < 0) year = 0;
  if (year > 9999) year = 9999;
  put(0, static_cast<std::uint64_t>(year), 4);
  out[4] = '-';
  put(5, date.month, 2);
  out[7] = '-';
  put(8, date.day, 2);
  out[10] = 'T';
  put(11, static_cast<std::uint64_t>(sod / 3600), 2);
  out[13] = ':';
  put(14, static_cast<std::uint64_t>(sod / 60 % 60), 2);
  out[16] = ':';
  put(17, static_cast<std::uint64_t>(sod % 60), 2);
  out[19] = '.';
  put(20, static_cast<std::uint64_t>(micros), 6);
  out[26] = 'Z';
  return kRfc3339MicrosSize;
}

std::int64_t now_unix_micros() noexcept {
  using namespace std::chrono;
  return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

std::string_view level_name(Level level) noexcept {
  switch (level) {
    case Level::Trace: return "TRACE";
    case Level::Debug: return "DEBUG";
    case Level::Info: return "INFO";
    case Level::Warn: return "WARN";
    case Level::Error: return "ERROR";
  }
  return "INFO";
}

void format_line(std::string& out, std::int64_t unix_micros, Level level, std::string_view target,
                 std::string_view message, std::span<const Field> fields, bool colour) {
  char ts[kRfc3339MicrosSize];
  format_rfc3339_micros(ts, unix_micros);
  auto name = level_name(level);
  if (colour) out.append(kDim);
  out.append(ts, sizeof ts);
  if (colour) out.append(kReset);
  out.push_back(' ');
  if (colour) out.append(level_colour(level));
  // Pads to five characters so that the targets line up: INFO gets one space. A name longer than
  // five would make the unsigned count wrap.
  out.append(5 - name.size(), ' ');
  out.append(name);
  if (colour) out.append(kReset);
  out.push_back(' ');
  if (colour) out.append(kDim);
  append_escaped(out, target, false);
  if (colour) out.append(kReset).append(kDim);
  out.push_back(':');
  if (colour) out.append(kReset);
  out.push_back(' ');
  append_escaped(out, message, false);
  for (const auto& f : fields) {
    out.push_back(' ');
    // The "=" stays outside the escapes so that a value's fingerprint does
    // not depend on whether colour is on.
    if (colour) out.append(kItalic);
    out.append(f.name);
    if (colour) out.append(kReset);
    out.push_back('=');
    append_value(out, f.value, true);
  }
  out.push_back('\n');
}

// The short form kept by the ring and joined by recent_summary(): no time, colour or quotes. Texts
// are not redacted at this point.
std::string ring_text(Level level, std::string_view target, std::string_view message,
                      std::span<const Field> fields) {
  std::string text;
  text.reserve(64);
  text.append(level_name(level)).push_back(' ');
  append_escaped(text, target, false);
  text.push_back(' ');
  append_escaped(text, message, false);
  // The space after the target is already there, so with an empty message the first field must not
  // add another: "INFO kova a=1".
  bool first = message.empty();
  for (const auto& f : fields) {
    if (!first) text.push_back(' ');
    first = false;
    text.append(f.name).push_back('=');
    append_value(text, f.value, false);
  }
  // Cut at 200 characters (scalar values), not bytes. The text is valid
  // UTF-8 here, so a character starts at every byte that is not 10xxxxxx.
  if (text.size() <= kRingTextChars) return text;
  std::size_t i = 0, chars = 0;
  for (; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    // Stops at the first byte of the character after the limit, so the cut cannot split a UTF-8
    // sequence.
    if (chars == kRingTextChars) break;
    ++chars;
  }
  // Text with many bytes but few characters reaches the end uncut: 100 characters of three bytes
  // each are returned whole. A cut text is one character longer than the limit because of the
  // ellipsis.
  if (i < text.size()) {
    text.resize(i);
    text.append("\xE2\x80\xA6");  // …
  }
  return text;
}

}  // namespace kova::log
