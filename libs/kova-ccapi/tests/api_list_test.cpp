// The API list: parsing, endpoint lookup, the API version and the cache.

#include <gtest/gtest.h>

#include "kova_ccapi/api_list.hpp"
#include "loopback_server.hpp"

namespace {

using namespace kova::ccapi;
namespace asio = boost::asio;
using Reply = kova::test::ScriptedReply;
using kova::test::Seen;
using kova::test::LoopbackServer;
using kova::test::run;

// A failed parse is recorded with EXPECT, since ASSERT cannot be used in a function that returns a
// value. The empty list then lets the calling test go on to its own checks.
ApiList parsed(std::string_view text) {
  auto r = parse_api_list(text);
  EXPECT_TRUE(r) << r.error().display();
  return r ? *r : ApiList{};
}

// Items are judged one by one, and a bad one does not spoil the rest. A path of the wrong type
// drops its item even when a usable url stands beside it: path 5 keeps /ccapi/ver110/skipped out
// of both maps. A get that is not a JSON boolean keeps the item but with its flag false.
TEST(ApiList, ReadsPathsFlagsAndGroups) {
  const ApiList list = parsed(R"( {
    "ver110": [
      {"path": "http://192.168.1.2:8080/ccapi/ver110/devicestatus/storage", "get": true, "put": true},
      {"url": "/ccapi/ver110/shooting/control/shutterbutton", "get": false, "post": true},
      {"path": 5, "url": "/ccapi/ver110/skipped", "get": true},
      {"path": "/ccapi/ver110/a", "get": "true"},
      {"path": "no-prefix/x", "get": true},
      {"get": true},
      "not an object",
      {"path": "/ccapi/ver110/devicestatus/storage", "get": 1}
    ],
    "ver100": [{"path": "/ccapi/ver100/deviceinformation", "get": true}],
    "message": "not an array",
    "empty": [],
    "dup": [{"path": "/first", "get": true}],
    "dup": [{"path": "/second", "get": true}]
  } )");
  const std::map<std::string, bool, std::less<>> endpoints{
      {"/ccapi/ver100/deviceinformation", true},
      // Read last (keys go in byte order, items in document order), so its flag stands.
      {"/ccapi/ver110/devicestatus/storage", false},
      {"/ccapi/ver110/shooting/control/shutterbutton", false},
      {"/ccapi/ver110/a", false},
      {"no-prefix/x", true},
      {"/second", true},
  };
  EXPECT_EQ(list.endpoints, endpoints);
  // Groups keep an entry for each accepted item, so the storage path stands twice under ver110
  // while endpoints holds it once. The keys message and empty yield no items and get no group, and
  // the second dup array replaces the first.
  const std::map<std::string, std::vector<std::string>, std::less<>> groups{
      {"dup", {"/second"}},
      {"ver100", {"/ccapi/ver100/deviceinformation"}},
      {"ver110",
       {"/ccapi/ver110/devicestatus/storage", "/ccapi/ver110/shooting/control/shutterbutton", "/ccapi/ver110/a",
        "no-prefix/x", "/ccapi/ver110/devicestatus/storage"}},
  };
  EXPECT_EQ(list.groups, groups);
  EXPECT_EQ(api_version(list), "ver110");
  EXPECT_EQ(api_version(ApiList{}), std::nullopt);
  // A GET flag that is not the JSON boolean true never finds the endpoint.
  EXPECT_EQ(lookup_endpoint(list, "ver110/a"), std::nullopt);
}

// Host and port are cut off, so a full URL and a bare path end up as the same key.
TEST(ApiList, OneFullUrlEntry) {
  const ApiList list = parsed(R"({"ver100":[{"path":"http://192.168.1.2:8080/ccapi/ver100/deviceinformation","get":true}]})");
  EXPECT_EQ(list.endpoints, (std::map<std::string, bool, std::less<>>{{"/ccapi/ver100/deviceinformation", true}}));
  EXPECT_EQ(list.groups.size(), 1u);
  EXPECT_EQ(api_version(list), "ver100");
}

// An object without one usable item gives the same text as {}, while an array or a string at the
// top level has a text of its own. Text after the closing brace makes the whole reply invalid
// JSON. Only the start of the message is compared, which leaves open what follows the colon.
TEST(ApiList, Errors) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {R"({"ver100":[{"get":true},3,"x"],"other":{}})", "能力清单为空"},
      {"{}", "能力清单为空"},
      {R"([{"ver100":[]}])", "能力清单不是对象"},
      {R"("text")", "能力清单不是对象"},
      {"<html>", "能力清单返回非法 JSON："},
      {"", "能力清单返回非法 JSON："},
      {R"({"ver100":[]} x)", "能力清单返回非法 JSON："},
  };
  for (const auto& [text, prefix] : cases) {
    auto r = parse_api_list(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().kind, CameraError::Kind::Protocol);
    EXPECT_EQ(r.error().status, 0);
    EXPECT_TRUE(r.error().text.starts_with(prefix)) << r.error().text;
  }
}

