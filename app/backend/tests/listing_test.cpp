// Directory listing: URL resolution, pages, the page limit and the error kinds.

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "commands/listing.hpp"
#include "support/harness.hpp"

namespace json = boost::json;
using namespace kova::app;
using namespace kova::test;

namespace {

// The tests run the directory listing commands against a fake camera whose answers come from the
// ListingCamera model. A test changes the model, starts a listing directly through run or by
// command name through call, then checks the result, the requests the camera recorded and the
// captured log lines. The model is shared with the camera while it may be answering, so its plain
// fields are changed under its mutex. Where requests are counted after an earlier listing in the
// same test, cam.clear() has to come first.
constexpr const char* kDir = "/ccapi/ver110/contents/sd/100CANON";

// A camera whose folder kDir holds `entries` files; pages of 100.
struct ListingCamera {
  // Atomic, so tests set it without going through edit.
  std::atomic<std::size_t> entries{0};
  // Guards the plain fields below; operator() holds it while it builds a whole answer.
  std::mutex mutex;
  std::string current = R"({"name":"sd","path":"/ccapi/ver110/contents/sd"})";
  std::string storages = R"({"storagelist":[{"name":"sd","path":"/ccapi/ver110/contents/sd"}]})";
  // The key includes the query string, as in kDir + "?kind=list&page=1". An entry answers one
  // request only, so asking again gets the model's normal reply.
  std::map<std::string, FakeReply> overrides;  // by whole target
  std::string api = standard_api_list();
  bool drop_pages = false;  // every page request loses its connection
  std::size_t name_pad = 0;  // bytes added to every file name

  // Changes made while the camera may be answering.
  template <class F>
  void edit(F&& change) {
    // The mutex is not recursive, so a change passed in here must not call edit again.
    std::lock_guard lock(mutex);
    change(*this);
  }

  FakeReply operator()(const FakeRequest& req) {
    std::lock_guard lock(mutex);
    // Looked up before the normal routes, so an override can replace the reply to any target.
    if (auto it = overrides.find(req.target); it != overrides.end()) {
      // Copied before the erase, which destroys the stored reply.
      auto r = it->second;
      overrides.erase(it);  // once
      return r;
    }
    if (req.target == "/ccapi") return FakeReply::json(api);
    if (req.target == "/ccapi/ver110/devicestatus/currentstorage") return FakeReply::json(current);
    if (req.target == "/ccapi/ver110/devicestatus/storage") return FakeReply::json(storages);
    const auto q = req.target.find('?');
    const std::string path = req.target.substr(0, q);
    // A target without '?' leaves the query empty, which matches no kind below and ends as not
    // found.
    const std::string query = q == std::string::npos ? "" : req.target.substr(q + 1);
    if (path != kDir) return not_found();
    if (drop_pages && query.starts_with("kind=list")) return FakeReply::dropped();
    // The page count rounds up: 250 entries give (250 + 99) / 100 = 3, and 0 entries give 0.
    if (query == "kind=number")
      return FakeReply::json(fmt::format(R"({{"contentsnumber":{},"pagenumber":{}}})", entries.load(),
                                         (entries.load() + 99) / 100));
    if (query.starts_with("kind=list&page=")) {
      // 15 is the length of "kind=list&page=", so the number starts right after it.
      const std::size_t page = std::stoul(query.substr(15));
      json::array paths;
      // Pages count from 1. With 250 entries, page 3 covers indexes 200 to 249, named IMG_0201 to
      // IMG_0250, and page 4 is an empty list.
      for (std::size_t i = (page - 1) * 100; i < std::min(entries.load(), page * 100); ++i)
        paths.emplace_back(fmt::format("{}/IMG_{:04}{}.JPG", kDir, i + 1, std::string(name_pad, 'n')));
      return FakeReply::json(json::serialize(json::object{{"path", std::move(paths)}}));
    }
    return not_found();
  }
};

class ListingTest : public ::testing::Test {
 protected:
  // The lambda calls the fixture's own model rather than a copy, so later edits show in the next
  // answer. The host already exists here, since member initializers run before the constructor
  // body.
  ListingTest() : cam([this](const FakeRequest& r) { return model(r); }) { connect_to(*host->state(), cam.url()); }

