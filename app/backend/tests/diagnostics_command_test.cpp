// save_diagnostic_report through the router: the document it writes from the
// application state and the camera, its arguments, and where it saves.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "commands/diagnostics.hpp"
#include "commands/registry.hpp"
#include "support/harness.hpp"

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace kova::app;
using namespace kova::test;
using kova::exporter::FailureReason;
using kova::exporter::FileResult;

namespace {

constexpr const char* kClockPath = "/ccapi/ver100/functions/datetime";
constexpr const char* kClockBody = R"({"datetime":"Sat, 01 Jun 2024 12:00:00 +0000","dst":false})";

// A camera answering from a table of GET targets; everything else is 404.
FakeHttpCamera::Handler table(std::map<std::string, FakeReply> replies) {
  // The table is moved into the handler, which then owns it for as long as the camera runs.
  // Targets must match exactly, query included.
  return [replies = std::move(replies)](const FakeRequest& req) {
    auto it = replies.find(req.target);
    return it == replies.end() ? not_found() : it->second;
  };
}

// The API list always publishes the clock path here, so a test that passes another clock reply
// gets past the list and exercises the clock request itself.
std::map<std::string, FakeReply> clock_camera(FakeReply clock = FakeReply::json(kClockBody)) {
  return {{"/ccapi", FakeReply::json(api_list_json({"/ccapi/ver100/deviceinformation", kClockPath}))},
          {kClockPath, std::move(clock)}};
}

// A string value as text; anything else as its JSON.
std::string s(const json::value& v) { return v.is_string() ? std::string(v.get_string()) : json::serialize(v); }

// A file that can't be opened gives an empty text rather than an error, so callers have to check
// for content or parse it.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class ReportTest : public ::testing::Test {
 protected:
  // Gives the test its own folder, named after the process id and emptied of anything an earlier
  // run left. HOME is pointed into it, so a report saved without a path can't land in the real
  // home folder.
  ReportTest() {
    register_commands(router);
    root = fs::temp_directory_path() / ("kova-diag-cmd-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "out");
    fs::create_directories(root / "home");
    // Must run before HOME is replaced. If it wasn't set, old_home stays empty, and the destructor
    // then unsets the variable instead of setting it to an empty text.
    if (const char* h = std::getenv("HOME")) old_home = h;
    ::setenv("HOME", (root / "home").c_str(), 1);
    ::unsetenv("USERPROFILE");
  }
  ~ReportTest() override {
    if (old_home)
      ::setenv("HOME", old_home->c_str(), 1);
    else
      ::unsetenv("HOME");
    // The overload taking an error code doesn't throw when removal fails; an exception leaving a
    // destructor would end the whole test program.
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  // Sends the command through the router and waits for its reply. The promise is shared because
  // the reply callback holds it too, and a promise takes one value, so a second reply would throw.
  Reply save(json::object args) {
    auto done = std::make_shared<std::promise<Reply>>();
    auto future = done->get_future();
    ReplyHandle reply([done](Reply r) { done->set_value(std::move(r)); });
    Call c{"save_diagnostic_report", std::move(args), reply, state, std::make_shared<NullApp>(), nullptr};
    EXPECT_TRUE(router.dispatch(std::move(c)));
    return future.get();
  }
  std::string out_path() const { return (root / "out" / "report.json").string(); }
  // Saves to out_path() and gives the document's text.
  std::string report(json::object args = {}) {
    // Replaces any path the caller put in the arguments, so the other members can be tested
    // without naming a file.
    args["path"] = out_path();
    auto r = save(std::move(args));
    EXPECT_EQ(text_of(r), json::serialize(json::object{{"path", out_path()}}));
    return read_file(out_path());
  }
  json::object document(json::object args = {}) { return json::parse(report(std::move(args))).as_object(); }
  // Covers the two folders a report can reach here: the one tests name and the home folder. It is
  // meaningful only while nothing else has been created in either.
  bool nothing_written() const { return fs::is_empty(root / "out") && fs::is_empty(root / "home"); }

  void connect(const std::string& url, std::string model = "EOS R6") {
    connect_to(*state, url);
    // connect_to has to come first, since it puts the camera in the session that this line then
    // dereferences.
    state->session.with([&](CameraSession& s) { s.camera->model_name = std::move(model); });
  }

  // Declared before the router, which is built on its executor; members are destroyed in reverse
  // order, so the router goes first.
  Runtime runtime{2};
  Router router{runtime.executor()};
  std::shared_ptr<AppState> state = make_app_state();
  fs::path root;
  std::optional<std::string> old_home;
};

}  // namespace

TEST_F(ReportTest, WithoutCameraOrExports) {
  const auto text = report();
  ASSERT_FALSE(text.empty());
  // The one newline is the last character, so the document is a single line.
  EXPECT_EQ(text.find('\n'), text.size() - 1);
  const auto doc = json::parse(text).as_object();
  std::vector<std::string> keys;
  // Boost.JSON keeps members in the order they were parsed, so this compares the order in the file
  // as well as the names: alphabetical, which a new member has to respect.
  for (const auto& kv : doc) keys.emplace_back(kv.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"apiVersion", "appVersion", "cache", "cameraClock", "cameraModel",
                                            "connectionState", "events", "firmwareVersion", "generatedAt",
                                            "osVersion", "storagePersisted"}));
  // Unknown texts are written as "unknown", while a missing cache or clock is null; a reader can
  // count on the members being there in either case.
  EXPECT_EQ(s(doc.at("apiVersion")), "unknown");
  EXPECT_EQ(s(doc.at("appVersion")), "0.1.0");
  EXPECT_TRUE(doc.at("cache").is_null());
  EXPECT_TRUE(doc.at("cameraClock").is_null());
  EXPECT_EQ(s(doc.at("cameraModel")), "unknown");
  EXPECT_EQ(s(doc.at("connectionState")), "Disconnected");
  // With no finished files to report, the events hold a single discovery entry, whose cameraFound
  // tells whether a model name is known.
  EXPECT_EQ(json::serialize(doc.at("events")), R"([{"cameraFound":false,"durationMs":0,"event":"discovery"}])");
  EXPECT_EQ(s(doc.at("firmwareVersion")), "unknown");
  // 20 characters is the length of a time to the second, such as 2025-01-02T03:04:05Z.
  EXPECT_EQ(doc.at("generatedAt").as_string().size(), 20u);
  EXPECT_EQ(s(doc.at("osVersion")), kova::exporter::report_os_version());
  EXPECT_EQ(s(doc.at("storagePersisted")), "unknown");

  // After a disconnect the last camera's facts stay.
  update_camera_facts(*state, "ver130", " 1.6.0 ");
  const auto after = document();
  EXPECT_EQ(s(after.at("apiVersion")), "ver130");
  // The version is written as stored, surrounding spaces included.
  EXPECT_EQ(s(after.at("firmwareVersion")), " 1.6.0 ");
  EXPECT_EQ(s(after.at("cameraModel")), "unknown");
}