// The name may match from the middle of a segment, which is how storage finds currentstorage. For
// event/polling the v1 path has 23 characters against 27 for those of ver100, ver110 and ver120,
// so it wins.
TEST(ApiList, LookupTakesTheShortestPermittedSuffixMatch) {
  const ApiList list = parsed(R"({
    "ver100": [
      {"path": "/ccapi/ver100/devicestatus/currentstorage", "get": true},
      {"path": "/ccapi/ver100/devicestatus/battery", "get": true},
      {"path": "/ccapi/ver100/event/polling", "get": true},
      {"path": "/ccapi/ver100/functions/datetime", "get": false}
    ],
    "ver110": [
      {"path": "/ccapi/ver110/devicestatus/battery", "get": true},
      {"path": "/ccapi/ver110/event/polling", "get": true},
      {"path": "/ccapi/ver110/contents", "get": true}
    ],
    "ver120": [{"path": "/ccapi/ver120/event/polling", "get": true}],
    "ver1": [{"path": "/ccapi/v1/event/polling", "get": true}]
  })");
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
      {"storage", "/ccapi/ver100/devicestatus/currentstorage"},  // a plain suffix match
      {"currentstorage", "/ccapi/ver100/devicestatus/currentstorage"},
      {"battery", "/ccapi/ver100/devicestatus/battery"},  // equal lengths: the lowest in byte order
      {"event/polling", "/ccapi/v1/event/polling"},       // a shorter path wins
      {"contents", "/ccapi/ver110/contents"},
      {"functions/datetime", std::nullopt},  // GET not permitted
      {"deviceinformation", std::nullopt},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(lookup_endpoint(list, name), want) << name;

  // Listed second but shorter, 34 characters against 41, the storage path beats currentstorage;
  // document order does not decide.
  const ApiList both = parsed(R"({"ver100":[{"path":"/ccapi/ver100/devicestatus/currentstorage","get":true},
                                              {"path":"/ccapi/ver100/devicestatus/storage","get":true}]})");
  EXPECT_EQ(lookup_endpoint(both, "storage"), "/ccapi/ver100/devicestatus/storage");
}

TEST(ApiList, FetchServesTheCacheForItsBaseUrlOnly) {
  asio::io_context ctx;
  const std::string doc = R"({"ver100":[{"path":"/ccapi/ver100/deviceinformation","get":true}]})";
  std::vector<Reply> script;  // replies of camera A, in order
  // The handler holds script by reference, so it serves the list that is filled in further down.
  // front() needs an entry, hence each request to camera A must have its reply in the script.
  LoopbackServer a(ctx, [&](const Seen&) {
    Reply r = script.front();
    script.erase(script.begin());
    return r;
  });
  LoopbackServer b(ctx, [&](const Seen&) {
    Reply r;
    r.body = R"({"ver110":[{"path":"/ccapi/ver110/deviceinformation","get":true}]})";
    return r;
  });
  Reply good;
  good.body = doc;
  Reply busy;
  busy.status = 503;
  Reply garbage;
  garbage.body = "not json";
  // In order: the first read, the failed read after camera B, the refill, and the read after the
  // cache is cleared. The second fetch uses up none of them.
  script = {good, busy, good, garbage};

  auto client_a = *build_camera_client(a.base_url(), ClientTimeouts::standard());
  auto client_a2 = *build_camera_client(a.base_url() + "/ccapi/", ClientTimeouts::standard());  // the same base URL
  auto client_b = *build_camera_client(b.base_url(), ClientTimeouts::standard());
  ApiListSlot slot;
  auto fetch = [&](const CameraClient& c) { return run(ctx, fetch_api_list(slot, c)); };
  // Looks into the slot without fetching, so a check of the cache takes no reply from the script.
  auto cached_base = [&] { return slot.with([](auto& c) { return c ? c->base_url : std::string("(empty)"); }); };

  auto first = fetch(client_a);
  ASSERT_TRUE(first) << first.error().display();
  EXPECT_EQ(api_version(*first), "ver100");
  auto second = fetch(client_a2);
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, *first);
  // Still one request after two fetches, so the second list came from the slot even though another
  // client object asked for it.
  EXPECT_EQ(a.requests().size(), 1u);
  EXPECT_EQ(a.requests()[0].target, "/ccapi");

  auto other = fetch(client_b);  // another camera replaces the cache
  ASSERT_TRUE(other);
  EXPECT_EQ(api_version(*other), "ver110");
  EXPECT_EQ(cached_base(), b.base_url());

  auto failed = fetch(client_a);  // a failed read empties it, whoever's list it held
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, CameraError::Kind::Retryable);
  EXPECT_EQ(cached_base(), "(empty)");

  ASSERT_TRUE(fetch(client_a));
  EXPECT_EQ(cached_base(), a.base_url());
  // Without this the next fetch would be answered from the slot and the garbage reply would not be
  // read.
  clear_api_list_cache(slot);
  auto unparsable = fetch(client_a);
  ASSERT_FALSE(unparsable);
  EXPECT_TRUE(unparsable.error().text.starts_with("能力清单返回非法 JSON：")) << unparsable.error().text;
  EXPECT_EQ(cached_base(), "(empty)");
  EXPECT_EQ(a.requests().size(), 4u);
}

}  // namespace