  // Leaves out the count, storage and API list requests, and keeps repeats, so a page asked for
  // twice counts twice.
  std::vector<std::string> page_requests() {
    std::vector<std::string> out;
    for (const auto& t : cam.targets())
      if (t.find("kind=list") != std::string::npos) out.push_back(t);
    return out;
  }
  // The directory URL that a listing with these arguments asks for.
  std::string resolved(std::optional<std::string> storage, std::optional<std::string> directory) {
    // Leaves only this resolution's requests on record, which the check that currentstorage was
    // not asked depends on.
    cam.clear();
    auto r = run(*host, resolve_listing_url(host->state(), std::move(storage), std::move(directory)));
    // A failure becomes text with a prefix, so URLs and errors can be compared in the same way.
    return r ? r->url : "error: " + r.error().message;
  }

  // Declared before cam and host, so it is destroyed after them and outlives the camera that calls
  // it.
  ListingCamera model;
  FakeHttpCamera cam;
  std::unique_ptr<Host> host = make_host();
};

}  // namespace

// A directory that is already a camera path wins over the storage argument: "cf" with a path under
// sd still gives the sd path. Other directories are joined to the storage, with outer slashes
// trimmed, so "///" means the storage root.
TEST_F(ListingTest, DirectoryUrlResolution) {
  struct Case {
    std::optional<std::string> storage, directory;
    const char* url;
  } cases[] = {
      {std::nullopt, " /ccapi/ver110/contents/sd/100CANON/ ", kDir},
      {"cf", "ccapi/ver110/contents/sd/100CANON", kDir},
      {"sd", "100CANON", "/ccapi/ver110/contents/sd/100CANON"},
      {"/ccapi/ver110/contents/cf", "/100CANON/", "/ccapi/ver110/contents/cf/100CANON"},
      {"sd", "", "/ccapi/ver110/contents/sd"},
      {"sd", "///", "/ccapi/ver110/contents/sd"},
      {std::nullopt, std::nullopt, "/ccapi/ver110/contents/sd"},  // the camera's current storage
      {std::nullopt, "DCIM", "/ccapi/ver110/contents/sd/DCIM"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolved(c.storage, c.directory), c.url) << c.directory.value_or("-");

  // The camera may report its storage as a bare name instead of a full path; it is still placed
  // under the contents endpoint.
  model.edit([&](ListingCamera& m) { m.current = R"({"name":"sd2","path":"sd2"})"; });
  EXPECT_EQ(resolved(std::nullopt, "DCIM"), "/ccapi/ver110/contents/sd2/DCIM");
  // A storage selected in the session comes before the camera's current one, and the camera is
  // then not asked at all.
  host->state()->session.with([](CameraSession& s) { s.selected_storage = "cf"; });
  EXPECT_EQ(resolved(std::nullopt, "DCIM"), "/ccapi/ver110/contents/cf/DCIM");
  EXPECT_EQ(cam.count("GET /ccapi/ver110/devicestatus/currentstorage"), 0u);
}

// The HTTP 0 in these messages marks errors raised without a camera response behind them.
TEST_F(ListingTest, MissingEndpointsAreLocalListErrors) {
  model.edit([&](ListingCamera& m) { m.api = api_list_json({"/ccapi/ver100/deviceinformation"}); });
  EXPECT_EQ(resolved("sd", "DCIM"), "error: 相机协议错误（HTTP 0）：相机未公布 contents 端点");
  // Contents is now published but currentstorage is not, which matters only when no storage is
  // given.
  model.edit([&](ListingCamera& m) { m.api = api_list_json({"/ccapi/ver110/contents"}); });
  // The API list read by the resolution above may still be cached; the reset makes the next one
  // read the edited list.
  host->state()->api_list_cache.with([](auto& c) { c.reset(); });
  EXPECT_EQ(resolved(std::nullopt, "DCIM"),
            "error: 相机协议错误（HTTP 0）：相机未公布 currentstorage 端点，无法确定当前介质");
  // A directory that is a camera path needs neither.
  EXPECT_EQ(resolved(std::nullopt, kDir), kDir);
}

// A line break could start a new header, '?' and '#' would change the query, and a space would
// split the request line. Each is refused before a page is requested.
TEST_F(ListingTest, PathsThatWouldChangeTheRequestAreRefused) {
  for (const char* dir : {"100CANON\r\nHost: elsewhere", "100CANON?kind=number#", "100CANON x"}) {
    auto r = call(*host, "list_contents", json::serialize(json::object{{"storage", "sd"}, {"directory", dir}}));
    ASSERT_EQ(r.kind, Reply::Kind::Error) << dir;
    EXPECT_EQ(r.error.kind, AppErrorKind::ListFailed) << dir;
  }
  EXPECT_TRUE(page_requests().empty());
}

// A page with fewer than 100 entries ends the listing. A folder of exactly 100 therefore takes a
// second request, answered by an empty page, while 250 entries arrive as 100, 100 and 50.
TEST_F(ListingTest, WholeListingReadsPagesUntilAShortOne) {
  struct Case {
    std::size_t entries, requests;
  } cases[] = {{0, 1}, {99, 1}, {100, 2}, {200, 3}, {250, 3}};
  for (const auto& c : cases) {
    model.entries = c.entries;
    cam.clear();
    auto r = run(*host, list_contents(host->state(), std::nullopt, kDir));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->size(), c.entries);
    EXPECT_EQ(page_requests().size(), c.requests) << c.entries;
  }
  model.entries = 150;
  auto r = call(*host, "list_contents", json::serialize(json::object{{"directory", kDir}}));
  ASSERT_EQ(r.kind, Reply::Kind::Json);
  // Index 149 is the last entry of page 2, so this also shows that pages are joined in order.
  EXPECT_EQ(json::serialize(r.json.at(149)),
            R"({"path":"/ccapi/ver110/contents/sd/100CANON/IMG_0150.JPG","mediaType":"Photo","isDirectory":false,)"
            R"("size":null,"lastModified":null})");
}