TEST_F(ReportTest, ConnectedCameraWithItsClock) {
  FakeHttpCamera cam(table(clock_camera()));
  connect(cam.url(), " EOS R6 ");
  const auto doc = document({{"storagePersisted", "granted"}});
  EXPECT_EQ(json::serialize(doc.at("cameraClock")), R"({"datetime":"Sat, 01 Jun 2024 12:00:00 +0000","dst":false})");
  EXPECT_EQ(s(doc.at("cameraModel")), " EOS R6 ");
  EXPECT_EQ(s(doc.at("connectionState")), "Connected");
  EXPECT_EQ(s(doc.at("storagePersisted")), "granted");
  EXPECT_EQ(json::serialize(doc.at("events")), R"([{"cameraFound":true,"durationMs":0,"event":"discovery"}])");
  // The list is asked for first, because it tells whether the camera publishes the clock path at
  // all.
  EXPECT_EQ(cam.targets(), (std::vector<std::string>{"GET /ccapi", std::string("GET ") + kClockPath}));

  // The API list is served from the cache the second time.
  cam.clear();
  document();
  // The clock is read anew for the second report, as a cached time would be out of date.
  EXPECT_EQ(cam.targets(), (std::vector<std::string>{std::string("GET ") + kClockPath}));
}

TEST_F(ReportTest, AnUnreadableClockIsNullAndTheReportStillWritten) {
  auto busy = FakeReply::json(R"({"message":"Device busy"})", 503);
  auto dropped = FakeReply::json("");
  dropped.drop = true;
  struct Case {
    const char* name;
    std::map<std::string, FakeReply> replies;
  };
  // The first three cases fail at the API list and the rest at the clock reply. None may fail the
  // report, and even a dropped connection leaves the session shown as connected.
  const Case cases[] = {
      {"not published", {{"/ccapi", FakeReply::json(api_list_json({"/ccapi/ver100/deviceinformation"}))}}},
      {"list fails", {{"/ccapi", FakeReply::json(R"({"message":"x"})", 500)}}},
      {"list is not JSON", {{"/ccapi", FakeReply::json("<html>")}}},
      {"busy", clock_camera(busy)},
      {"connection dropped", clock_camera(dropped)},
      {"not found", clock_camera(not_found())},
      {"not JSON", clock_camera(FakeReply::json("Sat, 01 Jun 2024"))},
      {"an array", clock_camera(FakeReply::json(R"(["Sat, 01 Jun 2024"])"))},
      {"blank datetime", clock_camera(FakeReply::json(R"({"datetime":"  ","dst":true})"))},
      {"datetime not a string", clock_camera(FakeReply::json(R"({"datetime":20240601})"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHttpCamera cam(table(c.replies));
    connect(cam.url());
    // Otherwise the list from the previous case could be served again, and the cases about the
    // list itself would test nothing.
    clear_api_list_cache(*state);
    const auto doc = document();
    EXPECT_TRUE(doc.at("cameraClock").is_null());
    EXPECT_EQ(s(doc.at("connectionState")), "Connected");
    // A busy camera is not asked again.
    if (std::string_view(c.name) == "busy") {
      EXPECT_EQ(cam.count(std::string("GET ") + kClockPath), 1u);
    }
  }

  // A dst that is not a boolean is left out; the clock itself stays.
  FakeHttpCamera cam(table(clock_camera(FakeReply::json(R"({"datetime":" 2024-06-01 ","dst":"false"})"))));
  connect(cam.url());
  // Blanks around the datetime are trimmed, but its format isn't checked: a bare date passes as
  // well as the longer form above. The cache needn't be cleared first, since the last case's list
  // publishes the same clock path.
  EXPECT_EQ(json::serialize(document().at("cameraClock")), R"({"datetime":"2024-06-01","dst":null})");
}

TEST_F(ReportTest, CameraFoundFollowsTheStoredModelName) {
  // Two different tests meet here. The model shown ignores blanks, so three spaces read as
  // "unknown"; cameraFound asks only whether the stored name is empty, so the same three spaces
  // count as found.
  const std::pair<const char*, std::pair<const char*, bool>> cases[] = {
      {"EOS R6", {"EOS R6", true}},
      {"", {"unknown", false}},
      {"   ", {"unknown", true}},
  };
  // The empty table answers 404 to any request, which leaves the clock null and doesn't affect the
  // fields checked here.
  FakeHttpCamera cam(table({}));
  for (const auto& [model, expected] : cases) {
    connect(cam.url(), model);
    const auto doc = document();
    EXPECT_EQ(s(doc.at("cameraModel")), expected.first) << '"' << model << '"';
    EXPECT_EQ(s(doc.at("events").at(0).at("cameraFound")), expected.second ? "true" : "false") << '"' << model << '"';
  }
}

TEST_F(ReportTest, EventsFromTheLatestRounds) {
  // Puts a finished round straight into the job table, so no export has to run. The results are
  // filled in before the handle becomes visible there.
  auto add = [&](const std::string& id, std::vector<FileResult> results) {
    auto handle = kova::exporter::JobHandle::fresh();
    handle.results->with([&](auto& list) { list = std::move(results); });
    state->jobs.with([&](JobTable& t) { t[id] = handle; });
  };
  add("job-1700000000000-0", {FileResult::succeeded("/ccapi/ver120/contents/sd/100CANON/IMG_0001.JPG", 100)});
  add("job-1700000000001-1", {FileResult::failed("/ccapi/ver120/contents/sd/100CANON/IMG_0002.JPG",
                                                 FailureReason::ConnectionLost, 7)});
  add("job-1700000000002-2", {});  // its round ended through the guard
  const auto text = report();
  // The later round comes first. Its failed file gives two events, a transferEnd with the 7 bytes
  // written and then the reason; the earlier round's success gives one. The round without results
  // adds nothing, and no discovery event appears beside real ones.
  EXPECT_NE(text.find(R"("events":[{"bytesWritten":7,"event":"transferEnd","outcome":"Failed","verified":false},)"
                      R"({"event":"failure","reason":"ConnectionLost"},)"
                      R"({"bytesWritten":100,"event":"transferEnd","outcome":"Succeeded","verified":true}],)"),
            std::string::npos)
      << text;
  // The paths given above contain IMG_, so this checks that file names are kept out of the report.
  EXPECT_EQ(text.find("IMG_"), std::string::npos);
}

TEST_F(ReportTest, CacheCounters) {
  // The first entry carries an extra "skip", which is dropped. The second has its members in
  // reverse and a hit count of 18446744073709551615, the largest 64-bit value, which would lose
  // digits if it passed through a double. Entries keep their order, and members come out
  // alphabetically.
  const auto doc = document(json::parse(R"({"cache":[{"layer":"list","hit":1,"miss":2,"evict":3,"write":4,)"
                                        R"("dropped":5,"refetch":6,"entries":7,"skip":0},)"
                                        R"({"entries":0,"refetch":0,"dropped":0,"write":0,"evict":0,"miss":0,"hit":)"
                                        R"(18446744073709551615,"layer":"previewMemory"}]})")
                                .as_object());
  EXPECT_EQ(json::serialize(doc.at("cache")),
            R"([{"dropped":5,"entries":7,"evict":3,"hit":1,"layer":"list","miss":2,"refetch":6,"write":4},)"
            R"({"dropped":0,"entries":0,"evict":0,"hit":18446744073709551615,"layer":"previewMemory","miss":0,)"
            R"("refetch":0,"write":0}])");
  // A null cache reads like a missing one, whereas an empty list stays an empty list.
  EXPECT_TRUE(document(json::parse(R"({"cache":null})").as_object()).at("cache").is_null());
  EXPECT_EQ(json::serialize(document(json::parse(R"({"cache":[]})").as_object()).at("cache")), "[]");
}

TEST_F(ReportTest, MalformedArgumentsAreRejectedAndNothingIsWritten) {
  // All counters but "entries": the case for the missing field uses it as it is, and the two about
  // the layer name add entries so that nothing else is wrong.
  constexpr const char* kCounters = R"("hit":1,"miss":2,"evict":3,"write":4,"dropped":5,"refetch":6)";
  // Pairs the arguments with the text expected after "invalid args ". The negative hit and the
  // fractional miss also lack later fields, yet the bad value is what gets reported: values are
  // checked as they are read, and missing fields after that.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"cache":{}})", "`cache` for command `save_diagnostic_report`: invalid type: map, expected a sequence"},
      {R"({"cache":["x"]})", "`cache` for command `save_diagnostic_report`: invalid type: string \"x\", expected "
                             "struct CacheLayerCountersDto"},
      {std::string(R"({"cache":[{"layer":"list",)") + kCounters + "}]}",
       "`cache` for command `save_diagnostic_report`: missing field `entries`"},
      {std::string(R"({"cache":[{"layer":"disk",)") + kCounters + R"(,"entries":7}]})",
       "`cache` for command `save_diagnostic_report`: field `layer`: unknown variant `disk`, expected "
       "`previewMemory`, `previewDisk`, `list` or `local`"},
      {std::string(R"({"cache":[{"layer":"List",)") + kCounters + R"(,"entries":7}]})",
       "`cache` for command `save_diagnostic_report`: field `layer`: unknown variant `List`, expected "
       "`previewMemory`, `previewDisk`, `list` or `local`"},
      {R"({"cache":[{"layer":"local","hit":-1}]})",
       "`cache` for command `save_diagnostic_report`: field `hit`: invalid value: integer `-1`, expected u64"},
      {R"({"cache":[{"layer":"local","hit":1,"miss":1.5}]})",
       "`cache` for command `save_diagnostic_report`: field `miss`: invalid type: floating point `1.5`, expected u64"},
      {R"({"storagePersisted":5})",
       "`storagePersisted` for command `save_diagnostic_report`: invalid type: integer `5`, expected a string"},
      {R"({"path":true})", "`path` for command `save_diagnostic_report`: invalid type: boolean `true`, expected a string"},
  };
  for (const auto& [args, detail] : cases) {
    auto r = save(json::parse(args).as_object());
    EXPECT_EQ(r.kind, Reply::Kind::Rejected) << args;
    EXPECT_EQ(r.text, "invalid args " + detail) << args;
  }
  // Arguments are refused before any file is opened, so neither folder may hold even an empty one.
  EXPECT_TRUE(nothing_written());
}

TEST_F(ReportTest, StoragePersistence) {
  // The word must match exactly. Any other text, such as "Granted" or one with a trailing space,
  // becomes "unknown" instead of being refused; a value that isn't a string is refused, as the
  // test above shows.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"storagePersisted":"denied"})", "denied"},   {R"({"storagePersisted":"failed"})", "failed"},
      {R"({"storagePersisted":"unsupported"})", "unsupported"}, {R"({"storagePersisted":"Granted"})", "unknown"},
      {R"({"storagePersisted":"granted "})", "unknown"}, {R"({"storagePersisted":null})", "unknown"},
  };
  for (const auto& [args, value] : cases)
    EXPECT_EQ(s(document(json::parse(args).as_object()).at("storagePersisted")), value) << args;
}

TEST_F(ReportTest, SavePlaces) {
  // Caller paths must be absolute and name a file in an existing folder.
  const std::string bad[] = {"report.json", "", (root / "missing" / "report.json").string(), (root / "out").string(),
                             (root / "out").string() + "/"};
  for (const auto& p : bad) {
    auto r = save({{"path", p}});
    // These arguments are well formed, so the refusal is the command's own error and not a
    // rejected call.
    ASSERT_EQ(r.kind, Reply::Kind::Error) << p;
    EXPECT_EQ(r.error.kind, AppErrorKind::ReportFailed) << p;
    EXPECT_FALSE(r.error.message.empty()) << p;
  }
  // Has to stand before the loop, which creates Downloads and saves into the home folder.
  EXPECT_TRUE(nothing_written());

  // Without a path: Downloads under the home folder when it exists, else the home folder.
  for (bool downloads : {false, true}) {
    const fs::path folder = downloads ? root / "home" / "Downloads" : root / "home";
    // Created in the second pass only; the first has to run while the folder doesn't exist, to see
    // the report fall back to the home folder.
    if (downloads) fs::create_directories(folder);
    auto r = save({});
    ASSERT_EQ(r.kind, Reply::Kind::Json) << text_of(r);
    const fs::path written(std::string(r.json.at("path").as_string()));
    EXPECT_EQ(written.parent_path(), folder);
    const auto name = written.filename().string();
    EXPECT_EQ(name.rfind("kova-export-诊断-", 0), 0u) << name;
    // The time in the name differs from run to run, so the length of a sample name is compared
    // instead of the text.
    EXPECT_EQ(name.size(), std::string("kova-export-诊断-2025-01-02T03-04-05Z.json").size()) << name;
    EXPECT_NO_THROW(json::parse(read_file(written)));
  }

  ::unsetenv("HOME");
  // USERPROFILE was cleared in the constructor, so with HOME gone as well there is no home folder
  // to fall back on.
  auto none = save({});
  ASSERT_EQ(none.kind, Reply::Kind::Error);
  EXPECT_EQ(none.error, app_error(AppErrorKind::ReportFailed, "找不到可写的保存位置"));
}
