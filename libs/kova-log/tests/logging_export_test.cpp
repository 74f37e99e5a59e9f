/*
 * Checks log export from end to end: joining the rotated and the current log, choosing a save
 * folder, writing the file, and the timestamp and JSON forms that go with it. Each case builds its
 * input in a fresh temporary folder, calls the library, then compares either the value or the
 * exact error text, and often the disk as well. Environment variables are process-wide state, so
 * the folder tests change them through a scope guard that puts them back.
 */
#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>
#include <cstdlib>
#include <optional>

#include "kova_log/log_export.hpp"
#include "logging_support.hpp"

namespace kova::log {
namespace {

using testing::slurp;
using testing::spit;
namespace fs = std::filesystem;

// Sets (or, with nullopt, removes) an environment variable for one test.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    // The old value is copied before the variable changes, because setenv or unsetenv may
    // invalidate the pointer getenv returned. A variable that was set but empty is stored as an
    // empty string, so it is not confused with an unset one.
    if (const char* old = std::getenv(name)) old_ = old;
    value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
  }
  ~ScopedEnv() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }

 private:
  // Only the pointer is kept, so the name must outlive the guard; the callers pass string
  // literals.
  const char* name_;
  std::optional<std::string> old_;
};

// Counts direct children only, without descending; the {} becomes the end iterator.
std::size_t entries(const fs::path& dir) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), {}));
}

TEST(LogExport, JoinsTheOlderAndTheCurrentFile) {
  // The separator appears when the older log has text and the current file exists, even if that
  // one is empty. It is added without a newline of its own, so "old" runs straight into it.
  const struct {
    std::optional<std::string> older, current;
    std::optional<std::string> expected;  // nullopt: nothing to export
  } cases[] = {
      {std::nullopt, "now\n", "now\n"},
      {"old\n", "now\n", "old\n===== 以上是较早的一份日志 =====\nnow\n"},
      {"old", "now\n", "old===== 以上是较早的一份日志 =====\nnow\n"},
      {"old\n", "", "old\n===== 以上是较早的一份日志 =====\n"},
      {"old\n", std::nullopt, "old\n"},
      {"", "now\n", "now\n"},
      {std::nullopt, std::nullopt, std::nullopt},
      {"", "", std::nullopt},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    // nullopt leaves the file absent, while "" creates an empty one; the table expects different
    // results for the two.
    if (c.older) spit(dir / "kova.log.1", *c.older);
    if (c.current) spit(dir / "kova.log", *c.current);
    auto content = log_export_content(dir.path());
    if (c.expected) {
      ASSERT_TRUE(content) << content.error();
      EXPECT_EQ(*content, *c.expected);
    } else {
      ASSERT_FALSE(content);
      EXPECT_EQ(content.error(), kNothingToExport);
    }
  }
}

TEST(LogExport, AnUnreadableFileFailsWithTheSystemText) {
  testing::TempDir dir;
  spit(dir / "kova.log", "now\n");
  // A folder under the older log's name makes reading fail, and the readable current log does not
  // rescue the export.
  fs::create_directory(dir / "kova.log.1");
  auto content = log_export_content(dir.path());
  ASSERT_FALSE(content);
  EXPECT_EQ(content.error(), "Is a directory");
}

TEST(LogExport, SavesToTheCallersPathOrTheSaveFolder) {
  testing::TempDir logs, home;
  spit(logs / "kova.log", "now\n");
  // USERPROFILE takes precedence over HOME, so it must be absent for the temporary home to be
  // used.
  ScopedEnv profile("USERPROFILE", std::nullopt);
  ScopedEnv h("HOME", home.path().string());

  auto named = save_log_export(logs.path(), (home / "mine.log").string());
  ASSERT_TRUE(named) << named.error();
  EXPECT_EQ(*named, (home / "mine.log").string());
  EXPECT_EQ(slurp(home / "mine.log"), "now\n");
  // The NUL is added as a counted string, since a literal would end at it.
  auto nul = save_log_export(logs.path(), (home / "other.log").string() + std::string(1, '\0') + "x");
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error(), kPathWithNul);
  EXPECT_FALSE(fs::exists(home / "other.log"));

  fs::create_directory(home / "Downloads");
  auto saved = save_log_export(logs.path(), std::nullopt);
  ASSERT_TRUE(saved) << saved.error();
  fs::path p(*saved);
  EXPECT_EQ(p.parent_path(), home / "Downloads");
  const std::string name = p.filename().string();
  const std::string head = "kova-export-日志-";
  // Sizes are in bytes: the head is 19 in UTF-8, the timestamp 20 and ".log" 4, giving 43.
  ASSERT_EQ(name.size(), head.size() + 20 + 4) << name;
  EXPECT_EQ(name.substr(0, head.size()), head);
  EXPECT_EQ(name.substr(name.size() - 4), ".log");
  EXPECT_EQ(name.find(':'), std::string::npos);
  EXPECT_EQ(slurp(p), "now\n");

  // Nothing to export, and nowhere to save: nothing is written.
  testing::TempDir empty_logs;
  auto nothing = save_log_export(empty_logs.path(), (home / "empty.log").string());
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error(), kNothingToExport);
  EXPECT_FALSE(fs::exists(home / "empty.log"));
  // Declared after h, so it is destroyed first: HOME returns to the temporary home, then to its
  // original value.
  ScopedEnv no_home("HOME", std::nullopt);
  auto nowhere = save_log_export(logs.path(), std::nullopt);
  ASSERT_FALSE(nowhere);
  EXPECT_EQ(nowhere.error(), kNoSaveFolder);
}

