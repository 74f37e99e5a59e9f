/*
 * Pins the exact text of log output in its two forms: the full line from format_line, and the
 * shorter ring_text, which has no time, no quotes around text values and no final newline. The
 * `line` helper supplies a fixed time, so whole strings can be compared. Timestamps and
 * floating-point values also have tables of their own, aimed at calendar edges and at forms that
 * are easy to get wrong.
 */
#include <gtest/gtest.h>

#include <vector>

#include "kova_log/log_format.hpp"

namespace kova::log {
namespace {

// Microseconds since 1970: the whole seconds times 1,000,000, plus the fraction.
constexpr std::int64_t k20250102 = 1735787045LL * 1'000'000 + 123456;  // 2025-01-02T03:04:05.123456Z

std::string line(Level level, std::string_view target, std::string_view message, std::vector<Field> fields,
                 bool colour = false) {
  std::string out;
  format_line(out, k20250102, level, target, message, fields, colour);
  return out;
}

TEST(LogLine, StartLineIsExact) {
  EXPECT_EQ(line(Level::Info, kApp, "应用启动", {{"version", "0.1.0"}, {"os", "linux"}}),
            "2025-01-02T03:04:05.123456Z  INFO kova_app_lib: 应用启动 version=\"0.1.0\" os=\"linux\"\n");
}

// INFO and WARN are padded on the left to five characters, so two spaces follow the time there and
// targets start in the same column.
TEST(LogLine, LevelIsRightAlignedInFiveColumns) {
  const std::pair<Level, const char*> cases[] = {
      {Level::Trace, "TRACE"}, {Level::Debug, "DEBUG"}, {Level::Info, " INFO"},
      {Level::Warn, " WARN"},  {Level::Error, "ERROR"},
  };
  for (auto [level, shown] : cases)
    EXPECT_EQ(line(level, "t", "m", {}), std::string("2025-01-02T03:04:05.123456Z ") + shown + " t: m\n");
}

// Plain text is quoted with inner quotes and backslashes escaped, while Display values stay bare.
// 18446744073709551615 is the largest 64-bit unsigned value and would not survive a signed
// conversion; 2.0 keeps its ".0" so that it still reads as a float.
TEST(LogLine, FieldValuesByKind) {
  EXPECT_EQ(line(Level::Warn, kHttp, "等待相机响应超时",
                 {{"stage", "head"},
                  {"timeout_ms", 10000},
                  {"delta", -3},
                  {"big", std::uint64_t{18446744073709551615ULL}},
                  {"ratio", 1.5},
                  {"whole", 2.0},
                  {"ok", false},
                  {"error", Display{"连接被拒绝"}},
                  {"quoted", "say \"hi\" \\o/"}}),
            "2025-01-02T03:04:05.123456Z  WARN kova_ccapi::http: 等待相机响应超时 stage=\"head\" "
            "timeout_ms=10000 delta=-3 big=18446744073709551615 ratio=1.5 whole=2.0 ok=false "
            "error=连接被拒绝 quoted=\"say \\\"hi\\\" \\\\o/\"\n");
}

TEST(LogLine, ControlCharactersCannotStartALine) {
  // Camera-supplied names and error texts reach the line as message parts,
  // text values and display values; none of them may end the line early.
  std::string l = line(Level::Error, kCommands, "名字\n2025-01-01T00:00:00.000000Z  INFO forged: x",
                       {{"name", "EOS\r\nR5\t\x1b[31m"},
                        {"error", Display{"bad\x07\xc2\x85\xe2\x80\xa8" "end"}},
                        {"raw", "\xff\xfe"}});
  // \xc2\x85 is U+0085 and \xe2\x80\xa8 is U+2028, both line breaks to some readers, so they are
  // escaped like the ASCII controls. The two invalid bytes of `raw` become one U+FFFD each. The
  // input literal is split before "end" because "e" would be taken as another hex digit.
  EXPECT_EQ(l,
            "2025-01-02T03:04:05.123456Z ERROR kova_app_lib::commands: 名字\\n2025-01-01T00:00:00.000000Z"
            "  INFO forged: x name=\"EOS\\r\\nR5\\t\\u{1b}[31m\" error=bad\\u{7}\\u{85}\\u{2028}end "
            "raw=\"\xef\xbf\xbd\xef\xbf\xbd\"\n");
}

TEST(LogLine, ColourMarksPartsAndKeepsTheText) {
  std::string coloured = line(Level::Info, kApp, "应用启动", {{"version", "0.1.0"}}, true);
  EXPECT_NE(coloured.find("\x1b[32m INFO\x1b[0m"), std::string::npos);
  EXPECT_NE(coloured.find("\x1b[3mversion\x1b[0m=\"0.1.0\""), std::string::npos);
  std::string plain;
  // Drops each colour sequence by jumping from ESC to its closing "m", which the loop's ++i then
  // passes. This relies on every sequence ending in "m".
  for (std::size_t i = 0; i < coloured.size(); ++i) {
    if (coloured[i] == '\x1b') i = coloured.find('m', i);
    else plain.push_back(coloured[i]);
  }
  EXPECT_EQ(plain, line(Level::Info, kApp, "应用启动", {{"version", "0.1.0"}}));
}

// With an empty message the fields follow the target after a single space; with no fields either,
// that space stays at the end. Control characters are escaped here too.
TEST(LogRing, EventTexts) {
  const struct {
    Level level;
    std::string_view target;
    std::string_view message;
    std::vector<Field> fields;
    std::string expected;
  } cases[] = {
      {Level::Info, kApp, "应用启动", {{"version", "0.1.0"}, {"os", "linux"}},
       "INFO kova_app_lib 应用启动 version=0.1.0 os=linux"},
      {Level::Warn, kRetry, "", {{"attempt", 2}, {"wait_ms", 500}}, "WARN kova_ccapi::retry attempt=2 wait_ms=500"},
      {Level::Error, kCommands, "导出失败", {}, "ERROR kova_app_lib::commands 导出失败"},
      {Level::Info, kDiscovery, "", {}, "INFO kova_ccapi::discovery "},
      {Level::Info, kDiscovery, "找到相机", {{"found", true}, {"ratio", 0.25}, {"error", Display{"超时"}}},
       "INFO kova_ccapi::discovery 找到相机 found=true ratio=0.25 error=超时"},
      {Level::Warn, kHttp, "a\nb", {{"name", "x\ty"}}, "WARN kova_ccapi::http a\\nb name=x\\ty"},
  };
  for (const auto& c : cases) EXPECT_EQ(ring_text(c.level, c.target, c.message, c.fields), c.expected);
}

TEST(LogRing, CutAfter200Characters) {
  const std::string prefix = "INFO t ";  // 7 characters
  // `chars` is the length of the whole text, prefix included: for 200, 193 units follow the 7
  // characters of the prefix. `unit` must be a single character, though it may take several bytes.
  auto text_of = [&](std::size_t chars, const std::string& unit) {
    std::string m;
    for (std::size_t i = 0; i < chars - prefix.size(); ++i) m += unit;
    return ring_text(Level::Info, "t", m, {});
  };
  EXPECT_EQ(text_of(200, "a"), prefix + std::string(193, 'a'));
  // 201 characters are cut to the first 200 and the ellipsis is added on top, while exactly 200
  // stay untouched.
  EXPECT_EQ(text_of(201, "a"), prefix + std::string(193, 'a') + "…");
  // One character per ideograph, not per byte.
  std::string han200 = text_of(200, "汉");
  // 7 ASCII bytes plus 193 ideographs of 3 bytes each, 586 in all: far over 200 bytes, yet not
  // cut.
  EXPECT_EQ(han200.size(), 7 + 193 * 3);
  std::string han201 = text_of(201, "汉");
  EXPECT_EQ(han201, han200 + "…");
}

// 2000 is a leap year and 2100 is not, so the two March dates check the century rule. -1 must
// round down to the previous second with fraction 999999, not towards zero.
TEST(LogTime, Rfc3339WithMicroseconds) {
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "1970-01-01T00:00:00.000000Z"},
      {k20250102, "2025-01-02T03:04:05.123456Z"},
      {1709251199LL * 1'000'000 + 999999, "2024-02-29T23:59:59.999999Z"},
      {951868800LL * 1'000'000, "2000-03-01T00:00:00.000000Z"},
      {4107585600LL * 1'000'000 + 7, "2100-03-01T12:00:00.000007Z"},
      {253402300799LL * 1'000'000, "9999-12-31T23:59:59.000000Z"},
      {-1, "1969-12-31T23:59:59.999999Z"},
  };
  for (auto [micros, expected] : cases) {
    char buf[kRfc3339MicrosSize];
    ASSERT_EQ(format_rfc3339_micros(buf, micros), kRfc3339MicrosSize);
    // The length is passed explicitly because the timestamp fills the buffer and leaves no room
    // for a terminating NUL.
    EXPECT_EQ(std::string(buf, sizeof buf), expected);
  }
}

// Whole numbers get ".0", but 1e+21 does not, as its exponent already marks it as a float.
TEST(LogLine, FloatsReadBack) {
  const std::pair<double, const char*> cases[] = {
      {0.1, "0.1"}, {1.0, "1.0"}, {-2.0, "-2.0"}, {1e21, "1e+21"}, {123.456, "123.456"}};
  for (auto [v, expected] : cases) {
    std::string s;
    append_float(s, v);
    EXPECT_EQ(s, expected);
  }
}

}  // namespace
}  // namespace kova::log