// Paths of up to 32 segments and 1024 bytes are kept; one segment or one byte more drops the entry
// without failing the listing.
TEST_F(ListingTest, EntriesPastARealCamerasPathsAreLeftOutWithAWarning) {
  const std::string dir = kDir;
  auto deep = [&](std::size_t segments) {  // kDir has 5 segments
    std::string p = dir;
    for (std::size_t i = 5; i < segments; ++i) p += "/d";
    return p;
  };
  // kDir has 34 bytes, so 989 letters after the slash bring the path to exactly 1024.
  const std::string at_bytes = dir + "/" + std::string(1024 - dir.size() - 1, 'n');
  struct Case {
    std::string path;
    bool kept;
  } cases[] = {
      {dir + "/IMG_0001.JPG", true},
      {deep(32), true},
      {at_bytes, true},
      {deep(33), false},
      {at_bytes + "n", false},
      {deep(20000), false},
      {dir + "/IMG_0002.JPG", true},
  };
  json::array listed;
  std::vector<std::string> kept;
  for (const auto& c : cases) {
    listed.emplace_back(c.path);
    if (c.kept) kept.push_back(c.path);
  }
  const std::string body = json::serialize(json::object{{"path", listed}});
  auto& log = LogCapture::instance();
  for (const char* command : {"list_contents_page", "list_contents"}) {
    // Set again for each command because an override is used up by one request. Its seven entries
    // make a short page, so the whole listing stops there too.
    model.edit([&](ListingCamera& m) { m.overrides[dir + "?kind=list&page=1"] = FakeReply::json(body); });
    const auto from = log.mark();
    json::object args{{"directory", kDir}};
    if (std::string_view(command) == "list_contents_page") args["page"] = 1;
    auto r = call(*host, command, json::serialize(args));
    ASSERT_EQ(r.kind, Reply::Kind::Json) << command << ": " << text_of(r);
    std::vector<std::string> got;
    for (const auto& e : r.json.as_array()) got.emplace_back(e.at("path").as_string());
    EXPECT_EQ(got, kept) << command;  // in the camera's order
    // One warning covers the page and carries the number of dropped paths, here the three cases
    // marked false.
    const auto warned = log.lines(from, {"WARN", "列举结果里有超出常理的路径，已略去", "count=3"});
    ASSERT_EQ(warned.size(), 1u) << command;
    EXPECT_EQ(warned[0].find("/d/d/d"), std::string::npos) << "the path itself is not logged";
  }
}

// Pages 1 and 2 are full, so page 3 is requested and fails; the 200 entries already read are not
// returned. The override works once, so a repeated request would have succeeded: a 500 is not
// asked again.
TEST_F(ListingTest, AFailedPageFailsTheWholeListing) {
  model.entries = 200;
  model.edit([&](ListingCamera& m) { m.overrides[std::string(kDir) + "?kind=list&page=3"] = FakeReply::json(R"({"message":"oops"})", 500); });
  auto r = run(*host, list_contents(host->state(), std::nullopt, kDir));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), app_error(AppErrorKind::ListFailed, "相机协议错误（HTTP 500）：oops"));
}

