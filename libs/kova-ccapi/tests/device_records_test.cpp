// Device information, battery, storage list and current storage replies.
#include <gtest/gtest.h>

#include "kova_ccapi/battery.hpp"
#include "kova_ccapi/device.hpp"

namespace kova::ccapi {
namespace {

using std::nullopt;
using std::optional;
using std::string;

// Literal JSON replies are fed to the parsers for device information, battery status, storage list
// and current storage, and the resulting records are compared with expected values. Most checks
// are tables whose rows carry a reply and the wanted result. Failing replies pass through
// error_text, which demands a Protocol error with status 0 and returns its text; on an unexpected
// success it records a failure and returns an empty string instead of reading an error that is not
// there. The expected messages are literals, so rewording one in a parser needs the same change
// here.
template <class T>
string error_text(const CameraResult<T>& r) {
  EXPECT_FALSE(r.has_value());
  if (r.has_value()) return {};
  EXPECT_EQ(r.error().kind, CameraError::Kind::Protocol);
  EXPECT_EQ(r.error().status, 0);
  return r.error().text;
}

TEST(DeviceInformation, TrimsTextsAndDropsBlankOrMistypedOnes) {
  auto d = parse_device_information(
      R"({"manufacturer":"Maker","productname":"Body R","serialnumber":"","guid":12,)"
      R"("firmwareversion":"  1.4.0\u3000\t","macaddress":"00:11:22:33:44:55","extra":[1]})");
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->manufacturer, "Maker");
  EXPECT_EQ(d->productname, "Body R");
  EXPECT_EQ(d->firmwareversion, "1.4.0");  // ASCII and ideographic blanks removed
  EXPECT_EQ(d->serialnumber, nullopt);     // empty string
  EXPECT_EQ(d->guid, nullopt);             // number
  EXPECT_EQ(d->macaddress, "00:11:22:33:44:55");
}

TEST(DeviceInformation, DuplicateKeyKeepsTheLastValue) {
  auto d = parse_device_information(R"({"serialnumber":"first","serialnumber":"last"})");
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->serialnumber, "last");
}

TEST(DeviceInformation, Failures) {
  EXPECT_EQ(error_text(parse_device_information("[]")), "设备信息不是对象");
  // Only the prefix is compared, which leaves the detail after the colon free to change.
  EXPECT_TRUE(error_text(parse_device_information("{")).starts_with("设备信息不是合法 JSON："));
}

TEST(BatteryStatus, LevelWords) {
  // Words match without regard to letter case or surrounding blanks, so "CHARGECOMP" and " none "
  // are recognised, while "full!" is not. A word outside the set gives nullopt, which differs from
  // the camera saying "unknown", a level of its own.
  const struct {
    const char* level;
    optional<BatteryLevel> want;
  } cases[] = {
      {"low", BatteryLevel::Low},          {"quarter", BatteryLevel::Quarter},
      {"half", BatteryLevel::Half},        {"high", BatteryLevel::High},
      {"Full", BatteryLevel::Full},        {"unknown", BatteryLevel::Unknown},
      {"charge", BatteryLevel::Charge},    {"chargestop", BatteryLevel::ChargeStop},
      {"CHARGECOMP", BatteryLevel::ChargeComp}, {" none ", BatteryLevel::None},
      {"empty", nullopt},                  {"", nullopt},
      {"full!", nullopt},
  };
  for (const auto& c : cases) {
    // The level is spliced into the JSON unescaped, so a new row must not contain a quote or a
    // backslash.
    auto b = parse_battery_status(string(R"({"name":"LP-E6","quality":"good","level":")") + c.level + "\"}");
    // An unrecognised level does not fail the whole reply: name and quality still have to arrive.
    ASSERT_TRUE(b.has_value()) << c.level;
    EXPECT_EQ(b->level, c.want) << c.level;
    EXPECT_EQ(b->name, "LP-E6");
    EXPECT_EQ(b->quality, "good");
  }
  EXPECT_EQ(battery_level_word(BatteryLevel::ChargeComp), "chargecomp");
}

