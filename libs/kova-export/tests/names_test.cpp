// The names camera files are exported under: the camera path's last segment
// decoded, the check every name passes, and the case folding names are
// compared by.
#include "kova_export/names.hpp"

#include <cstdint>
#include <string>
#include <utility>

#include <gtest/gtest.h>

namespace kova::exporter {
namespace {

// Each row passes through two functions: export_name_of takes the path's last segment and decodes
// it, then check_export_name judges the result, so the check column is about the exported name.
// Decoding is all or nothing. If the decoded text would be refused but the camera's own text is
// usable, the camera's text stays, as with "%2E%2E"; if both are refused, the decoded one is kept.
// An escape that is cut, malformed or not UTF-8 leaves the name as it came.
TEST(Names, ExportNamesOfCameraNames) {
  struct Case {
    const char* what;
    std::string camera_name;
    std::string name;  // as exported
    NameCheck check;
  } cases[] = {
      {"plain", "IMG_0001.JPG", "IMG_0001.JPG", NameCheck::Usable},
      {"escaped letters", "caf%C3%A9.JPG", "caf\u00e9.JPG", NameCheck::Usable},
      {"an escaped space", "A%20B.JPG", "A B.JPG", NameCheck::Usable},
      {"escapes that are not UTF-8", "caf%E9.JPG", "caf%E9.JPG", NameCheck::Usable},
      {"a malformed escape", "100%.JPG", "100%.JPG", NameCheck::Usable},
      {"a cut escape", "A.JP%4", "A.JP%4", NameCheck::Usable},
      {"letters of other scripts", "\u5199\u771f.JPG", "\u5199\u771f.JPG", NameCheck::Usable},
      {"two dots", "..", "..", NameCheck::Unsafe},
      // Decoded, these would be refused; the camera's own text is a fine name.
      {"escaped dots", "%2E%2E", "%2E%2E", NameCheck::Usable},
      {"an escaped slash", "A%2FB.JPG", "A%2FB.JPG", NameCheck::Usable},
      {"an escaped NUL", "a%00.JPG", "a%00.JPG", NameCheck::Usable},
      {"an escaped override", "IMG_%E2%80%AEgpj.exe", "IMG_%E2%80%AEgpj.exe", NameCheck::Usable},
      {"an escaped zero-width space", "ZW%E2%80%8BSP.JPG", "ZW%E2%80%8BSP.JPG", NameCheck::Usable},
      // Refused either way: the decoded name is kept.
      {"an override and an escaped slash", "IMG_\u202e%2F.JPG", "IMG_\u202e/.JPG", NameCheck::Unsafe},
      {"an escaped override, too long", std::string(250, 'n') + "%E2%80%AE.JPG",
       std::string(250, 'n') + "\u202e.JPG", NameCheck::Unsafe},
      {"a right-to-left override", "IMG_\u202egpj.exe", "IMG_\u202egpj.exe", NameCheck::Unsafe},
      // Format characters hide or reorder the text around them.
      {"a zero-width space", "ZW\u200bSP.JPG", "ZW\u200bSP.JPG", NameCheck::Unsafe},
      {"a zero-width joiner", "A\u200dB.JPG", "A\u200dB.JPG", NameCheck::Unsafe},
      {"a word joiner", "A\u2060B.JPG", "A\u2060B.JPG", NameCheck::Unsafe},
      {"an invisible plus", "A\u2064B.JPG", "A\u2064B.JPG", NameCheck::Unsafe},
      {"a byte order mark", "\ufeffIMG.JPG", "\ufeffIMG.JPG", NameCheck::Unsafe},
      {"a soft hyphen", "IMG\u00ad1.JPG", "IMG\u00ad1.JPG", NameCheck::Unsafe},
      {"a tag letter", "IMG\U000E0041.JPG", "IMG\U000E0041.JPG", NameCheck::Unsafe},
      {"a space of another width", "A\u2009B.JPG", "A\u2009B.JPG", NameCheck::Usable},
      {"a right-to-left isolate", "IMG_\u2067x.JPG", "IMG_\u2067x.JPG", NameCheck::Unsafe},
      {"a left-to-right mark", "IMG_\u200e.JPG", "IMG_\u200e.JPG", NameCheck::Unsafe},
      {"an Arabic letter mark", "IMG_\u061c.JPG", "IMG_\u061c.JPG", NameCheck::Unsafe},
      {"a line separator", "IMG_\u2028.JPG", "IMG_\u2028.JPG", NameCheck::Unsafe},
      {"a C1 control", "IMG_\u0085.JPG", "IMG_\u0085.JPG", NameCheck::Unsafe},
      {"a tab", "IMG\t1.JPG", "IMG\t1.JPG", NameCheck::Unsafe},
      {"DEL", "IMG\x7f.JPG", "IMG\x7f.JPG", NameCheck::Unsafe},
      {"a broken sequence", "IMG\xff.JPG", "IMG\xff.JPG", NameCheck::Unsafe},
      {"255 bytes", std::string(251, 'n') + ".JPG", std::string(251, 'n') + ".JPG", NameCheck::Usable},
      {"256 bytes", std::string(252, 'n') + ".JPG", std::string(252, 'n') + ".JPG", NameCheck::TooLong},
      {"5,004 characters", std::string(5000, 'n') + ".JPG", std::string(5000, 'n') + ".JPG", NameCheck::TooLong},
  };
  // Two rows settle points of order. "A%2FB.JPG" stays whole, so the path is split at its slashes
  // before anything is decoded; the other way round would give "B.JPG". The escaped override after
  // 250 letters decodes to 250 + 3 + 4 = 257 bytes, over the limit, yet Unsafe is expected, so a
  // bad character outranks the length.
  for (const auto& c : cases) {
    const std::string name = export_name_of("/ccapi/ver110/contents/sd/100CANON/" + c.camera_name);
    EXPECT_EQ(name, c.name) << c.what;
    // The limit counts bytes with the extension: 251 + 4 = 255 still passes, 252 + 4 = 256 is
    // TooLong.
    EXPECT_EQ(check_export_name(name), c.check) << c.what;
  }
}

// The format characters (category Cf) at the edges of their blocks, beside
// neighbours that stand for themselves.
TEST(Names, DeceptiveCharacters) {
  // Category Cf is not all that counts: the controls 0x1F, 0x7F and 0x85 and the separators 0x2028
  // and 0x2029 are deceptive too, while spaces that take up width (0xA0, 0x200A, 0x202F, 0x205F)
  // are not. 0x2065 is a gap between two deceptive ranges, so a single range from 0x2060 to 0x206F
  // would fail here.
  const std::pair<char32_t, bool> cases[] = {
      {U'A', false},     {0x1F, true},      {0x20, false},     {0x7F, true},      {0x85, true},
      {0xA0, false},     {0xAC, false},     {0xAD, true},      {0x0600, true},    {0x0605, true},
      {0x0606, false},   {0x061C, true},    {0x200A, false},   {0x200B, true},    {0x200D, true},
      {0x200F, true},    {0x2010, false},   {0x2028, true},    {0x2029, true},    {0x202E, true},
      {0x202F, false},   {0x205F, false},   {0x2060, true},    {0x2064, true},    {0x2065, false},
      {0x2066, true},    {0x206F, true},    {0x2070, false},   {0xFEFE, false},   {0xFEFF, true},
      {0xFFF9, true},    {0xFFFB, true},    {0xFFFC, false},   {0x1D173, true},   {0xE0001, true},
      {0xE007F, true},   {0xE0080, false},  {0x10FFFF, false},
  };
  // The cast prints the code point as a hexadecimal number, the form the table uses.
  for (const auto& [c, deceptive] : cases) EXPECT_EQ(is_deceptive(c), deceptive) << std::hex << std::uint32_t(c);
}

TEST(Names, SimpleCaseFolding) {
  // Simple folding maps one code point to exactly one, so letters whose full folding is longer
  // stay as they are. It does not always go to the lower case: the Cherokee rows 0xAB70 and 0x13F8
  // fold to the capitals. 0x1E921 and 0x1E922 stand on either side of the end of a range of
  // capitals.
  const std::pair<char32_t, char32_t> cases[] = {
      {U'A', U'a'},          {U'Z', U'z'},          {U'a', U'a'},          {U'[', U'['},
      {U'1', U'1'},          {0xC9, 0xE9},          {0xD7, 0xD7},          {0xDF, 0xDF},  // É; ×; ß unchanged
      {0x0100, 0x0101},      {0x0101, 0x0101},      {0x012E, 0x012F},      {0x0130, 0x0130},  // İ folds only fully
      {0x017F, U's'},        {0x01C5, 0x01C6},      {0x03A3, 0x03C3},      {0x03C2, 0x03C3},
      {0x1E9E, 0xDF},        {0x212A, U'k'},        {0x2126, 0x03C9},      {0x216B, 0x217B},
      {0xAB70, 0x13A0},      {0x13F8, 0x13F0},      {0xFF21, 0xFF41},      {0x10400, 0x10428},
      {0x1E921, 0x1E943},    {0x1E922, 0x1E922},    {0x10FFFF, 0x10FFFF},
  };
  for (const auto& [c, folded] : cases) EXPECT_EQ(fold_case(c), folded) << std::hex << std::uint32_t(c);
  EXPECT_EQ(folded_name("CAF\u00c9.JPG"), "caf\u00e9.jpg");
  // Capital sigma 0x03A3 and final sigma 0x03C2 both fold to 0x03C3, so the two spellings count as
  // one name.
  EXPECT_EQ(folded_name("\u039f\u03a3.JPG"), folded_name("\u03bf\u03c2.jpg"));
  // A byte that is not UTF-8 becomes U+FFFD and the folding goes on after it, so even a broken
  // name has a folded form to compare.
  EXPECT_EQ(folded_name("IMG\xff.JPG"), "img\ufffd.jpg");
}

TEST(Names, FileNameOfACameraPath) {
  EXPECT_EQ(file_name_of("/ccapi/ver110/contents/sd/100CANON/IMG_0001.JPG"), "IMG_0001.JPG");
  EXPECT_EQ(file_name_of("IMG_0001.JPG"), "IMG_0001.JPG");
  // A path that ends in a slash has an empty last segment, not the folder's name.
  EXPECT_EQ(file_name_of("/ccapi/ver110/contents/sd/"), "");
  EXPECT_TRUE(usable_file_name("..."));
  // The reserved prefix is refused only when complete: ".kova-par" is still an ordinary name,
  // while ".kova-part-" is refused even with nothing after it.
  EXPECT_TRUE(usable_file_name(".kova-par"));
  EXPECT_FALSE(usable_file_name(".kova-part-"));
}

}  // namespace
}  // namespace kova::exporter