TEST_F(ListingTest, AWholeListingGathersAtMostItsBound) {
  // 200 full pages of names of 20 KB each would come to 400 MB; the listing
  // stops once its pages pass 64 MiB.
  model.entries = 20000;
  model.edit([](ListingCamera& m) { m.name_pad = 20'000; });
  auto& log = LogCapture::instance();
  const auto from = log.mark();
  auto r = run(*host, list_contents(host->state(), std::nullopt, kDir));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), app_error(AppErrorKind::ListFailed, "相机协议错误（HTTP 0）：整份目录过大：超过 100000 条或 64 MiB"));
  // Each path is 20,047 bytes, about 2.0 MB a page. 33 pages hold about 66.2 million bytes, under
  // the 67.1 million of 64 MiB, and the 34th passes it.
  EXPECT_LE(page_requests().size(), 34u);
  EXPECT_EQ(log.lines(from, {"WARN", "列举失败", R"(op="list_all")", "kind=ListFailed"}).size(), 1u);

  // A real folder of 200 full pages stays well inside the bound.
  model.edit([](ListingCamera& m) { m.name_pad = 0; });
  model.entries = 19999;
  auto most = run(*host, list_contents(host->state(), std::nullopt, kDir));
  ASSERT_TRUE(most) << most.error().message;
  EXPECT_EQ(most->size(), 19999u);
}

TEST_F(ListingTest, AHugeCameraMessageIsCutInTheReplyAndTheLog) {
  model.entries = 50;
  const std::string huge = std::string(1 << 20, 'm');
  model.edit([&](ListingCamera& m) {
    m.overrides[std::string(kDir) + "?kind=list&page=1"] = FakeReply::json(R"({"message":")" + huge + R"("})", 500);
  });
  auto& log = LogCapture::instance();
  const auto from = log.mark();
  auto r = run(*host, list_contents(host->state(), std::nullopt, kDir));
  ASSERT_FALSE(r);
  // The camera's message of 1 MiB is cut to 512 characters and an ellipsis.
  EXPECT_EQ(r.error().message, "相机协议错误（HTTP 500）：" + std::string(512, 'm') + "\u2026");
  const auto lines = log.lines(from, {"WARN", "列举失败"});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_LT(lines[0].size(), 1024u);
}

TEST_F(ListingTest, TwoHundredPagesAreTheLimit) {
  model.entries = 20000;  // exactly 200 full pages: one more request, none past the limit
  auto all = run(*host, list_contents(host->state(), std::nullopt, kDir));
  ASSERT_FALSE(all);
  EXPECT_EQ(all.error(), app_error(AppErrorKind::ListFailed, "相机协议错误（HTTP 0）：列举页数超过上限（200 页）"));
  // Page 200 is full, so the listing cannot know it has reached the end, and it fails instead of
  // asking for page 201.
  EXPECT_EQ(page_requests().size(), 200u);

  // One entry fewer leaves 99 on page 200, a short page that ends the listing within the limit.
  model.entries = 19999;
  cam.clear();
  auto most = run(*host, list_contents(host->state(), std::nullopt, kDir));
  ASSERT_TRUE(most) << most.error().message;
  EXPECT_EQ(most->size(), 19999u);

  auto last = run(*host, list_contents_page(host->state(), std::nullopt, kDir, 200));
  ASSERT_TRUE(last);
  EXPECT_EQ(last->size(), 99u);
  auto& log = LogCapture::instance();
  // The values just outside 1..=200; both are refused without a request, yet logged like other
  // listing failures.
  for (std::uint64_t page : {0u, 201u}) {
    cam.clear();
    const auto from = log.mark();
    auto r = run(*host, list_contents_page(host->state(), std::nullopt, kDir, page));
    ASSERT_FALSE(r);
    EXPECT_EQ(log.lines(from, {"WARN", "列举失败", R"(op="list_page")", "kind=ListFailed", "error=相机协议错误"}).size(), 1u);
    EXPECT_EQ(r.error().message, fmt::format("相机协议错误（HTTP 0）：列举页码越界：{}（允许 1..=200）", page));
    EXPECT_TRUE(page_requests().empty());
  }
}

// Wrong arguments give a Rejected reply, unlike the Error reply of a listing that fails.
TEST_F(ListingTest, PageArgumentIsRequiredAndUnsigned) {
  EXPECT_EQ(call(*host, "list_contents_page", "{}").kind, Reply::Kind::Rejected);
  EXPECT_EQ(call(*host, "list_contents_page", R"({"page":-1})").kind, Reply::Kind::Rejected);
  EXPECT_EQ(call(*host, "list_contents_page", R"({"page":1,"storage":3})").kind, Reply::Kind::Rejected);
  model.entries = 150;
  auto r = call(*host, "list_contents_page", json::serialize(json::object{{"directory", kDir}, {"page", 2}}));
  ASSERT_EQ(r.kind, Reply::Kind::Json) << text_of(r);
  EXPECT_EQ(r.json.as_array().size(), 50u);
}

