// The installed pipeline of one process: KOVA_LOG, the sink, the setup hook
// and the ring, seen from the emitting code.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "kova_log/log_format.hpp"
#include "kova_log/log_sink.hpp"
#include "kova_log/logging.hpp"
#include "logging_support.hpp"

namespace kova::log {
namespace {

using testing::slurp;

// The pipeline is installed once per process; every test here shares it.
struct Installed {
  testing::TempDir dir;
  std::shared_ptr<LogSink> sink;
  std::string note;  // what set-up printed on standard error

  Installed() {
    ::setenv("KOVA_LOG", "kova_ccapi=debug,kova_app_lib=info,warn,nonsense=loud", 1);
    int err = ::open((dir / "stderr").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    sink = std::make_shared<LogSink>(err);
    register_sink(sink);
    // Standard error is a plain file while set-up looks at it: no colour.
    int saved = ::dup(2);
    int note_fd = ::open((dir / "note").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(note_fd, 2);
    init(sink);
    ::dup2(saved, 2);
    ::close(saved);
    ::close(note_fd);
    note = slurp(dir / "note");
  }
  std::string standard_error() const { return slurp(dir / "stderr"); }
};

Installed& installed() {
  static Installed p;
  return p;
}

std::string last_recent() {
  auto texts = recent_events().snapshot();
  return texts.empty() ? std::string() : texts.back();
}

bool contains(const std::string& hay, std::string_view needle) { return hay.find(needle) != std::string::npos; }

TEST(LogPipeline, FilterComesFromKovaLog) {
  installed();
  const struct {
    Level level;
    std::string_view target;
    bool passes;
  } cases[] = {
      {Level::Debug, kHttp, true},          {Level::Trace, kHttp, false},
      {Level::Info, kCommands, true},       {Level::Debug, kCommands, false},
      {Level::Info, kPanic, false},         {Level::Warn, "other_lib::proto", true},
      {Level::Info, "other_lib::proto", false},
  };
  for (const auto& c : cases) EXPECT_EQ(enabled(c.level, c.target), c.passes) << c.target;
  EXPECT_EQ(installed().note, "KOVA_LOG：跳过无法解析的过滤指令 \"nonsense=loud\"\n");
}

TEST(LogPipeline, ASecondInitChangesNothing) {
  auto& p = installed();
  testing::TempDir other_dir;
  int other_err = ::open((other_dir / "stderr").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ::setenv("KOVA_LOG", "trace", 1);
  init(std::make_shared<LogSink>(other_err));
  EXPECT_FALSE(enabled(Level::Trace, kCommands));
  KOVA_WARN(kCommands, "第二次安装之后");
  ::close(other_err);
  EXPECT_EQ(slurp(other_dir / "stderr"), "");
  EXPECT_TRUE(contains(p.standard_error(), "WARN kova_app_lib::commands: 第二次安装之后\n"));
}

TEST(LogPipeline, LifeOfARun) {
  auto& p = installed();
  const std::string camera_path = "/ccapi/ver110/contents/sd/100CANON/IMG_0001.JPG";

  // Before the setup hook: standard error (redacted) and the ring (as it was said).
  KOVA_INFO(kApp, "启动前", {"path", camera_path});
  EXPECT_TRUE(contains(p.standard_error(), " INFO kova_app_lib: 启动前 path=<redacted:51352d29>\"\n"));
  EXPECT_FALSE(contains(p.standard_error(), "IMG_0001"));
  EXPECT_EQ(last_recent(), "INFO kova_app_lib 启动前 path=" + camera_path);

  // The setup hook creates the folder with its parents and starts the file
  // with the start line.
  auto logs = p.dir / "state" / "com.tebrin.kovaexport" / "logs";
  setup_log_file(logs);
  ASSERT_TRUE(p.sink->has_file());
  std::string file = slurp(logs / "kova.log");
  const std::string start = "  INFO kova_app_lib: 应用启动 version=\"0.1.0\" os=\"linux\" os_version=\"" + os_release() + "\"\n";
  ASSERT_EQ(file.size(), 27 + start.size()) << file;
  EXPECT_EQ(file.substr(27), start);
  EXPECT_EQ(last_recent(), "INFO kova_app_lib 应用启动 version=0.1.0 os=linux os_version=" + os_release());

  // DEBUG is written but stays out of the ring; filtered events go nowhere.
  KOVA_DEBUG(kHttp, "长轮询结束", {"elapsed_ms", 5});
  KOVA_INFO(kPanic, "不该出现");
  file = slurp(logs / "kova.log");
  EXPECT_TRUE(contains(file, "DEBUG kova_ccapi::http: 长轮询结束 elapsed_ms=5\n"));
  EXPECT_FALSE(contains(file, "不该出现"));
  EXPECT_FALSE(contains(file, "\x1b["));
  EXPECT_TRUE(contains(last_recent(), "应用启动"));

  // A failed setup leaves the file attached and says why.
  setup_log_file(kova::Result<std::filesystem::path, std::string>(kova::fail(std::string("没有目录"))));
  EXPECT_TRUE(contains(slurp(logs / "kova.log"), " WARN kova_app_lib: 拿不到日志目录，这一次不落盘 error=没有目录\n"));

  // A second attach replaces the first file.
  auto again = p.dir / "again";
  setup_log_file(again);
  KOVA_WARN(kCommands, "换了文件");
  EXPECT_FALSE(contains(slurp(logs / "kova.log"), "换了文件"));
  EXPECT_TRUE(contains(slurp(again / "kova.log"), "换了文件"));

  // A folder that cannot be created: warned on standard error, the file stays.
  testing::spit(p.dir / "blocker", "x");
  setup_log_file(p.dir / "blocker" / "logs");
  EXPECT_TRUE(contains(p.standard_error(), " WARN kova_app_lib: 日志落盘没打开 path="));
  KOVA_WARN(kCommands, "还在原来的文件");
  EXPECT_TRUE(contains(slurp(again / "kova.log"), "还在原来的文件"));
}

TEST(LogPipeline, RingKeepsTheLastEightOldestFirst) {
  installed();
  for (int i = 1; i <= 9; ++i) KOVA_INFO(kApp, "事件", {"n", i});
  auto texts = recent_events().snapshot();
  ASSERT_EQ(texts.size(), RecentEvents::kCapacity);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(texts[i], "INFO kova_app_lib 事件 n=" + std::to_string(i + 2));
}

}  // namespace
}  // namespace kova::log
