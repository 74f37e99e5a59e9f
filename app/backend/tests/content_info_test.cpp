// Content information of a batch of paths and the rotation cache it fills.

#include <gtest/gtest.h>

#include <atomic>

#include "commands/content_info.hpp"
#include "support/harness.hpp"

namespace json = boost::json;
using namespace kova::app;
using namespace kova::test;

namespace {

// These stay plain pointers, so a test wraps one in std::string before joining "?kind=info" to it;
// the fake camera compares the whole target, query included.
constexpr const char* kA = "/ccapi/ver110/contents/sd/100CANON/IMG_0001.JPG";
constexpr const char* kB = "/ccapi/ver110/contents/sd/100CANON/IMG_0002.JPG";
constexpr const char* kC = "/ccapi/ver110/contents/sd/100CANON/IMG_0003.JPG";

class ContentInfoTest : public ::testing::Test {
 protected:
  using Batch = kova::Result<std::vector<ContentInfoDto>, AppError>;
  // Runs the loader directly, without JSON arguments or a JSON reply, so a test can look at the
  // typed error and at sizes that are absent.
  Batch load(std::vector<std::string> paths) { return run(*host, load_content_info(host->state(), std::move(paths))); }
  // Copies the value out inside the callback, so no iterator into the map is used after with()
  // returns. An absent entry gives nullopt, which keeps it apart from a stored rotation of 0.
  std::optional<std::uint16_t> cached(const std::string& path) {
    return host->state()->rotation_cache.with([&](RotationCache& c) -> std::optional<std::uint16_t> {
      auto it = c.find(path);
      return it == c.end() ? std::nullopt : std::optional<std::uint16_t>(it->second);
    });
  }
  std::unique_ptr<Host> host = make_host();
};

}  // namespace

TEST_F(ContentInfoTest, RecordsInOrderAndRotationsCached) {
  // Atomic because the handler reads it while the camera serves requests and the test body changes
  // it between two loads.
  std::atomic<int> second_rotation{90};
  FakeHttpCamera cam([&](const FakeRequest& req) {
    if (req.target == std::string(kA) + "?kind=info")
      return FakeReply::json(R"({"filesize":2048,"lastmodifieddate":"Wed, 01 May 2024 09:00:00 +0000","rotate":"90"})");
    if (req.target == std::string(kB) + "?kind=info")
      return FakeReply::json(R"({"filesize":1,"playtime":3,"rotate":")" + std::to_string(second_rotation.load()) + "\"}");
    if (req.target == std::string(kC) + "?kind=info") return FakeReply::json(R"({"filesize":5})");
    return not_found();
  });
  connect_to(*host->state(), cam.url());
  // The reply for kC has no "rotate". Seeding 270 shows whether such a reply leaves an entry alone
  // or clears it.
  host->state()->rotation_cache.with([](RotationCache& c) { c[kC] = 270; });

  // Five paths go in: kB twice and one the camera answers with 404. Five records must come back in
  // the same places, so duplicates aren't merged and a failure doesn't shift what follows it.
  auto r = call(*host, "load_content_info", json::serialize(json::object{{"paths", json::array{kA, kB, kB, kC, "/missing"}}}));
  ASSERT_EQ(r.kind, Reply::Kind::Json) << text_of(r);
  // The whole text is compared, which fixes the member names, their order and the null for a
  // missing playtime. The rotation isn't in the record; it goes to the cache alone.
  EXPECT_EQ(json::serialize(r.json.at(0)),
            std::string(R"({"path":")") + kA +
                R"(","size":2048,"lastModified":"Wed, 01 May 2024 09:00:00 +0000","playtime":null})");
  EXPECT_EQ(r.json.as_array().size(), 5u);
  EXPECT_EQ(r.json.at(2).at("playtime"), 3);
  EXPECT_TRUE(r.json.at(4).at("size").is_null());
  EXPECT_EQ(cam.count(std::string("GET ") + kB + "?kind=info"), 2u);  // asked twice
  EXPECT_EQ(cached(kA), 90);
  EXPECT_EQ(cached(kC), 270);  // no rotation in its information: the entry stays

  // The first load stored 90 for kB, so 180 here proves that a later reply overwrites an entry.
  second_rotation = 180;
  ASSERT_TRUE(load({kB}));
  EXPECT_EQ(cached(kB), 180);

  auto empty = call(*host, "load_content_info", R"({"paths":[]})");
  EXPECT_EQ(text_of(empty), "[]");
  // A string where the list belongs is refused as a bad argument, a different reply kind from a
  // command's own error.
  EXPECT_EQ(call(*host, "load_content_info", R"({"paths":"x"})").kind, Reply::Kind::Rejected);
}

TEST_F(ContentInfoTest, LostConnectionFailsOnlyWhenNothingSucceeded) {
  std::atomic<bool> a_ok{true};
  FakeHttpCamera cam([&](const FakeRequest& req) {
    if (req.target == std::string(kA) + "?kind=info" && a_ok) return FakeReply::json(R"({"filesize":1,"rotate":"180"})");
    return FakeReply::dropped();
  });
  connect_to(*host->state(), cam.url());

  // kA answers and the other two connections are dropped. One success is enough for the batch to
  // succeed, and the lost files come back as records without a size.
  auto some = load({kA, kB, kC});
  ASSERT_TRUE(some) << some.error().message;
  EXPECT_EQ(some->at(0).size, 1u);
  EXPECT_FALSE(some->at(1).size);
  EXPECT_FALSE(some->at(2).size);
  EXPECT_EQ(cam.count(std::string("GET ") + kC + "?kind=info"), 1u);  // still asked

  a_ok = false;
  // The load above cached 180 for kA. Without this the last check would find that old entry
  // instead of showing that a failed load stores nothing.
  host->state()->rotation_cache.with([](RotationCache& c) { c.clear(); });
  auto none = load({kA, kB, kC});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind, AppErrorKind::ConnectionFailed);
  EXPECT_TRUE(none.error().message.starts_with("与相机的连接中断：")) << none.error().message;
  EXPECT_FALSE(cached(kA));
}

TEST_F(ContentInfoTest, EveryPathFailingWithoutALostConnectionIsAnOrdinaryReply) {
  FakeHttpCamera cam([](const FakeRequest&) { return not_found(); });
  connect_to(*host->state(), cam.url());
  // A 404 is still an answer, so a batch made up of failures succeeds as long as no connection was
  // lost. The second path holds a space and a line break, which would split the request line and
  // add a header; it comes back unchanged in its record.
  auto r = load({kA, "bad path\r\nX: y"});
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->at(0).size);
  EXPECT_EQ(r->at(1).path, "bad path\r\nX: y");
  EXPECT_FALSE(r->at(1).size);
  EXPECT_EQ(cam.requests().size(), 1u);  // the bad path never reached the camera
}

TEST_F(ContentInfoTest, NotConnectedMakesNoRequest) {
  auto r = load({kA});
  // With no camera in the session the batch fails as a whole, rather than giving records without
  // sizes.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, AppErrorKind::NotConnected);
}
