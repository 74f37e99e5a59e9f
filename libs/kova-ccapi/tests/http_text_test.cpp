// The transport's text rules: base URLs, request paths, reply messages, UTF-8
// repair and the deadline error.

#include <gtest/gtest.h>

#include "kova_ccapi/http.hpp"
#include "kova_base/utf8.hpp"

namespace {

using namespace kova::ccapi;
using namespace std::chrono_literals;

// Copies by the view's length, so a zero byte inside the text would be kept.
Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Every trailing slash is dropped first, then at most one "/ccapi", and nothing is trimmed after
// that. So ".../ccapi/ccapi" keeps one "/ccapi" and "...8080//ccapi" keeps a slash at its end. The
// suffix match is case-sensitive and needs its leading slash, which is why "ccapi" alone stays as
// it is.
TEST(BaseUrl, TrailingSlashesGoFirstThenOneCcapi) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"http://192.168.1.2:8080", "http://192.168.1.2:8080"},
      {"http://192.168.1.2:8080/", "http://192.168.1.2:8080"},
      {"http://192.168.1.2:8080///", "http://192.168.1.2:8080"},
      {"http://192.168.1.2:8080/ccapi", "http://192.168.1.2:8080"},
      {"http://192.168.1.2:8080/ccapi/", "http://192.168.1.2:8080"},
      {"http://192.168.1.2:8080/ccapi/ccapi", "http://192.168.1.2:8080/ccapi"},
      {"http://192.168.1.2:8080//ccapi", "http://192.168.1.2:8080/"},
      {"http://192.168.1.2:8080/CCAPI", "http://192.168.1.2:8080/CCAPI"},
      {"/ccapi", ""},
      {"/ccapi//", ""},
      {"ccapi", "ccapi"},
      {"", ""},
      {"///", ""},
  };
  for (const auto& [in, want] : cases) {
    EXPECT_EQ(normalise_base_url(in), want) << in;
    // The client is built from the raw input and must report the same normalised base. Building
    // succeeds for each row, even those whose base comes out empty.
    auto c = build_camera_client(in, ClientTimeouts::standard());
    ASSERT_TRUE(c);
    EXPECT_EQ(c->base_url(), want);
  }
}

// A segment that is exactly "." or ".." is refused, also when its dots are written as %2e in
// either case, while "..d" and "..." count as ordinary names. One "?" passes only with
// allow_query, and "#" is refused even then.
TEST(RequestPath, OnlyPlainAbsolutePathsPass) {
  struct Case {
    // A std::string rather than a C string, so that the row with a zero byte in the middle keeps
    // all four of its bytes.
    std::string path;
    bool allow_query;
    bool ok;
  };
  const std::vector<Case> cases{
      {"/ccapi", false, true},
      {"", false, true},  // the base URL itself
      {"/ccapi/ver110/contents/sd/100CANON/IMG_0001.JPG", false, true},
      {"/a/b.c/..d/...", false, true},
      {"/DCIM/%C3%A9", false, true},
      {"/a@b/c", false, true},
      {"/x?kind=info", true, true},
      {"/x?kind=list&page=2", true, true},
      {"/x?kind=info", false, false},
      {"/x?a?b", true, false},
      {"/x#f", true, false},
      {"ccapi", false, false},
      {"@evil/x", false, false},
      {"//evil/x", false, true},  // a segment may be empty; the host stays the base URL's
      {"/a/./b", false, false},
      {"/a/../b", false, false},
      {"/..", false, false},
      {"/a/.", false, false},
      {"/a/%2e%2E/b", false, false},
      {"/a/.%2e", false, false},
      {"/a/../b?x", true, false},
      {"/a b", false, false},
      {"/a\tb", false, false},
      {"/a\r\nHost: evil", false, false},
      {std::string("/a\0b", 4), false, false},
      {"/a\x7f", false, false},
      {"/x?a b", true, false},
  };
  for (const auto& c : cases) {
    auto r = check_request_path(c.path, c.allow_query);
    EXPECT_EQ(bool(r), c.ok) << c.path;
    if (!r) {
      EXPECT_EQ(r.error().kind, CameraError::Kind::Protocol);
      // The check sees only the path and the flag, before there is any reply, so the error carries
      // status 0.
      EXPECT_EQ(r.error().status, 0);
      EXPECT_TRUE(r.error().text.starts_with("请求路径不合法：")) << r.error().text;
      // The error text must not echo the refused path. Paths of up to three bytes, such as "/..",
      // are left out because so short a string could turn up in the fixed text by chance.
      if (c.path.size() > 3) {
        EXPECT_EQ(r.error().text.find(c.path), std::string::npos);
      }
    }
  }
}