// The camera's lower-case keys come back in camel case. Only contentsnumber is required, as a
// non-negative integer; a missing pagenumber reads as 0.
TEST_F(ListingTest, ContentsNumber) {
  model.entries = 250;
  auto r = call(*host, "contents_number", json::serialize(json::object{{"directory", kDir}}));
  ASSERT_EQ(r.kind, Reply::Kind::Json) << text_of(r);
  EXPECT_EQ(json::serialize(r.json), R"({"contentsNumber":250,"pageNumber":3})");

  struct Case {
    const char* body;
    const char* message;  // empty: accepted
  } cases[] = {
      {R"({"contentsnumber":7})", ""},
      {R"({"contentsnumber":"7","pagenumber":1})", "相机协议错误（HTTP 0）：条目数返回缺少 contentsnumber"},
      {R"([7])", "相机协议错误（HTTP 0）：条目数返回缺少 contentsnumber"},
      {R"({"contentsnumber":-1})", "相机协议错误（HTTP 0）：条目数返回缺少 contentsnumber"},
  };
  for (const auto& c : cases) {
    // Replaces the next count reply only, so it is set anew for each case.
    model.edit([&](ListingCamera& m) { m.overrides[std::string(kDir) + "?kind=number"] = FakeReply::json(c.body); });
    auto n = run(*host, contents_number(host->state(), std::nullopt, kDir));
    if (*c.message == 0) {
      ASSERT_TRUE(n) << c.body;
      EXPECT_EQ(n->contents_number, 7u);
      EXPECT_EQ(n->page_number, 0u);
    } else {
      ASSERT_FALSE(n) << c.body;
      EXPECT_EQ(n.error(), app_error(AppErrorKind::ListFailed, c.message));
    }
  }
  model.edit([&](ListingCamera& m) { m.overrides[std::string(kDir) + "?kind=number"] = FakeReply::json("nope"); });
  auto bad = run(*host, contents_number(host->state(), std::nullopt, kDir));
  ASSERT_FALSE(bad);
  // Only the prefix is compared, because the text after it depends on the JSON error.
  EXPECT_TRUE(bad.error().message.starts_with("相机协议错误（HTTP 0）：条目数返回非法 JSON：")) << bad.error().message;
}

// After a 404 the error kind depends on the camera's storage list: ListFailed while sd is still
// listed, UnknownStorage once it is gone or the list is empty. The message is the same in both
// cases.
TEST_F(ListingTest, NotFoundTellsAVanishedStorageFromAMissingFolder) {
  const std::string other = "/ccapi/ver110/contents/sd/999CANON";
  auto r = run(*host, list_contents(host->state(), std::nullopt, other));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, AppErrorKind::ListFailed);
  EXPECT_EQ(r.error().message, "读不到相机上的内容（路径不存在，或存储卡不在）：Not Found");

  model.edit([&](ListingCamera& m) { m.storages = R"({"storagelist":[{"name":"sd2","path":"/ccapi/ver110/contents/sd2"}]})"; });
  auto gone = run(*host, list_contents(host->state(), std::nullopt, other));
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().kind, AppErrorKind::UnknownStorage);
  EXPECT_EQ(gone.error().message, "读不到相机上的内容（路径不存在，或存储卡不在）：Not Found");

  model.edit([&](ListingCamera& m) { m.storages = R"({"storagelist":[]})"; });
  EXPECT_EQ(run(*host, list_contents(host->state(), std::nullopt, other)).error().kind, AppErrorKind::UnknownStorage);
}

TEST_F(ListingTest, BusyPageIsAskedTwiceAndADroppedOneIsAConnectionFailure) {
  model.entries = 5;
  // The 503 is given once, so the second request gets the normal page of five entries.
  model.edit([&](ListingCamera& m) { m.overrides[std::string(kDir) + "?kind=list&page=1"] = FakeReply::json(R"({"message":"busy"})", 503); });
  auto r = run(*host, list_contents(host->state(), std::nullopt, kDir));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->size(), 5u);
  EXPECT_EQ(page_requests().size(), 2u);

  // Unlike an override this stays in force, so asking again cannot succeed.
  model.edit([&](ListingCamera& m) { m.drop_pages = true; });
  auto d = run(*host, list_contents_page(host->state(), std::nullopt, kDir, 1));
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().kind, AppErrorKind::ConnectionFailed);
}
