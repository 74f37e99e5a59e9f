// Commands that save files for the user, and the platform capability replies.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include <boost/json.hpp>

#include "assets.hpp"
#include "host.hpp"

namespace json = boost::json;
namespace fs = std::filesystem;
using namespace kova::app;

namespace {

// An app handle whose exit and emit do nothing, so the tests judge by replies and files alone.
// log_dir gives dir, which SetUp points at a folder it does not create.
class TestApp : public AppHandle {
 public:
  fs::path dir;
  void exit(int) override {}
  void emit(std::string_view, json::value) override {}
  fs::path log_dir() const override { return dir; }
};

struct Result {
  Reply reply;
};

// Makes invoke blocking. The wait checks got under m, so a reply that comes before the wait begins
// is not lost. The callback holds the locals by reference, so this must not return before the
// reply; there is no timeout, and a command that never replies hangs the test.
Reply call(Host& host, const char* name, const char* args) {
  std::mutex m;
  std::condition_variable cv;
  std::optional<Reply> got;
  host.invoke(name, json::parse(args).as_object(), ReplyHandle([&](Reply r) {
                std::lock_guard lock(m);
                got = std::move(r);
                cv.notify_all();
              }));
  std::unique_lock lock(m);
  cv.wait(lock, [&] { return got.has_value(); });
  return std::move(*got);
}

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running side by side apart; the removal clears what an
    // earlier run with the same id left.
    root = fs::temp_directory_path() / ("kova-files-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "home");
    old_home = getenv("HOME") ? getenv("HOME") : "";
    setenv("HOME", (root / "home").c_str(), 1);
    // With this gone too, a test that unsets HOME leaves neither variable naming a home folder.
    unsetenv("USERPROFILE");
    app = std::make_shared<TestApp>();
    app->dir = root / "logs";
  }
  void TearDown() override {
    setenv("HOME", old_home.c_str(), 1);
    fs::remove_all(root);
  }
  fs::path root;
  std::string old_home;
  std::shared_ptr<TestApp> app;
};

}  // namespace

TEST_F(FilesTest, TipCodeSaveAndShare) {
  Host host(app, 2);
  // No Downloads folder: the image lands in the home folder itself.
  auto r = call(host, "save_donate_code", R"({"theme":"dark"})");
  ASSERT_EQ(r.kind, Reply::Kind::Json) << r.text;
  EXPECT_EQ(r.json.at("cancelled"), false);
  const fs::path saved(std::string(r.json.at("path").as_string()));
  EXPECT_EQ(saved.parent_path(), root / "home");
  const std::string name = saved.filename().string();
  // rfind from position 0 can match nowhere but at the start, so this is a prefix test.
  EXPECT_EQ(name.rfind("kova-export-赞赏码-暗黑-", 0), 0u) << name;
  EXPECT_EQ(name.substr(name.size() - 5), "Z.jpg");
  // Windows allows no colon in a file name.
  EXPECT_EQ(name.find(':'), std::string::npos);
  EXPECT_EQ(fs::file_size(saved), find_asset("/donate-dark.jpg")->bytes.size());

  // The same Host picks the new folder, so the place is looked up again at the save and not kept
  // from the first one.
  fs::create_directories(root / "home" / "Downloads");
  r = call(host, "save_donate_code", R"({"theme":"light"})");
  ASSERT_EQ(r.kind, Reply::Kind::Json);
  EXPECT_EQ(fs::path(std::string(r.json.at("path").as_string())).parent_path(), root / "home" / "Downloads");
  EXPECT_NE(std::string(r.json.at("path").as_string()).find("明亮"), std::string::npos);

  unsetenv("HOME");
  r = call(host, "save_donate_code", R"({"theme":"light"})");
  ASSERT_EQ(r.kind, Reply::Kind::Error);
  EXPECT_EQ(r.error, (AppError{AppErrorKind::SaveImageFailed, "找不到可写的保存位置"}));

  // HOME is still unset, yet this is Rejected and not the save error: the theme, matched by case,
  // is checked before a folder is sought.
  EXPECT_EQ(call(host, "save_donate_code", R"({"theme":"Light"})").kind, Reply::Kind::Rejected);
  r = call(host, "share_donate_code", R"({"theme":"light"})");
  EXPECT_EQ(r.error, (AppError{AppErrorKind::ShareFailed, "这个平台上没有分享通道"}));
}

TEST_F(FilesTest, LogExportThroughTheCommand) {
  Host host(app, 2);
  auto r = call(host, "save_log_file", "{}");
  ASSERT_EQ(r.kind, Reply::Kind::Error);
  EXPECT_EQ(r.error, (AppError{AppErrorKind::LogFailed, "还没有日志可导出（这一次运行还没有日志）"}));

  fs::create_directories(app->dir);
  // The temporary stream closes at the end of this statement, so the line is written out before
  // the command reads the file.
  std::ofstream(app->dir / "kova.log") << "line\n";
  const auto target = root / "out.log";
  r = call(host, "save_log_file", (R"({"path":")" + target.string() + R"("})").c_str());
  ASSERT_EQ(r.kind, Reply::Kind::Json);
  EXPECT_EQ(json::serialize(r.json), R"({"path":")" + target.string() + R"("})");
  std::ifstream in(target);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "line\n");

  // A relative path is refused, and an absolute one fails when its folder is missing: the export
  // does not create it.
  for (const char* bad : {R"({"path":"relative.log"})", R"({"path":"/nonexistent-folder-kova/x.log"})"}) {
    r = call(host, "save_log_file", bad);
    EXPECT_EQ(r.kind, Reply::Kind::Error) << bad;
    EXPECT_EQ(r.error.kind, AppErrorKind::LogFailed);
  }
}

TEST_F(FilesTest, PreviewCodecStatusSelfTest) {
  Host host(app, 1);
  const auto first = call(host, "preview_codec_status", "{}");
  EXPECT_EQ(json::serialize(first.json),
            R"({"platform":"linux","canDecodeHeif":true,"heifInstalled":null,"hevcInstalled":null})");
  EXPECT_EQ(json::serialize(call(host, "preview_codec_status", "{}").json), json::serialize(first.json));
  EXPECT_TRUE(fs::is_empty(root / "home"));
}
