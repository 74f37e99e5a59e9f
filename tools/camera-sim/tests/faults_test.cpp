/*
 * Checks fault rules from their JSON text to the fault that a request receives. Rule files are
 * parsed, requests are put to match, and the tests look at the status, body or byte offset that
 * comes back. Matching changes the rule set's state, because counts and skipped requests are used
 * up, so the order of the match calls within a test matters.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "faults.hpp"

namespace camsim {
namespace {

// A parse failure is recorded with its reason and an empty rule set is returned, so the calling
// test carries on instead of reading a missing value.
Faults parse(const std::string& text) {
  auto f = Faults::parse(text);
  EXPECT_TRUE(f.has_value()) << (f ? "" : f.error());
  return f ? std::move(*f) : Faults{};
}

TEST(Faults, BadRuleFilesAreRefusedWithAReason) {
  struct Case {
    const char* text;
    const char* reason;
  } cases[] = {
      {"not json", "not JSON"},
      {R"({"rule": []})", "expected an object with a \"rules\" array"},
      {R"({"rules": {"path": "x", "action": "busy"}})", "expected an object with a \"rules\" array"},
      // A bare array of rules is not a fault file: one form for every writer.
      {R"([{"path": "x", "action": "busy"}])", "expected an object with a \"rules\" array"},
      {R"({"rules": [{"path": "x"}]})", "no action"},
      {R"({"rules": [{"action": "busy"}]})", "no path"},
      {R"({"rules": [{"path": "x", "action": "explode"}]})", "unknown action explode"},
      {R"({"rules": [{"path": "x", "action": "status"}]})", "status needs a status"},
      {R"({"rules": [{"path": "x", "action": "busy", "count": -2}]})", "count has a wrong type"},
      {R"({"rules": [{"path": "x", "action": "busy", "colour": 1}]})", "unknown member colour"},
  };
  for (const auto& c : cases) {
    auto f = Faults::parse(c.text);
    // Stops at the first text that is accepted, since there would be no error to read on the next
    // line.
    ASSERT_FALSE(f.has_value()) << c.text;
    // The reason only has to occur somewhere in the error, so the message may say more around it.
    EXPECT_NE(f.error().find(c.reason), std::string::npos) << f.error();
  }
}

TEST(Faults, PatternsMethodsAndCounts) {
  // The lower-case "delete" has to match a DELETE request, and a path without "*" matches as a
  // part of the target, as the bare file name does here.
  Faults f = parse(R"({"rules": [
    {"method": "delete", "path": "IMG_0001.JPG", "action": "busy"},
    {"path": "/ccapi/*/contents/sd/*?kind=info", "action": "status", "status": 500, "body": {"message": "x"}, "count": 2},
    {"path": "?kind=thumbnail", "action": "close", "after": 1, "count": -1}
  ]})");
  // The method filter, and the single default firing.
  EXPECT_FALSE(f.match("GET", "/ccapi/ver120/contents/sd/100CANON/IMG_0001.JPG"));
  auto busy = f.match("DELETE", "/ccapi/ver120/contents/sd/100CANON/IMG_0001.JPG");
  ASSERT_TRUE(busy);
  EXPECT_EQ(busy->status, 503u);
  EXPECT_EQ(busy->body, R"({"message":"Device busy"})");
  // The same request passes now: without a "count" the rule fired once and is spent.
  EXPECT_FALSE(f.match("DELETE", "/ccapi/ver120/contents/sd/100CANON/IMG_0001.JPG"));

  // "*" spans slashes; "?" is an ordinary character.
  const std::string info = "/ccapi/ver120/contents/sd/100CANON/IMG_0002.JPG?kind=info";
  // This near miss must not use up a firing either, because both of the rule's two firings are
  // still expected below.
  EXPECT_FALSE(f.match("GET", "/ccapi/ver120/contents/sd/100CANON/IMG_0002.JPGXkind=info"));
  auto first = f.match("GET", info);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->body, R"({"message":"x"})");
  EXPECT_TRUE(f.match("GET", info));
  // With a count of 2, the first two matching requests got the fault and the third goes through.
  EXPECT_FALSE(f.match("GET", info));

  // "after" lets matching requests through first; -1 fires for ever.
  const std::string thumb = "/ccapi/ver120/contents/sd/100CANON/IMG_0002.JPG?kind=thumbnail";
  EXPECT_FALSE(f.match("GET", thumb));
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(f.match("GET", thumb));
}

TEST(Faults, SeededOffsetsRepeatAcrossRuns) {
  const char* text = R"({"rules": [{"path": "CR3", "action": "close_body", "seed": 7, "count": -1}]})";
  // Two separate rule sets from one text stand for two runs of the program; the same seed must
  // give both the same offsets.
  Faults a = parse(text), b = parse(text);
  std::vector<std::uint64_t> offsets;
  for (int i = 0; i < 4; ++i) {
    auto pa = a.match("GET", "/x.CR3"), pb = b.match("GET", "/x.CR3");
    ASSERT_TRUE(pa && pb);
    EXPECT_EQ(pa->offset_in(100000), pb->offset_in(100000));
    EXPECT_LT(pa->offset_in(100000), 100000u);
    offsets.push_back(pa->offset_in(100000));
  }
  // The seed fixes the sequence, not one value: successive firings differ.
  EXPECT_NE(offsets[0], offsets[1]);

  Faults fixed = parse(R"({"rules": [{"path": "CR3", "action": "stall_body", "after_bytes": 500, "ms": 1}]})");
  auto p = fixed.match("GET", "/x.CR3");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->offset_in(100000), 500u);
  // A fixed offset is capped at the body's length: 500 stays 500 in 100000 bytes but becomes 20 in
  // a body of 20.
  EXPECT_EQ(p->offset_in(20), 20u);
}

}  // namespace
}  // namespace camsim
