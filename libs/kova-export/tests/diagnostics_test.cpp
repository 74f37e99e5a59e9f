// The diagnostic report's pieces: the document's text and key order, the
// small value rules, the events collected from the job table, and saving.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <boost/json.hpp>

#include "kova_export/diagnostics.hpp"
#include "temp_dir.hpp"

namespace fs = std::filesystem;
namespace json = boost::json;
using kova::Guarded;
using namespace kova::exporter;

namespace {

// Clock time and OS version are literals, so the serialized text can be compared byte for byte on
// any machine. Fields not set here keep their defaults, and that is how a test sees the rules for
// missing values. The empty result list with false yields a single discovery event.
DiagnosticReport fixed_report() {
  DiagnosticReport r;
  r.app_version = "0.1.0";
  r.connection_state = "Disconnected";
  r.generated_at = "2025-01-02T03:04:05Z";
  r.os_version = "linux 6.1.0";
  r.events = trace_events({}, false);
  return r;
}

// True when every object below `v` has its keys in ascending byte order.
bool keys_ascending(const json::value& v) {
  // An array has no keys of its own, but its elements may hold objects, so the walk goes into
  // them. An array that passes then leaves at the next check, since it is not an object.
  if (v.is_array()) {
    for (const auto& item : v.get_array())
      if (!keys_ascending(item)) return false;
  }
  if (!v.is_object()) return true;
  std::string_view last;
  // The flag is needed because an empty `last` cannot stand for "no key yet": an empty first key
  // would not compare less than it and would be reported as out of order.
  bool first = true;
  for (const auto& kv : v.get_object()) {
    const std::string_view key = kv.key();
    // The strict comparison also rejects a repeated key. Boost.JSON iterates an object in
    // insertion order, so for a parsed document this checks the order of the text itself.
    if (!first && !(last < key)) return false;
    if (!keys_ascending(kv.value())) return false;
    last = key;
    first = false;
  }
  return true;
}

FileResult result(std::string path, std::uint64_t bytes) { return FileResult::succeeded(std::move(path), bytes); }

// Fills the job's own list first and enters the table's guard afterwards, so the two guards are
// not nested. An id used twice replaces the earlier job.
void add_job(Guarded<JobTable>& jobs, const std::string& id, std::vector<FileResult> results) {
  auto handle = JobHandle::fresh();
  handle.results->with([&](std::vector<FileResult>& list) { list = std::move(results); });
  jobs.with([&](JobTable& t) { t[id] = handle; });
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  // Stream buffer iterators copy raw bytes, where formatted reading would skip whitespace and lose
  // the trailing newline the tests compare. A file that cannot be opened gives an empty string,
  // not an error.
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Sets (or with nullptr unsets) an environment variable for one test.
class EnvVar {
 public:
  EnvVar(const char* name, const char* value) : name_(name) {
    // The old value is copied into a string before the change, because the pointer from getenv may
    // become invalid once setenv or unsetenv runs.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  // Puts back exactly what was found: a variable that was unset is unset again, not left empty.
  // The environment belongs to the whole process, so two of these for one name must be destroyed
  // in reverse order, as locals are.
  ~EnvVar() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; string literals do.
  const char* name_;
  // No value means the variable was unset, which differs from being set to an empty string.
  std::optional<std::string> old_;
};

using kova::test::TempDir;

}  // namespace

TEST(DiagnosticDocument, WithoutCameraOrExportIsTheBareDocument) {
  // Missing texts become "unknown" while a missing cache or clock becomes null, and their keys
  // stay in the document. The final newline is part of the output.
  EXPECT_EQ(serialize_diagnostic_report(fixed_report()),
            R"({"apiVersion":"unknown","appVersion":"0.1.0","cache":null,"cameraClock":null,)"
            R"("cameraModel":"unknown","connectionState":"Disconnected",)"
            R"("events":[{"cameraFound":false,"durationMs":0,"event":"discovery"}],)"
            R"("firmwareVersion":"unknown","generatedAt":"2025-01-02T03:04:05Z","osVersion":"linux 6.1.0",)"
            R"("storagePersisted":"unknown"})"
            "\n");
}

TEST(DiagnosticDocument, EveryObjectHasItsKeysInByteOrder) {
  auto r = fixed_report();
  r.api_version = "ver130";
  r.firmware_version = "1.6.0";
  r.camera_model = " R6 ";
  r.connection_state = "Connected";
  r.storage_persisted = StoragePersistence::Granted;
  r.camera_clock = CameraClockReading{"Sat, 01 Jun 2024 12:00:00 +0000", true};
  // The seven counters are all different, so two swapped fields would show. They go in as hit,
  // miss, evict, write, dropped, refetch, entries and come out sorted by key: dropped 5, entries
  // 7, evict 3 and so on.
  r.cache = std::vector<CacheLayerCountersDto>{{CacheLayer::List, 1, 2, 3, 4, 5, 6, 7},
                                               {CacheLayer::PreviewDisk, 0, 0, 0, 0, 0, 0, 0}};
  // The failed file gives two events and the good one gives one. The true for a found camera
  // leaves no trace, because a discovery event is made only when there are no results.
  r.events = trace_events({FileResult::failed("/a.JPG", FailureReason::ConnectionLost, 12), result("/b.JPG", 9)}, true);
  const auto text = serialize_diagnostic_report(r);
  EXPECT_EQ(text,
            R"({"apiVersion":"ver130","appVersion":"0.1.0",)"
            R"("cache":[{"dropped":5,"entries":7,"evict":3,"hit":1,"layer":"list","miss":2,"refetch":6,"write":4},)"
            R"({"dropped":0,"entries":0,"evict":0,"hit":0,"layer":"previewDisk","miss":0,"refetch":0,"write":0}],)"
            R"("cameraClock":{"datetime":"Sat, 01 Jun 2024 12:00:00 +0000","dst":true},)"
            R"("cameraModel":" R6 ","connectionState":"Connected",)"
            R"("events":[{"bytesWritten":12,"event":"transferEnd","outcome":"Failed","verified":false},)"
            R"({"event":"failure","reason":"ConnectionLost"},)"
            R"({"bytesWritten":9,"event":"transferEnd","outcome":"Succeeded","verified":true}],)"
            R"("firmwareVersion":"1.6.0","generatedAt":"2025-01-02T03:04:05Z","osVersion":"linux 6.1.0",)"
            R"("storagePersisted":"granted"})"
            "\n");
  EXPECT_TRUE(keys_ascending(json::parse(text)));

  // A clock without a known dst keeps the key and writes null, so a reader can tell "not known"
  // from false.
  r.camera_clock->dst.reset();
  EXPECT_NE(serialize_diagnostic_report(r).find(R"("cameraClock":{"datetime":"Sat, 01 Jun 2024 12:00:00 +0000","dst":null})"),
            std::string::npos);
  // An empty list of layers is written as [], unlike an absent list, which is written as null.
  r.cache = std::vector<CacheLayerCountersDto>{};
  EXPECT_NE(serialize_diagnostic_report(r).find(R"("cache":[],)"), std::string::npos);
}

TEST(DiagnosticDocument, ValueRules) {
  // Blank text counts as missing, and the ideographic space U+3000 counts as blank too. Other text
  // is returned untrimmed: " R5 " keeps both its spaces.
  const std::pair<std::optional<std::string>, std::string> unknown_cases[] = {
      {std::nullopt, "unknown"}, {"", "unknown"},   {"   ", "unknown"},   {"\t\r\n", "unknown"},
      {"\u3000", "unknown"},     {" R5 ", " R5 "},  {"EOS R5", "EOS R5"},
  };
  for (const auto& [in, out] : unknown_cases) EXPECT_EQ(or_unknown(in), out) << in.value_or("<none>");

  // The match is exact in case and spacing. Anything else maps to Unknown instead of being an
  // error.
  const std::pair<std::optional<std::string>, StoragePersistence> persistence_cases[] = {
      {"granted", StoragePersistence::Granted},         {"denied", StoragePersistence::Denied},
      {"failed", StoragePersistence::Failed},           {"unsupported", StoragePersistence::Unsupported},
      {"Granted", StoragePersistence::Unknown},         {" granted", StoragePersistence::Unknown},
      {"", StoragePersistence::Unknown},                {std::nullopt, StoragePersistence::Unknown},
  };
  for (const auto& [in, out] : persistence_cases)
    EXPECT_EQ(storage_persistence_from(in), out) << in.value_or("<none>");
  EXPECT_EQ(storage_persistence_name(StoragePersistence::Unknown), "unknown");

  // The name table is indexed by the enum's numeric value. Checking both directions makes a
  // reordering of just the enum or just the table fail here.
  for (std::size_t i = 0; i < kCacheLayerNames.size(); ++i) {
    const auto layer = cache_layer_from_name(kCacheLayerNames[i]);
    // Stops the test here, because the next lines dereference the optional.
    ASSERT_TRUE(layer);
    EXPECT_EQ(static_cast<std::size_t>(*layer), i);
    EXPECT_EQ(cache_layer_name(*layer), kCacheLayerNames[i]);
  }
  for (const char* bad : {"List", "list ", "", "skip"}) EXPECT_FALSE(cache_layer_from_name(bad)) << bad;

  // The colons of the time become hyphens, since some file systems refuse a colon in a name:
  // 03:04:05 turns into 03-04-05.
  EXPECT_EQ(report_file_name_at("2025-01-02T03:04:05Z"), "kova-export-诊断-2025-01-02T03-04-05Z.json");
  // Searching backwards from position 0 can match only at the start, so this is a prefix check
  // that does not depend on the kernel version.
  EXPECT_EQ(report_os_version().rfind("linux", 0), 0u);
}

TEST(DiagnosticDocument, CameraClockBodies) {
  struct Case {
    const char* body;
    std::optional<CameraClockReading> reading;
  };
  // A reading needs a JSON object with a string datetime that is not blank after trimming. A dst
  // that is not a boolean, such as "true" or 1, is dropped without rejecting the reading.
  const Case cases[] = {
      {R"({"datetime":"Sat, 01 Jun 2024 12:00:00 +0000","dst":false})",
       CameraClockReading{"Sat, 01 Jun 2024 12:00:00 +0000", false}},
      {R"( {"datetime":"  x  ","dst":true} )", CameraClockReading{"x", true}},
      {R"({"datetime":"x","dst":"true"})", CameraClockReading{"x", std::nullopt}},
      {R"({"datetime":"x","dst":1})", CameraClockReading{"x", std::nullopt}},
      {R"({"datetime":"x"})", CameraClockReading{"x", std::nullopt}},
      {R"({"datetime":"   ","dst":false})", std::nullopt},
      {R"({"datetime":5})", std::nullopt},
      {R"({"dst":false})", std::nullopt},
      {R"(["x"])", std::nullopt},
      {R"("x")", std::nullopt},
      {"not json", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_camera_clock(c.body), c.reading) << c.body;
}

TEST(DiagnosticEvents, NewestJobsFirstAndEachListFromItsEnd) {
  Guarded<JobTable> jobs;
  std::vector<FileResult> newest, older;
  // The index is part of the path, so the first and last paths collected show exactly where the
  // cut falls.
  for (int i = 0; i < 600; ++i) newest.push_back(result("/n" + std::to_string(i), static_cast<std::uint64_t>(i)));
  for (int i = 0; i < 10; ++i) older.push_back(result("/o" + std::to_string(i), 1000));
  add_job(jobs, "job-1700000000001-1", newest);
  add_job(jobs, "job-1700000000000-0", older);

  auto collected = collect_report_results(jobs);
  // The default limit is 500. Reading the newest list from its end gives /n599 down to /n100,
  // which uses up the limit before the older job is reached.
  ASSERT_EQ(collected.size(), 500u);
  EXPECT_EQ(collected.front().path, "/n599");
  EXPECT_EQ(collected.back().path, "/n100");
  EXPECT_EQ(trace_events(collected, true).size(), 500u);

  // Byte order of the ids: counter 9 sorts after counter 10 of the same millisecond;
  // a job whose latest round ended through its guard has an empty list.
  Guarded<JobTable> same_ms;
  add_job(same_ms, "job-1700000000000-10", {result("/ten", 1)});
  add_job(same_ms, "job-1700000000000-9", {result("/nine-a", 1), result("/nine-b", 1)});
  add_job(same_ms, "job-1700000000000-8", {});
  // The ids compare as text, so "-9" comes before "-8" and "-10" when going downwards. The empty
  // job between them adds nothing, and the paths are nine-b, nine-a, ten.
  std::vector<std::string> paths;
  for (const auto& r : collect_report_results(same_ms)) paths.push_back(r.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"/nine-b", "/nine-a", "/ten"}));
  EXPECT_EQ(collect_report_results(same_ms, 2).size(), 2u);

  // A table whose only job has no results gives an empty list, the same as having nothing to
  // report.
  Guarded<JobTable> none;
  add_job(none, "job-1-0", {});
  EXPECT_TRUE(collect_report_results(none).empty());
}

TEST(DiagnosticEvents, ResultsBecomeTransferEndsWithFailuresAfterThem) {
  using K = TraceEvent::Kind;
  auto other = FileResult::failed("/c.JPG", FailureReason::Other, 0, std::string(kRoundEndedEarly));
  // A failed or skipped file gives a transfer end followed by a failure, a cancelled one just the
  // transfer end. The four results here make 2 + 2 + 1 + 2 = 7 events.
  auto events = trace_events({FileResult::failed("/a.JPG", FailureReason::ConnectionLost), FileResult::skipped("/b.JPG"),
                              FileResult::cancelled("/d.JPG", 3), other},
                             false);
  ASSERT_EQ(events.size(), 7u);
  const K kinds[] = {K::TransferEnd, K::Failure, K::TransferEnd, K::Failure, K::TransferEnd, K::TransferEnd, K::Failure};
  for (std::size_t i = 0; i < events.size(); ++i) EXPECT_EQ(events[i].kind, kinds[i]) << i;
  EXPECT_EQ(events[1].reason, FailureReason::ConnectionLost);
  EXPECT_EQ(events[3].reason, FailureReason::ConflictSkipped);
  EXPECT_EQ(events[4].outcome, FileOutcome::Cancelled);
  EXPECT_EQ(events[4].bytes_written, 3u);
  EXPECT_EQ(events[6].reason, FailureReason::Other);

  // The text of Other never reaches the document.
  auto r = fixed_report();
  r.events = events;
  const auto text = serialize_diagnostic_report(r);
  // Neither the free text of a failure nor a camera path may appear in the report. Searching for
  // ".JPG" covers all four paths at once.
  EXPECT_EQ(text.find(kRoundEndedEarly), std::string::npos);
  EXPECT_EQ(text.find(".JPG"), std::string::npos);

  for (bool found : {false, true}) {
    auto only = trace_events({}, found);
    ASSERT_EQ(only.size(), 1u);
    EXPECT_EQ(only[0].kind, K::Discovery);
    EXPECT_EQ(only[0].camera_found, found);
  }
}

TEST(DiagnosticSave, CallerPathsMustNameAFileInAnExistingFolder) {
  TempDir dir;
  fs::create_directories(dir.path() / "sub");
  const std::string folder = dir.path().string();
  // The NUL is added through the count constructor, because a literal converted from a char
  // pointer would end at it and the case would test a plain name.
  const std::string bad_paths[] = {
      "report.json",                               // relative
      "",                                          // empty
      folder + "/missing/report.json",             // folder does not exist
      folder + "/sub",                             // an existing folder
      folder + "/sub/",                            // no file name
      folder + "/sub/..",                          // no file name
      folder + "/r.json" + std::string(1, '\0') + "x",  // a NUL byte
  };
  for (const auto& p : bad_paths) {
    auto r = save_report_file("{}\n", p);
    EXPECT_FALSE(r) << p;
    if (!r) {
      EXPECT_FALSE(r.error().empty());
    }
  }
  // A refused save must leave nothing behind: only the folder made by the test is there, and it is
  // still empty.
  EXPECT_EQ(dir.names(), std::vector<std::string>{"sub"});
  EXPECT_TRUE(fs::is_empty(dir.path() / "sub"));

  const auto target = dir.path() / "sub" / "r.json";
  {
    // The unnamed stream closes at the end of the statement, so the old text is on disk before the
    // save. Its 21 bytes outnumber the 8 new ones, so a tail left over from the old file would
    // show in the comparison.
    std::ofstream(target) << "an older, longer file";
  }
  auto written = save_report_file("{\"a\":1}\n", target.string());
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(*written, target.string());
  EXPECT_EQ(read_file(target), "{\"a\":1}\n");
  EXPECT_EQ(fs::directory_iterator(dir.path() / "sub")->path().filename(), "r.json");  // no temporary left
}

TEST(DiagnosticSave, WithoutPathIntoTheSaveFolder) {
  TempDir home;
  // The locals are destroyed in reverse order, so the variables are restored before the temporary
  // home folder goes away.
  EnvVar profile("USERPROFILE", nullptr);
  EnvVar env_home("HOME", home.path().c_str());

  // Without a Downloads folder the report goes straight into the home folder.
  auto in_home = save_report_file("x\n", std::nullopt);
  ASSERT_TRUE(in_home) << in_home.error();
  const fs::path p(*in_home);
  EXPECT_EQ(p.parent_path(), home.path());
  const std::string name = p.filename().string();
  EXPECT_EQ(name.rfind("kova-export-诊断-", 0), 0u) << name;
  // The real time is unknown here, so just the fixed parts of the name are checked: its start, its
  // last six characters and the absence of colons.
  EXPECT_EQ(name.substr(name.size() - 6), "Z.json");
  EXPECT_EQ(name.find(':'), std::string::npos);

  // Once Downloads exists it is preferred to the home folder.
  fs::create_directories(home.path() / "Downloads");
  auto in_downloads = save_report_file("x\n", std::nullopt);
  ASSERT_TRUE(in_downloads);
  EXPECT_EQ(fs::path(*in_downloads).parent_path(), home.path() / "Downloads");
  EXPECT_EQ(read_file(*in_downloads), "x\n");

  // An empty USERPROFILE ends the search with an error although HOME still names a writable
  // folder, so it is not treated like an unset one. The message says that no writable place to
  // save was found.
  EnvVar empty_profile("USERPROFILE", "");
  auto none = save_report_file("x\n", std::nullopt);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "找不到可写的保存位置");
}