TEST(BatteryStatus, Failures) {
  EXPECT_EQ(error_text(parse_battery_status(R"(["full"])")), "电池状态不是对象");
  EXPECT_TRUE(error_text(parse_battery_status("full")).starts_with("电池状态不是合法 JSON："));
  // A level of the wrong type is treated like a missing one, so a reply with nothing usable in it
  // equals a default BatteryStatus instead of being an error.
  auto b = parse_battery_status(R"( {"level": 4} )");
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(*b, BatteryStatus{});
}

TEST(StorageList, Shapes) {
  // Members left out of an expected entry take their defaults, so a two-element entry also checks
  // that nothing else was filled in. Sizes must be non-negative JSON integers:
  // 18446744073709551615, the largest 64-bit value, is kept, while -1, "12" and 1.0 become
  // nullopt. A missing name is taken from whatever follows the last slash of the path, which is
  // "cf" for /ccapi/ver110/contents/cf and empty after a trailing slash.
  const struct {
    const char* name;
    const char* reply;
    std::vector<StorageEntry> want;
  } cases[] = {
      {"string path in storagelist",
       R"({"storagelist":["/ccapi/ver110/contents/sd1"]})",
       {{"sd1", "/ccapi/ver110/contents/sd1"}}},
      {"object with sizes",
       R"({"storagelist":[{"name":"SD","path":"/ccapi/ver110/contents/sd","accesscapability":"ReadWrite",)"
       R"("maxsize":63864569856,"spacesize":-1,"contentsnumber":"12"}]})",
       {{"SD", "/ccapi/ver110/contents/sd", "ReadWrite", 63864569856ULL, nullopt, nullopt}}},
      {"largest size, fraction",
       R"({"storagelist":[{"path":"/ccapi/ver110/contents/cf","maxsize":18446744073709551615,"spacesize":1.0}]})",
       {{"cf", "/ccapi/ver110/contents/cf", nullopt, 18446744073709551615ULL, nullopt, nullopt}}},
      {"empty name kept, path not trimmed",
       R"({"storagelist":[{"name":"","path":" /ccapi/ver110/contents/sd "}]})",
       {{"", " /ccapi/ver110/contents/sd "}}},
      {"path array, trailing slash gives an empty name",
       R"({"path":["/ccapi/ver110/contents/sd/"]})",
       {{"", "/ccapi/ver110/contents/sd/"}}},
      {"path without slash is its own name", R"({"path":["sd"]})", {{"sd", "sd"}}},
      {"unusable elements skipped", R"({"storagelist":[1,null,{"name":"x"},{"path":7},"/a/b"]})", {{"b", "/a/b"}}},
      {"first-version element: full URL under url",
       R"({"storagelist":[{"name":"sd","url":"http://10.0.0.2:8080/ccapi/ver100/contents/sd","accesscapability":"readonly"}]})",
       {{"sd", "/ccapi/ver100/contents/sd", "readonly"}}},
      {"url without /ccapi kept whole, name from it",
       R"({"storagelist":[{"url":"http://10.0.0.2/x/card2"}]})",
       {{"card2", "http://10.0.0.2/x/card2"}}},
      {"url is not read when path has another type",
       R"({"storagelist":[{"path":null,"url":"http://h/ccapi/ver100/contents/sd"}]})",
       {}},
      {"first-version reply: url array",
       R"({"url":["http://10.0.0.2:8080/ccapi/ver100/contents/sd"]})",
       {{"sd", "/ccapi/ver100/contents/sd"}}},
  };
  for (const auto& c : cases) {
    auto r = parse_storage_list(c.reply);
    // The streamed r.error() is evaluated only when the assertion fails, so it is not read on a
    // successful result.
    ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().text;
    EXPECT_EQ(*r, c.want) << c.name;
  }
}

