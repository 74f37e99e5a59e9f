// The event reply: each member read on its own, broken members left absent.
#include <gtest/gtest.h>

#include "kova_ccapi/event.hpp"

namespace kova::ccapi {
namespace {

using std::nullopt;
using Paths = std::vector<std::string>;

TEST(EventBody, ContentListsAreTrimmedAndFiltered) {
  // The first list mixes two usable paths with an empty string, a number and a null. Bad elements
  // are dropped one by one, while the spaces around B.CR3 are trimmed.
  auto e = parse_event_body(
      R"({"addedcontents":["/ccapi/ver110/contents/sd/100PHOTO/A.JPG","  /ccapi/ver110/contents/sd/100PHOTO/B.CR3 ","",7,null],)"
      R"("deletedcontents":"not a list","updatedcontents":["/x","/x"]})");
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->added, (Paths{"/ccapi/ver110/contents/sd/100PHOTO/A.JPG", "/ccapi/ver110/contents/sd/100PHOTO/B.CR3"}));
  // A list of the wrong type reads as empty and does not fail the whole event.
  EXPECT_TRUE(e->deleted.empty());
  EXPECT_EQ(e->updated, (Paths{"/x", "/x"}));  // no de-duplication
  // Unlike the content lists, these members are optional, so a missing one stays nullopt.
  EXPECT_EQ(e->battery, nullopt);
  EXPECT_EQ(e->storages, nullopt);
  EXPECT_EQ(e->current_storage, nullopt);
}

TEST(EventBody, FirstVersionFullUrlsAreCutToPaths) {
  auto e = parse_event_body(
      R"({"addedcontents":[" http://10.0.0.2:8080/ccapi/ver100/contents/sd/100CANON/IMG_0001.JPG"],)"
      R"("deletedcontents":["http://10.0.0.2/no-api-here"],)"
      R"("storage":[{"name":"sd","url":"http://10.0.0.2:8080/ccapi/ver100/contents/sd"}],)"
      R"("currentstorage":{"name":"sd","url":"http://10.0.0.2:8080/ccapi/ver100/contents/sd"}})");
  ASSERT_TRUE(e.has_value());
  // The leading space goes first, then scheme, host and port, leaving the text from "/ccapi" on.
  EXPECT_EQ(e->added, (Paths{"/ccapi/ver100/contents/sd/100CANON/IMG_0001.JPG"}));
  // A URL without "/ccapi" has nowhere to be cut and is kept whole, not dropped.
  EXPECT_EQ(e->deleted, (Paths{"http://10.0.0.2/no-api-here"}));
  ASSERT_TRUE(e->storages.has_value());
  EXPECT_EQ(*e->storages, (std::vector<StorageEntry>{{"sd", "/ccapi/ver100/contents/sd"}}));
  EXPECT_EQ(e->current_storage, (CurrentStorage{"sd", "/ccapi/ver100/contents/sd"}));
}

TEST(EventBody, MemberShapes) {
  // The storage replies below carry a path but no name, so the expected "sd" has to come from the
  // path itself.
  const std::vector<StorageEntry> one_sd = {{"sd", "/ccapi/ver110/contents/sd"}};
  const struct {
    const char* name;
    const char* reply;
    bool battery;
    // Compared by value, since nullopt (no usable storage member) and an empty vector (an empty
    // array) are different results. Battery and current storage are checked for presence only.
    std::optional<std::vector<StorageEntry>> storages;
    bool current;
  } cases[] = {
      {"battery as a string", R"({"battery":"full","storage":[{"path":"/ccapi/ver110/contents/sd"}]})", false, one_sd, false},
      {"battery object", R"({"battery":{"level":"half"}})", true, nullopt, false},
      {"storage object with storagelist", R"({"storage":{"storagelist":["/ccapi/ver110/contents/sd"]}})", false, one_sd, false},
      {"storage number", R"({"storage":3})", false, nullopt, false},
      {"storage empty array", R"({"storage":[]})", false, std::vector<StorageEntry>{}, false},
      {"current storage with a name only", R"({"currentstorage":{"name":"sd"}})", false, nullopt, false},
      {"current storage", R"({"currentstorage":{"path":"/ccapi/ver110/contents/sd"}})", false, nullopt, true},
      {"empty event", "{}", false, nullopt, false},
  };
  for (const auto& c : cases) {
    auto e = parse_event_body(c.reply);
    // The case name is streamed into each check because a failure inside the loop would otherwise
    // not tell which reply caused it.
    ASSERT_TRUE(e.has_value()) << c.name;
    EXPECT_EQ(e->battery.has_value(), c.battery) << c.name;
    EXPECT_EQ(e->storages, c.storages) << c.name;
    EXPECT_EQ(e->current_storage.has_value(), c.current) << c.name;
  }
  auto b = parse_event_body(R"({"battery":{"level":"half","name":" LP "}})");
  // The && keeps the battery from being looked at when the parse itself failed.
  ASSERT_TRUE(b.has_value() && b->battery.has_value());
  EXPECT_EQ(b->battery->level, BatteryLevel::Half);
  // The name is trimmed like the content paths: " LP " gives "LP".
  EXPECT_EQ(b->battery->name, "LP");
}

TEST(EventBody, Failures) {
  auto array = parse_event_body("[]");
  ASSERT_FALSE(array.has_value());
  // "[]" is valid JSON of the wrong shape, so it has its own fixed text; the empty reply below
  // fails earlier, as JSON.
  EXPECT_EQ(array.error(), CameraError::protocol(0, "事件体不是对象"));
  auto empty = parse_event_body("");
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().kind, CameraError::Kind::Protocol);
  // Only the prefix is compared; what follows the colon is left open.
  EXPECT_TRUE(empty.error().text.starts_with("事件体不是合法 JSON：")) << empty.error().text;
}

}  // namespace
}  // namespace kova::ccapi