// The message is taken only when the whole body parses as a JSON object whose "message" is a
// string; an empty string counts and does not fall back. Otherwise the body comes back with its
// whitespace untouched. Invalid bytes are repaired on both ways, and one inside the JSON does not
// cost the message.
TEST(ReplyMessage, TheJsonMessageOrTheWholeBody) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {R"({"message":"Device busy"})", "Device busy"},
      {" \n{\"message\":\"Not Found\"}\r\n ", "Not Found"},
      {R"({"message":"caf\u00e9"})", "café"},
      {R"({"message":""})", ""},
      {R"({"message":7})", R"({"message":7})"},
      {R"({"other":"x"})", R"({"other":"x"})"},
      {R"(["message"])", R"(["message"])"},
      {R"({"message":"a"} trailing)", R"({"message":"a"} trailing)"},
      {" plain text ", " plain text "},
      {"", ""},
      {"bad \xFF byte", "bad \xEF\xBF\xBD byte"},
      {"{\"message\":\"\xFF\"}", "\xEF\xBF\xBD"},
  };
  for (const auto& [body, want] : cases) EXPECT_EQ(error_message_from_body(bytes(body)), want) << body;
}

TEST(ReplyMessage, AHugeMessageIsCutWhereItIsTaken) {
  // The mark comes on top of the 512-byte limit, so a cut message can reach 515 bytes.
  const std::string cut = "\u2026";
  // Three-byte characters from byte 510 on: the cut may not split one.
  const std::string wide = std::string(510, 'a') + "\u4e2d\u6587\u5b57";
  // `wide` has 519 bytes. Its first three-byte character would end at byte 513, past the limit of
  // 512, so the cut moves back to 510.
  const std::vector<std::pair<std::string, std::string>> cases{
      {R"({"message":")" + std::string(60'000, 'm') + R"("})", std::string(512, 'm') + cut},
      {std::string(60'000, 'p'), std::string(512, 'p') + cut},
      {R"({"message":")" + wide + R"("})", std::string(510, 'a') + cut},
      {std::string(512, 'x'), std::string(512, 'x')},  // at the limit: kept whole, unmarked
  };
  // Only the first 40 bytes label a failure, since some bodies run to 60,000.
  for (const auto& [body, want] : cases) EXPECT_EQ(error_message_from_body(bytes(body)), want) << body.substr(0, 40);
}

TEST(CameraText, ClipKeepsWholeCharactersAndMarksTheCut) {
  using kova::utf8::clip;
  EXPECT_EQ(clip("short"), "short");
  EXPECT_EQ(clip(std::string(513, 'a')), std::string(512, 'a') + "\u2026");
  EXPECT_EQ(clip("ab\u4e2d", 3), "ab\u2026");      // 中 would end at byte 5
  EXPECT_EQ(clip("ab\u4e2d", 5), "ab\u4e2d");      // it fits exactly
  // Each of these characters takes four bytes: the first ends at 4, the second would end at 8,
  // past the limit of 6.
  EXPECT_EQ(clip("\U0001F4F7\U0001F4F7", 6), "\U0001F4F7\u2026");
  // The second two-byte character would end at byte 104, past 103, so the text has to be cut at
  // 102 to stay valid.
  EXPECT_TRUE(kova::utf8::is_valid(clip(std::string(100, 'x') + "\u00e9\u00e9\u00e9", 103)));
}

TEST(Utf8Lossy, EachMaximalInvalidPieceBecomesOneReplacement) {
  const std::string R = "\xEF\xBF\xBD";
  // A well-formed but unfinished start such as E4 B8 counts as one piece. In ED A0 80 the second
  // byte may not follow ED, so the three bytes are replaced one by one. Literals are split before
  // "b" and "A" because a hex escape would otherwise take in the next hex digit.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"plain", "plain"},
      {"\xE4\xB8\xAD\xF0\x9F\x93\xB7", "\xE4\xB8\xAD\xF0\x9F\x93\xB7"},
      {"\x80", R},
      {"a\xE4\xB8", "a" + R},            // truncated at the end
      {"\xE4\xB8" "b", R + "b"},         // cut short by an ASCII byte
      {"\xC0\xAF", R + R},               // overlong
      {"\xED\xA0\x80", R + R + R},       // surrogate
      {"\xF4\x90\x80\x80", R + R + R + R},  // beyond U+10FFFF
      {"\xF0\x9F\x93" "A", R + "A"},
      {"\xFE\xFF", R + R},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(utf8_lossy(bytes(in)), want);
}

// Part milliseconds are dropped, not rounded: 999,999 ns gives 0 and 2,001,999,999 ns gives 2001.
TEST(Deadline, MillisecondsAndTheError) {
  EXPECT_EQ(duration_ms(10s), 10000u);
  EXPECT_EQ(duration_ms(180s), 180000u);
  EXPECT_EQ(duration_ms(1500ms), 1500u);
  EXPECT_EQ(duration_ms(Duration(999'999)), 0u);
  EXPECT_EQ(duration_ms(Duration(2'001'999'999)), 2001u);
  const CameraError e = timeout_error("read_body", 10s);
  // Neither the phase name nor the limit passed in shows up in the error, which equals a plain
  // lost connection with a fixed text.
  EXPECT_EQ(e, CameraError::connection_lost("等待相机响应超时"));
  EXPECT_EQ(e.display(), "与相机的连接中断：等待相机响应超时");
  EXPECT_EQ(transport_error("x"), CameraError::connection_lost("x"));
}

}  // namespace