TEST(SaveFolder, HomeVariablesAndDownloads) {
  testing::TempDir a, b;
  fs::create_directory(a / "Downloads");
  spit(b / "Downloads", "a file, not a folder");
  // A USERPROFILE that is set but empty yields no folder and does not fall back to HOME. A
  // Downloads that is not a directory yields the home folder itself.
  const struct {
    std::optional<std::string> profile, home;
    std::optional<fs::path> expected;
  } cases[] = {
      {a.path().string(), b.path().string(), a / "Downloads"},
      {b.path().string(), a.path().string(), b.path()},
      {std::nullopt, a.path().string(), a / "Downloads"},
      {std::nullopt, b.path().string(), b.path()},
      {std::nullopt, "/no/such/home", fs::path("/no/such/home")},  // the home folder is not checked
      {"", a.path().string(), std::nullopt},
      {std::nullopt, "", std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    ScopedEnv profile("USERPROFILE", c.profile);
    ScopedEnv home("HOME", c.home);
    EXPECT_EQ(save_folder(), c.expected) << c.profile.value_or("-") << " " << c.home.value_or("-");
  }
}

TEST(WriteExportFile, RefusesPathsThatDoNotNameAFileInAnExistingFolder) {
  testing::TempDir dir;
  fs::create_directory(dir / "sub");
  spit(dir / "plain", "x");
  const std::pair<std::string, const char*> cases[] = {
      {"relative.log", "保存路径必须是绝对路径"},
      {(dir / "missing" / "a.log").string(), "No such file or directory"},
      {(dir / "plain" / "a.log").string(), "Not a directory"},
      {(dir / "sub").string(), "Is a directory"},
      {(dir / "sub").string() + "/", "保存路径没有文件名"},
      {(dir / "sub" / "..").string(), "保存路径没有文件名"},
      // The system would read only up to the NUL and write sub/a.log instead.
      {(dir / "sub" / "a.log").string() + std::string(1, '\0') + "/evil", "保存路径里不能有空字符"},
      {(dir / "sub").string() + std::string(1, '\0') + "x.log", "保存路径里不能有空字符"},
  };
  for (const auto& [path, error] : cases) {
    auto r = write_export_file(path, "data");
    ASSERT_FALSE(r) << path;
    EXPECT_EQ(r.error(), error) << path;
  }
  // Only sub and plain remain, so no refused write left a file behind.
  EXPECT_EQ(entries(dir.path()), 2u);
  EXPECT_EQ(entries(dir / "sub"), 0u);
}

TEST(WriteExportFile, ReplacesAnExistingFileWhole) {
  testing::TempDir dir;
  // The old content is far longer than the 10 new bytes, so overwriting without truncation would
  // leave a tail of 'o'.
  spit(dir / "report.json", std::string(10000, 'o'));
  auto r = write_export_file(dir / "report.json", "{\"new\":1}\n");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, (dir / "report.json").string());
  EXPECT_EQ(slurp(dir / "report.json"), "{\"new\":1}\n");
  EXPECT_EQ(entries(dir.path()), 1u);  // no temporary file left behind
}

TEST(Timestamps, Forms) {
  // 1709251199 is the last second of a leap day; one more would give 1 March.
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {1709251199, "2024-02-29T23:59:59Z"},
      {1735787045, "2025-01-02T03:04:05Z"},
      {-86400, "1970-01-01T00:00:00Z"},  // a clock before 1970 counts as 0
  };
  for (auto [secs, expected] : cases) EXPECT_EQ(utc_timestamp_at(secs), expected);
  EXPECT_EQ(file_name_timestamp("2025-01-02T03:04:05Z"), "2025-01-02T03-04-05Z");
  // The current time varies, so only the fixed length is checked.
  EXPECT_EQ(utc_timestamp().size(), 20u);
}

TEST(SavedPath, ReplyJson) {
  EXPECT_EQ(boost::json::serialize(saved_path_json("/home/a/Downloads/kova-export-日志-x.log")),
            "{\"path\":\"/home/a/Downloads/kova-export-日志-x.log\"}");
  // Quotes and backslashes in a path each gain a backslash.
  EXPECT_EQ(boost::json::serialize(saved_path_json("/a \"b\"\\c")), "{\"path\":\"/a \\\"b\\\"\\\\c\"}");
}

}  // namespace
}  // namespace kova::log
