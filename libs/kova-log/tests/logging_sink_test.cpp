/*
 * Exercises the log file's life under a sink: opening, size-limited rotation to kova.log.1,
 * replacement, and writing when a descriptor or a rename fails. Most tests prefill kova.log with
 * 'o' bytes and set a small limit, so the byte at which a rotation falls can be worked out
 * exactly. A sink built on -1 leaves standard error out of the picture. Tests that install the
 * pipeline or lower process limits do so in a child, since both would outlast the test. The last
 * test covers the choice of log folder from the environment.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>

#include "kova_log/log_sink.hpp"
#include "kova_log/logging.hpp"
#include "logging_support.hpp"

namespace kova::log {
namespace {

using testing::slurp;
using testing::spit;

class LogSinkTest : public ::testing::Test {
 protected:
  std::filesystem::path log() const { return dir_ / "kova.log"; }
  std::filesystem::path older() const { return dir_ / "kova.log.1"; }

  // Attaches kova.log (with `existing` bytes already in it) under `limit`.
  void attach(LogSink& sink, std::size_t existing, std::uint64_t limit) {
    if (existing) spit(log(), std::string(existing, 'o'));
    auto f = LogFile::open(log(), limit);
    // A failed ASSERT returns from this helper but not from the test that called it, which then
    // goes on with no file attached.
    ASSERT_TRUE(f) << f.error();
    // Bytes from an earlier run count towards the limit, so a reopened file does not get a fresh
    // allowance.
    EXPECT_EQ(f->written(), existing);
    sink.attach(std::move(*f));
  }

  testing::TempDir dir_;
};

// A line of `size` bytes in all, its newline included.
std::string line_of(std::size_t size, char c = 'x') { return std::string(size - 1, c) + "\n"; }

// The 59 bytes of text alone bring the file to 2,097,159, past 2,097,152, so the rotation comes
// before the text and the line stays in one piece.
TEST_F(LogSinkTest, RotatesBeforeAWriteThatPassesTwoMebibytes) {
  LogSink sink(-1);
  attach(sink, 2'097'100, kLogFileLimit);
  sink.write_line(line_of(60));
  EXPECT_EQ(std::filesystem::file_size(older()), 2'097'100u);
  EXPECT_EQ(slurp(log()), line_of(60));
}

TEST_F(LogSinkTest, ALineThatEndsExactlyAtTheLimitRotatesOnItsNewline) {
  LogSink sink(-1);
  attach(sink, 40, 100);
  // Text and newline are measured separately: 40 + 60 = 100 does not pass the limit, but the
  // newline would make 101 and so opens the new file.
  sink.write_line(std::string(60, 'x') + "\n");
  EXPECT_EQ(slurp(older()), std::string(40, 'o') + std::string(60, 'x'));
  EXPECT_EQ(slurp(log()), "\n");
}

// Rotating an empty file would gain no room, so the limit gives way for its first write; the next
// byte, the 301st, rotates.
TEST_F(LogSinkTest, AnOversizedWriteIntoAnEmptyFileIsWrittenWhole) {
  LogSink sink(-1);
  attach(sink, 0, 100);
  sink.write(std::string(300, 'x'));
  EXPECT_EQ(std::filesystem::file_size(log()), 300u);
  EXPECT_FALSE(std::filesystem::exists(older()));
  sink.write("y");
  EXPECT_EQ(std::filesystem::file_size(older()), 300u);
  EXPECT_EQ(slurp(log()), "y");
}

TEST_F(LogSinkTest, KeepsTwoFiles) {
  LogSink sink(-1);
  attach(sink, 0, 20);
  // With 15 bytes in the file, another line passes 20, so each line after the first rotates. Each
  // rename replaces the older file, which is how 'a' and 'b' are lost.
  for (char c : std::string("abcd")) sink.write_line(line_of(15, c));
  EXPECT_EQ(slurp(older()), line_of(15, 'c'));
  EXPECT_EQ(slurp(log()), line_of(15, 'd'));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()), {}), 2);
}

// From 90 bytes, even the first line's 19 bytes of text pass the limit of 100, so the blocked
// rename is met at once.
TEST_F(LogSinkTest, AFailedRenameKeepsAppendingToTheCurrentFileWarnsOnceAndTriesAgain) {
  // A non-empty folder in the way of kova.log.1 makes the rename fail, as an
  // append-only kova.log does.
  EXPECT_EXIT(
      {
        ::setenv("KOVA_LOG", "info", 1);
        auto sink = std::make_shared<LogSink>(-1);
        init(sink);
        attach(*sink, 90, 100);
        std::filesystem::create_directories(older() / "blocker");
        for (char c : std::string("abcde")) sink->write_line(line_of(20, c));
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  const std::string text = slurp(log());
  // Every line keeps its text, in order, after what the file held.
  EXPECT_EQ(text.rfind(std::string(90, 'o') + line_of(20, 'a'), 0), 0u) << text;
  std::size_t at = 0;
  // Each search starts at the previous hit, which checks the order while letting the warning stand
  // between the lines.
  for (char c : std::string("abcde")) {
    at = text.find(line_of(20, c), at);
    EXPECT_NE(at, std::string::npos) << c;
  }
  auto first = text.find("日志文件轮换失败");
  ASSERT_NE(first, std::string::npos) << text;
  EXPECT_EQ(text.find("日志文件轮换失败", first + 1), std::string::npos) << text;

  // Once the way is clear the next write rotates.
  std::filesystem::remove_all(older());
  LogSink sink(-1);
  auto f = LogFile::open(log(), 100);
  ASSERT_TRUE(f);
  sink.attach(std::move(*f));
  sink.write_line(line_of(20, 'z'));
  // The whole text moves, warning included: the reopened file is already over 100 bytes, so 'z'
  // rotates before it is written.
  EXPECT_EQ(slurp(older()), text);
  EXPECT_EQ(slurp(log()), line_of(20, 'z'));
}

// The probe finds the lowest free descriptor number, and making it the soft limit blocks further
// opens while those already open keep working. With 40 bytes held and a limit of 50, the first
// line already needs a rotation.
TEST_F(LogSinkTest, WhenNoNewFileCanBeOpenedTheCurrentOneStaysAndWarnsOnce) {
  EXPECT_EXIT(
      {
        ::setenv("KOVA_LOG", "info", 1);
        auto sink = std::make_shared<LogSink>(-1);
        init(sink);
        attach(*sink, 40, 50);
        // No descriptor is left for the new kova.log.
        int probe = ::open("/dev/null", O_RDONLY);
        ::close(probe);
        rlimit lim{};
        ::getrlimit(RLIMIT_NOFILE, &lim);
        lim.rlim_cur = static_cast<rlim_t>(probe);
        ::setrlimit(RLIMIT_NOFILE, &lim);
        sink->write_line(line_of(20, 'a'));
        sink->write_line(line_of(20, 'b'));
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_FALSE(std::filesystem::exists(older()));
  std::string text = slurp(log());
  EXPECT_EQ(text.rfind(std::string(40, 'o') + line_of(20, 'a'), 0), 0u) << text;
  EXPECT_NE(text.find(line_of(20, 'b')), std::string::npos);
  auto first = text.find("日志文件轮换失败");
  ASSERT_NE(first, std::string::npos) << text;
  EXPECT_EQ(text.find("日志文件轮换失败", first + 1), std::string::npos) << text;
}

TEST_F(LogSinkTest, ASecondAttachReplacesAndClosesTheFirst) {
  LogSink sink(-1);
  auto first = LogFile::open(dir_ / "one.log");
  ASSERT_TRUE(first);
  int first_fd = first->descriptor();
  sink.attach(std::move(*first));
  sink.write_line("1\n");
  auto second = LogFile::open(dir_ / "two.log");
  ASSERT_TRUE(second);
  sink.attach(std::move(*second));
  // This has to come before anything else opens a file, which could be given the same number and
  // hide the close.
  EXPECT_EQ(::fcntl(first_fd, F_GETFD), -1);
  sink.write_line("2\n");
  EXPECT_EQ(slurp(dir_ / "one.log"), "1\n");
  EXPECT_EQ(slurp(dir_ / "two.log"), "2\n");
}

TEST_F(LogSinkTest, LinesReachTheFileWhenStandardErrorIsClosed) {
  const int closed = 1000;
  ASSERT_EQ(::fcntl(closed, F_GETFD), -1);
  LogSink sink(closed);
  attach(sink, 0, kLogFileLimit);
  sink.write_line("still here\n");
  EXPECT_EQ(slurp(log()), "still here\n");
}

TEST_F(LogSinkTest, WithoutAFileOnlyStandardErrorIsWritten) {
  int err = ::open((dir_ / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  LogSink sink(err);
  EXPECT_FALSE(sink.has_file());
  sink.write_line("before\n");
  attach(sink, 0, kLogFileLimit);
  sink.write_line("after\n");
  ::close(err);
  // Attaching replays nothing: "before" stays on standard error alone.
  EXPECT_EQ(slurp(dir_ / "stderr"), "before\nafter\n");
  EXPECT_EQ(slurp(log()), "after\n");
}

TEST_F(LogSinkTest, OpeningInAMissingFolderFailsWithTheSystemText) {
  auto f = LogFile::open(dir_ / "missing" / "kova.log");
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error(), "No such file or directory");
}

// An empty or relative XDG_STATE_HOME counts as unset and falls back to .local/state under HOME;
// without a usable HOME there is an error and no folder.
TEST(AppLogDir, FollowsXdgStateHome) {
  // Copied into a string because the setenv calls below may invalidate the pointer that getenv
  // returned.
  const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
  const struct {
    const char* xdg;
    const char* home;
    const char* expected;  // nullptr: no directory
  } cases[] = {
      {"/state", "/home/a", "/state/com.tebrin.kovaexport/logs"},
      {nullptr, "/home/a", "/home/a/.local/state/com.tebrin.kovaexport/logs"},
      {"", "/home/a", "/home/a/.local/state/com.tebrin.kovaexport/logs"},
      {"relative", "/home/a", "/home/a/.local/state/com.tebrin.kovaexport/logs"},
      {nullptr, nullptr, nullptr},
      {nullptr, "", nullptr},
  };
  for (const auto& c : cases) {
    auto set = [](const char* name, const char* v) { v ? ::setenv(name, v, 1) : ::unsetenv(name); };
    set("XDG_STATE_HOME", c.xdg);
    set("HOME", c.home);
    auto dir = app_log_dir();
    if (c.expected) {
      ASSERT_TRUE(dir) << dir.error();
      EXPECT_EQ(dir->string(), c.expected);
    } else {
      EXPECT_FALSE(dir);
    }
  }
  ::unsetenv("XDG_STATE_HOME");
  ::setenv("HOME", home.c_str(), 1);
}

}  // namespace
}  // namespace kova::log
