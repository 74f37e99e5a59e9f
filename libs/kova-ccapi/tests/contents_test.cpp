// Camera content paths, listing replies and content information.
#include <gtest/gtest.h>

#include "kova_ccapi/contents.hpp"
#include "kova_ccapi/info.hpp"

namespace kova::ccapi {
namespace {

using std::nullopt;
using std::optional;
using std::string;

// White space, U+3000 included, and slashes are trimmed at both ends. What is left must be ccapi
// or start with ccapi/, in lower case, so ccapix and a full URL give none. Double slashes inside
// the path stay, as in /ccapi/ver110//x.
TEST(ContentPaths, Normalize) {
  const struct {
    const char* in;
    optional<string> want;
  } cases[] = {
      {"ccapi", "/ccapi"},
      {"/ccapi/", "/ccapi"},
      {" \t/ccapi/ver110/contents/sd/ \n", "/ccapi/ver110/contents/sd"},
      {"\u3000//ccapi/ver110/contents/sd//", "/ccapi/ver110/contents/sd"},
      {"ccapi/ver110//x", "/ccapi/ver110//x"},
      {"sd", nullopt},
      {"CCAPI/ver100", nullopt},
      {"ccapix", nullopt},
      {"", nullopt},
      {"///", nullopt},
      {"http://10.0.0.2/ccapi/ver100", nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_ccapi_path(c.in), c.want) << '"' << c.in << '"';
}

// Slashes are trimmed from both ends of the second part only, and nothing is appended when that
// leaves it empty. The base is taken as it stands: one that ends in a slash gives sd//100PHOTO, so
// callers should pass a normalized base.
TEST(ContentPaths, Join) {
  const struct {
    const char* base;
    const char* rest;
    const char* want;
  } cases[] = {
      {"/ccapi/ver110/contents/sd", "/100PHOTO/", "/ccapi/ver110/contents/sd/100PHOTO"},
      {"/ccapi/ver110/contents/sd", "///", "/ccapi/ver110/contents/sd"},
      {"/ccapi/ver110/contents/sd", "", "/ccapi/ver110/contents/sd"},
      {"/ccapi/ver110/contents/sd/", "100PHOTO", "/ccapi/ver110/contents/sd//100PHOTO"},
      {"/a", "b//c", "/a/b//c"},
  };
  for (const auto& c : cases) EXPECT_EQ(join_path(c.base, c.rest), c.want) << c.base << " + " << c.rest;
}

// The prefix must end at a slash, which keeps contentsX from counting as contents. An empty
// segment, as in contents//sd, gives none instead of moving on to sd.
TEST(ContentPaths, SegmentAfterPrefix) {
  const char* prefix = "/ccapi/ver110/contents";
  const struct {
    const char* path;
    optional<string> want;
  } cases[] = {
      {"/ccapi/ver110/contents/sd/100PHOTO", "sd"},
      {"/ccapi/ver110/contents/sd", "sd"},
      {"/ccapi/ver110/contents", nullopt},
      {"/ccapi/ver110/contents/", nullopt},
      {"/ccapi/ver110/contentsX/sd", nullopt},
      {"/ccapi/ver110/contents//sd", nullopt},
      {"/ccapi/ver100/contents/sd", nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(segment_after_prefix(c.path, prefix), c.want) << c.path;
}

// Entries may be strings or objects that hold a string under path or url; others are skipped
// without failing the list. Of the eight entries in the first reply four remain, in document
// order, with blanks and duplicates kept.
TEST(ContentsList, Shapes) {
  using Paths = std::vector<string>;
  const struct {
    const char* reply;
    Paths want;
  } cases[] = {
      {R"({"path":["/ccapi/ver110/contents/sd/100PHOTO/A.JPG",7,null,{"path":"/ccapi/ver110/contents/sd/100PHOTO/B.JPG"},)"
       R"({"path":1},{"name":"x"}," /c "," /c "]})",
       {"/ccapi/ver110/contents/sd/100PHOTO/A.JPG", "/ccapi/ver110/contents/sd/100PHOTO/B.JPG", " /c ", " /c "}},
      {R"({"path":[]})", {}},
      // First API version: full URLs under "url".
      {R"({"url":["http://10.0.0.2:8080/ccapi/ver100/contents/sd/100CANON",{"url":"http://10.0.0.2:8080/ccapi/ver100/contents/sd/101CANON"}]})",
       {"/ccapi/ver100/contents/sd/100CANON", "/ccapi/ver100/contents/sd/101CANON"}},
      {R"({"path":[{"url":"http://h/ccapi/ver100/contents/sd/X.JPG"}]})", {"/ccapi/ver100/contents/sd/X.JPG"}},
  };
  for (const auto& c : cases) {
    auto r = parse_contents_list(c.reply);
    ASSERT_TRUE(r.has_value()) << c.reply << ": " << r.error().text;
    EXPECT_EQ(*r, c.want) << c.reply;
  }
  // A path member that is not an array is an error even beside a valid url array, as the last
  // reply shows. A lone string is not taken as a list of one.
  for (const char* reply : {R"({"contents":[]})", R"({"path":"/ccapi/x"})", "[]", R"({"path":null,"url":["/ccapi/x"]})"}) {
    auto r = parse_contents_list(reply);
    ASSERT_FALSE(r.has_value()) << reply;
    EXPECT_EQ(r.error(), CameraError::protocol(0, "内容列表返回缺少 path 数组")) << reply;
  }
  auto bad = parse_contents_list("{]");
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().text.starts_with("内容列表返回非法 JSON：")) << bad.error().text;
}

// The value must be a JSON string, so a bare 90 gives none. Blanks around it, one plus sign and
// leading zeros are accepted, but the number must be 0, 90, 180 or 270. 65626 is 65536 + 90 and
// would pass as 90 if it were cut to 16 bits before the check. A bad rotation leaves the field
// empty and does not fail the parse.
TEST(ContentInfo, Rotation) {
  const struct {
    const char* rotate;
    optional<std::uint16_t> want;
  } cases[] = {
      {R"(" 90 ")", 90}, {R"("+180")", 180}, {R"("0")", 0}, {R"("270")", 270}, {R"("0090")", 90},
      {"90", nullopt},   {R"("45")", nullopt}, {R"("-90")", nullopt}, {R"("++90")", nullopt}, {R"("+")", nullopt},
      {R"("")", nullopt}, {R"("90deg")", nullopt}, {R"("65626")", nullopt}, {R"("99999999999999999999")", nullopt},
  };
  for (const auto& c : cases) {
    auto r = parse_content_info(string(R"({"rotate":)") + c.rotate + "}");
    ASSERT_TRUE(r.has_value()) << c.rotate;
    EXPECT_EQ(r->rotate, c.want) << c.rotate;
  }
}

// Sizes and times must be non-negative JSON integers: 1024.0 is a floating-point value and gives
// none, as does -1. An unusable field does not affect its neighbours.
TEST(ContentInfo, Numbers) {
  auto r = parse_content_info(
      R"({"filesize":1024.0,"playtime":12,"lastmodifieddate":" Tue, 01 Jan 2030 00:00:00 ","rotate":"90"})");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->filesize, nullopt);
  EXPECT_EQ(r->playtime, 12u);
  EXPECT_EQ(r->lastmodifieddate, " Tue, 01 Jan 2030 00:00:00 ");  // as sent
  EXPECT_EQ(r->rotate, 90);

  auto more = parse_content_info(R"({"filesize":18446744073709551615,"playtime":-1,"lastmodifieddate":""})");
  ASSERT_TRUE(more.has_value());
  // The largest 64-bit unsigned value, 2^64 - 1, must survive without passing through a signed or
  // floating-point type.
  EXPECT_EQ(more->filesize, 18446744073709551615ULL);
  EXPECT_EQ(more->playtime, nullopt);
  // An empty date counts as present, unlike a field that is absent.
  EXPECT_EQ(more->lastmodifieddate, "");

  auto array = parse_content_info("[]");
  ASSERT_FALSE(array.has_value());
  EXPECT_EQ(array.error(), CameraError::protocol(0, "元数据不是对象"));
  auto bad = parse_content_info("x");
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().text.starts_with("元数据不是合法 JSON："));
}

}  // namespace
}  // namespace kova::ccapi
