/*
 * Pins the exact output of log redaction, from the hash up to the writer. The hash is compared
 * with fixed values first, because the fingerprints in the later tests derive from it. Redaction
 * is then checked on single words, on whole lines with their white space, and on text that reaches
 * a sink in fragments. A change to the hash input or to the word rules shows up here as a
 * different fingerprint.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "kova_log/log_format.hpp"
#include "kova_log/log_sink.hpp"
#include "logging_support.hpp"

namespace kova::log {
namespace {

TEST(SipHash, ReferenceVectorsOfTwoFour) {
  // Key 00..0f over the messages 00, 00 01, ... (the published SipHash-2-4 vectors).
  const std::uint64_t k0 = 0x0706050403020100ULL, k1 = 0x0f0e0d0c0b0a0908ULL;
  // The lengths sit around the hash's 8-byte blocks: 7, 8 and 9 cross the first boundary, 15 and
  // 16 the second, and 0 is the empty message.
  const std::pair<std::size_t, std::uint64_t> cases[] = {
      {0, 0x726fdb47dd0e0e31ULL},  {1, 0x74f839c593dc67fdULL},  {7, 0xab0200f58b01d137ULL},
      {8, 0x93f5f5799a932462ULL},  {9, 0x9e0082df0ba9e4b0ULL},  {15, 0xa129ca6149be45e5ULL},
      {16, 0x3f2acc7f57c29bdbULL}, {63, 0x958a324ceb064572ULL},
  };
  std::string msg;
  for (int i = 0; i < 64; ++i) msg.push_back(static_cast<char>(i));
  for (auto [n, expected] : cases) EXPECT_EQ(siphash(msg.substr(0, n), k0, k1, 2, 4), expected) << n;
}

TEST(SipHash, OneThreeWithZeroKey) {
  // The low 32 bits of this value, 1aea0e86, are the fingerprint that the word table expects for
  // IMG_0001.JPG: the word is hashed with a 0xff byte after it.
  EXPECT_EQ(siphash(std::string("IMG_0001.JPG\xff"), 0, 0), 0x2622773f1aea0e86ULL);
  EXPECT_EQ(siphash(std::string("\xff"), 0, 0), 0x30406ea523c53defULL);
}

TEST(Redact, Words) {
  // Matching ignores letter case, and a plain key and trailing punctuation survive. With a quoted
  // value the opening quote goes and the closing one stays.
  const std::pair<const char*, const char*> cases[] = {
      {"IMG_0001.JPG,", "<redacted:1aea0e86>,"},
      {"img_0001.jpg", "<redacted:1fb983dc>"},  // letter case enters the fingerprint
      {"path=\"/ccapi/ver110/contents/sd/100CANON/IMG_0001.JPG\"", "path=<redacted:51352d29>\""},
      {"http://192.168.1.2:8080/ccapi/ver100/devicestatus/battery", "<redacted:d8030862>"},
      {"HTTP://HOST", "<redacted:932e1ebd>"},
      {"IMG_0002.CR3", "<redacted:001e6148>"},
      {".jpg", "<redacted:6cd4dd64>"},
      {"report.jpgx", "report.jpgx"},
      {".jp", ".jp"},
      {"),", "),"},
      {"", ""},
      {"IMG.\xEF\xBC\xAA\xEF\xBC\xB0\xEF\xBC\xA7", "IMG.\xEF\xBC\xAA\xEF\xBC\xB0\xEF\xBC\xA7"},  // full-width JPG
      {"kind=main", "kind=main"},
      {"a=IMG_0001.JPG", "a=<redacted:1aea0e86>"},
      {"count=", "count="},
      // A sensitive key is not kept: the whole word goes.
      {"http://h/ccapi/x?kind=main", "<redacted:becc9558>"},
      {"\"http://h/ccapi/x?kind=main\",", "<redacted:c4ebc5fa>\","},
      {"/ccapi/ver110/contents/sd/100CANON/IMG_0001.JPG?kind=thumbnail", "<redacted:e292e59d>"},
      {"IMG_0001.JPG=x", "<redacted:e669946f>"},
  };
  for (auto [word, expected] : cases) EXPECT_EQ(redact_token(word), expected) << word;
}

TEST(Redact, LinesKeepWhitespaceExactly) {
  EXPECT_EQ(redact_line("a  \tIMG_1.JPG\t\t b"), "a  \t<redacted:43ca012e>\t\t b");
  // Unicode white space separates words too (ideographic space, no-break space).
  EXPECT_EQ(redact_line("文件\xE3\x80\x80IMG_1.JPG\xC2\xA0x"), "文件\xE3\x80\x80<redacted:43ca012e>\xC2\xA0x");
  EXPECT_EQ(redact_line("   "), "   ");
  // Invalid UTF-8 is decoded with U+FFFD, one per broken sequence.
  EXPECT_EQ(redact_line("a\xff b\xe6\x96 c\xf0\x9f\x98"), "a\xEF\xBF\xBD b\xEF\xBF\xBD c\xEF\xBF\xBD");
  // The line formatter's colour escapes stay out of a value's fingerprint.
  EXPECT_EQ(redact_line("\x1b[3mpath\x1b[0m=\"/ccapi/x\""), "\x1b[3mpath\x1b[0m=<redacted:2b4477e8>\"");
  // The same fingerprint as for the coloured form above, so one path can be followed across both
  // kinds of log.
  EXPECT_EQ(redact_line("path=\"/ccapi/x\""), "path=<redacted:2b4477e8>\"");
}

TEST(RedactingWriter, PassesCompleteLinesRedacted) {
  testing::TempDir dir;
  int fd = ::open((dir / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  {
    LogSink sink(fd);
    RedactingWriter w(sink);
    // The result counts the bytes taken in, not the redacted ones: 19 + 17 + 4 = 40. The last 4,
    // "part", are held back until their newline arrives.
    EXPECT_EQ(w.write("a http://x/ccapi b\nsecond IMG_1.JPG\npart"), 40u);
    EXPECT_EQ(testing::slurp(dir / "err"), "a <redacted:ad966bdd> b\nsecond <redacted:43ca012e>\n");
    w.write("ial  IMG_1.JPG\n");
  }
  ::close(fd);
  EXPECT_EQ(testing::slurp(dir / "err"),
            "a <redacted:ad966bdd> b\nsecond <redacted:43ca012e>\npartial  <redacted:43ca012e>\n");
}

}  // namespace
}  // namespace kova::log
