// A process whose standard error is a terminal when logging starts: the same
// coloured bytes go to the log file. It registers no sink for the setup hook.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include "kova_log/log_sink.hpp"
#include "kova_log/logging.hpp"
#include "logging_support.hpp"

namespace kova::log {
namespace {

TEST(LogOnATerminal, FileGetsColourEscapes) {
  testing::TempDir dir;
  int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  int saved = ::dup(2);
  ::dup2(terminal, 2);
  ::setenv("KOVA_LOG", "info", 1);
  auto sink = std::make_shared<LogSink>(-1);
  init(sink);
  ::dup2(saved, 2);
  ::close(saved);
  ::close(terminal);
  ::close(master);

  auto f = LogFile::open(dir / "kova.log");
  ASSERT_TRUE(f);
  sink->attach(std::move(*f));
  KOVA_INFO(kApp, "彩色", {"n", 1});
  // Without a registered sink the setup hook attaches nothing and says so.
  setup_log_file(dir.path() / "logs");
  std::string text = testing::slurp(dir / "kova.log");
  EXPECT_NE(text.find("\x1b[32m INFO\x1b[0m"), std::string::npos) << text;
  EXPECT_NE(text.find("\x1b[3mn\x1b[0m=1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("日志落盘没打开"), std::string::npos) << text;
  EXPECT_FALSE(std::filesystem::exists(dir / "logs" / "kova.log"));
}

}  // namespace
}  // namespace kova::log
