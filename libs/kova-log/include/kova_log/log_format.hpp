#pragma once
// The pieces of the log pipeline: the level filter, the line formatter, the
// ring text of an event and the redacting writer. The pipeline (logging.hpp)
// puts them together; they are public so that each can be checked alone.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kova_log/logging.hpp"

namespace kova::log {

class LogSink;

// ---- Filter -------------------------------------------------------------

// Directive text: comma-separated directives, each `level`, `target=level`
// or a bare `target` (all levels of that target). Level names are trace,
// debug, info, warn, error, off (any letter case) or 5..0. A target covers
// itself and every target below it at a "::" boundary; the most specific
// target wins, and a bare level covers the targets no directive names.
class Filter {
 public:
  struct Directive {
    std::string target;       // empty: every target
    std::uint8_t threshold;   // an event passes when its level >= threshold; 5 = off
  };

  // Directives that do not parse are skipped and listed in `rejected`. A
  // text without any valid directive means "info".
  static Filter parse(std::string_view text, std::vector<std::string>* rejected = nullptr);

  bool enabled(Level level, std::string_view target) const noexcept;
  // The lowest threshold of any directive: no event below it can pass.
  std::uint8_t min_threshold() const noexcept { return min_threshold_; }
  const std::vector<Directive>& directives() const noexcept { return directives_; }

 private:
  std::vector<Directive> directives_;  // most specific first
  std::uint8_t min_threshold_ = 5;
};

// ---- Texts and time ------------------------------------------------------

// Appends `text` with invalid UTF-8 replaced by U+FFFD and control characters
// (C0, DEL, C1, U+2028, U+2029) escaped as \n, \r, \t, \0 or \u{hex}, so that
// no text can start a line of its own. `quoted` writes the quoted form of a
// text value: in quotation marks, with " and \ escaped too.
void append_escaped(std::string& out, std::string_view text, bool quoted);

// Floating-point numbers as the shortest text that reads back the same, with
// ".0" after an integral value.
void append_float(std::string& out, double value);

// Days since 1970-01-01 to the proleptic Gregorian date.
struct CivilDate {
  std::int64_t year;
  unsigned month;
  unsigned day;
};
CivilDate civil_from_days(std::int64_t days) noexcept;

// 2025-01-02T03:04:05.123456Z into `out` (27 bytes, no terminator); safe in
// a signal handler. Returns the number of bytes written.
inline constexpr std::size_t kRfc3339MicrosSize = 27;
std::size_t format_rfc3339_micros(char* out, std::int64_t unix_micros) noexcept;
std::int64_t now_unix_micros() noexcept;

// ---- Line and ring text --------------------------------------------------

// One log line ending in a newline: time, level (five wide), target, ": ",
// message, then " name=value" per field. With `colour`, ANSI escapes mark the
// time, the level, the target and the field names.
void format_line(std::string& out, std::int64_t unix_micros, Level level, std::string_view target,
                 std::string_view message, std::span<const Field> fields, bool colour);

// The ring's text of an event: "LEVEL target message name=value ...", text
// values unquoted, cut to 200 characters plus "…".
inline constexpr std::size_t kRingTextChars = 200;
std::string ring_text(Level level, std::string_view target, std::string_view message,
                      std::span<const Field> fields);

// ---- Redaction -----------------------------------------------------------

// SipHash with `c` compression and `d` finalisation rounds (1 and 3: SipHash-1-3).
std::uint64_t siphash(std::string_view data, std::uint64_t k0, std::uint64_t k1, int c = 1, int d = 3) noexcept;

// Whether a word (its trailing punctuation already set aside) names a camera
// URL, a camera API path or a media file.
bool is_sensitive(std::string_view core) noexcept;

// One whitespace-free word: a sensitive value becomes "<redacted:xxxxxxxx>"
// plus its trailing punctuation, anything else is kept; `key=value` keeps the
// key and redacts the value, unless the key itself is sensitive (a URL with a
// query, a camera path), which redacts the whole word.
std::string redact_token(std::string_view word);
// One line (without its newline): every word redacted, whitespace kept exactly,
// invalid UTF-8 replaced by U+FFFD.
std::string redact_line(std::string_view line);

// Takes the formatted text of one event and passes each complete line,
// redacted, to the sink. One per event; holds no lock.
class RedactingWriter {
 public:
  explicit RedactingWriter(LogSink& sink) : sink_(sink) {}
  std::size_t write(std::string_view bytes);

 private:
  void emit_line(std::string_view line);
  LogSink& sink_;
  std::string pending_;
};

// ---- Panic reports --------------------------------------------------------

// The text after the last "/" or "\\"; the whole text when it has neither.
std::string_view file_name_of(std::string_view path) noexcept;
// "main" on the process's main thread; else the thread's name, or
// "<未命名线程>" for a thread that was never given one.
std::string current_thread_name();
// The recent events, oldest first, joined with " ← "; "-" when there are none.
std::string recent_summary();

}  // namespace kova::log