TEST(StorageList, Failures) {
  // These replies lack a usable array altogether, unlike an array whose elements are all unusable,
  // which gives an empty list. The last one shows that a path of the wrong type is not replaced by
  // the url array beside it.
  for (const char* reply : {R"({"storagelist":{},"other":1})", R"({"path":"/ccapi/x"})", "[]", R"("sd")",
                            R"({"path":{},"url":["/ccapi/x"]})"})
    EXPECT_EQ(error_text(parse_storage_list(reply)), "存储介质返回既无 storagelist 也无 path 数组") << reply;
  EXPECT_TRUE(error_text(parse_storage_list("")).starts_with("存储介质返回非法 JSON："));
}

TEST(StorageList, ReadWriteIsExact) {
  // Letter case is ignored but blanks are not, and an absent capability counts as not writable.
  const struct {
    optional<string> capability;
    bool want;
  } cases[] = {{"readwrite", true}, {"ReadWrite", true}, {"READWRITE", true},
               {" readwrite", false}, {"readonly", false}, {"", false}, {nullopt, false}};
  for (const auto& c : cases) {
    StorageEntry e;
    e.access_capability = c.capability;
    EXPECT_EQ(is_read_write(e), c.want) << c.capability.value_or("<absent>");
  }
}

TEST(CurrentStorage, Shapes) {
  // Without a string name the whole path serves as the name, not its last segment as in the
  // storage list; an empty name is kept. When path is an array, its first usable element wins and
  // the outer name is ignored.
  const struct {
    const char* reply;
    optional<CurrentStorage> want;
  } cases[] = {
      {R"({"name":"sd","path":"/ccapi/ver110/contents/sd"})", CurrentStorage{"sd", "/ccapi/ver110/contents/sd"}},
      {R"({"path":"/ccapi/ver110/contents/sd"})", CurrentStorage{"/ccapi/ver110/contents/sd", "/ccapi/ver110/contents/sd"}},
      {R"({"name":7,"path":"/p"})", CurrentStorage{"/p", "/p"}},
      {R"({"name":"","path":"/p"})", CurrentStorage{"", "/p"}},
      {R"({"name":"ignored","path":[3,{"path":"/ccapi/ver110/contents/cf"},"/later"]})",
       CurrentStorage{"/ccapi/ver110/contents/cf", "/ccapi/ver110/contents/cf"}},
      {R"({"path":[null,"/ccapi/ver110/contents/sd"]})", CurrentStorage{"/ccapi/ver110/contents/sd", "/ccapi/ver110/contents/sd"}},
      // First API version: a full URL under "url".
      {R"({"name":"sd","url":"http://10.0.0.2:8080/ccapi/ver100/contents/sd"})",
       CurrentStorage{"sd", "/ccapi/ver100/contents/sd"}},
      {R"({"url":["http://10.0.0.2:8080/ccapi/ver100/contents/sd"]})",
       CurrentStorage{"/ccapi/ver100/contents/sd", "/ccapi/ver100/contents/sd"}},
      {R"({"name":"sd"})", nullopt},
      {R"({"path":[1,2]})", nullopt},
      {R"({"path":7,"url":"http://h/ccapi/ver100/contents/sd"})", nullopt},
      {"{}", nullopt},
      {R"(["/p"])", nullopt},
  };
  for (const auto& c : cases) {
    auto r = parse_current_storage(c.reply);
    // A nullopt in want marks a reply that must fail; a wrong top-level type gives the same
    // message as a missing path.
    if (c.want) {
      ASSERT_TRUE(r.has_value()) << c.reply;
      EXPECT_EQ(*r, *c.want) << c.reply;
    } else {
      EXPECT_EQ(error_text(r), "当前介质返回缺少 name / path") << c.reply;
    }
  }
  EXPECT_TRUE(error_text(parse_current_storage("nope")).starts_with("当前介质返回非法 JSON："));
}

}  // namespace
}  // namespace kova::ccapi
