// Processes that break an invariant or die of a fatal signal on purpose. Each
// child installs logging itself; the parent reads the log file it left.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "kova_log/log_format.hpp"
#include "kova_log/log_sink.hpp"
#include "kova_log/logging.hpp"
#include "logging_support.hpp"

namespace kova::log {
namespace {

using ::testing::ExitedWithCode;
using ::testing::KilledBySignal;

// With gtest's default fork-style death tests, the folder is made before the child forks, so both
// processes see the same kova.log. The child ends without running the fixture's destructor, which
// leaves the file for the parent to read and delete.
class PanicTest : public ::testing::Test {
 protected:
  // In the child: the pipeline over standard error and kova.log, and the hook.
  void start_logging(const char* filter = "info") {
    ::setenv("KOVA_LOG", filter, 1);
    auto sink = std::make_shared<LogSink>();
    init(sink);
    auto f = LogFile::open(log());
    if (!f) std::abort();
    sink->attach(std::move(*f));
    install_panic_hook();
  }
  std::filesystem::path log() const { return dir_ / "kova.log"; }
  std::string last_line() const {
    std::string text = testing::slurp(log());
    // The final newline is skipped so that the search finds the one before it: for "a\nb\n", end
    // is 3, the search from 2 finds index 1, and "b\n" is returned. A one-line log has no earlier
    // newline and comes back whole.
    auto end = text.size() > 0 ? text.size() - 1 : 0;
    auto start = text.rfind('\n', end > 0 ? end - 1 : 0);
    return text.substr(start == std::string::npos ? 0 : start + 1);
  }

  testing::TempDir dir_;
};

// Nine INFO events go into a ring of eight, so n=1 has dropped out while n=2 to n=8 and the file
// read remain. The check is false because the capacity is 8, and that starts the panic.
TEST_F(PanicTest, ABrokenInvariantLogsTheRecentEventsOldestFirst) {
  EXPECT_EXIT(
      {
        start_logging();
        for (int i = 1; i <= 8; ++i) KOVA_INFO(kApp, "事件", {"n", i});
        KOVA_INFO(kCommands, "读取文件", {"path", "/ccapi/ver110/contents/sd/100CANON/IMG_0001.JPG"});
        KOVA_CHECK(RecentEvents::kCapacity == 0, "相机列表不该为空");
      },
      ExitedWithCode(101), "thread 'main' panicked at logging_panic_test\\.cpp:[0-9]+:[0-9]+:");
  std::string line = last_line();
  const std::string recent =
      "recent=INFO kova_app_lib 事件 n=2 ← INFO kova_app_lib 事件 n=3 ← INFO kova_app_lib 事件 n=4 ← "
      "INFO kova_app_lib 事件 n=5 ← INFO kova_app_lib 事件 n=6 ← INFO kova_app_lib 事件 n=7 ← "
      "INFO kova_app_lib 事件 n=8 ← INFO kova_app_lib::commands 读取文件 path=<redacted:";
  EXPECT_NE(line.find("ERROR kova::panic: panic: 相机列表不该为空 thread=main location=logging_panic_test.cpp:"),
            std::string::npos)
      << line;
  EXPECT_NE(line.find(recent), std::string::npos) << line;
  EXPECT_EQ(testing::slurp(log()).find("IMG_0001"), std::string::npos);
}

TEST_F(PanicTest, LocationNamesTheFileAndLineOfTheCheck) {
  // The check has to stay on the line directly below this one; anything put between them makes the
  // expected number wrong.
  const int line = __LINE__ + 1;
  EXPECT_EXIT({ start_logging(); KOVA_CHECK(false, "x"); }, ExitedWithCode(101), "");
  EXPECT_NE(last_line().find("location=logging_panic_test.cpp:" + std::to_string(line) + ":"), std::string::npos)
      << last_line();
}

TEST_F(PanicTest, APanicBeforeAnyEventHasNoRecentEvents) {
  EXPECT_EXIT({ start_logging(); panic("太早"); }, ExitedWithCode(101), "");
  EXPECT_NE(last_line().find("panic: 太早 thread=main location="), std::string::npos);
  // These ten characters are the whole end of the line: a dash stands for an empty list, and the
  // panic does not list itself.
  EXPECT_EQ(last_line().substr(last_line().size() - 10), " recent=-\n");
}

TEST_F(PanicTest, ThreadsAndPayloads) {
  const struct {
    void (*body)();
    const char* expected;
  } cases[] = {
      // An exception that escapes a thread ends in std::terminate.
      {[] { std::thread([] { throw std::runtime_error("任务里漏出的异常"); }).join(); },
       "panic: 任务里漏出的异常 thread=<未命名线程> location=<未知位置> recent="},
      {[] {
         std::thread([] {
           ::pthread_setname_np(::pthread_self(), "kova-worker");
           KOVA_CHECK(false, "工作线程");
         }).join();
       },
       "panic: 工作线程 thread=kova-worker location=logging_panic_test.cpp:"},
      // A caught exception handed to panic() by the code that caught it.
      {[] {
         try {
           throw 42;
         } catch (...) {
           // The text has to be taken inside the handler, where the exception is still current; an
           // int carries no text and gives the placeholder.
           panic(current_exception_text());
         }
       },
       "panic: <非字符串 payload> thread=main"},
      {[] {
         try {
           throw std::string("窗口回调失败");
         } catch (...) {
           panic(current_exception_text());
         }
       },
       "panic: 窗口回调失败 thread=main"},
      // The exception a finished task hands on.
      {[] { panic(exception_text(std::make_exception_ptr(std::runtime_error("任务失败")))); },
       "panic: 任务失败 thread=main"},
  };
  for (const auto& c : cases) {
    EXPECT_EXIT({ start_logging(); c.body(); }, ExitedWithCode(101), "panicked at");
    // The children of this loop append to one log, so its last line belongs to the child that has
    // just exited.
    EXPECT_NE(last_line().find(c.expected), std::string::npos) << last_line();
  }
}

// Turning the target off silences the logged event, while the message on standard error and exit
// code 101 do not depend on the filter.
TEST_F(PanicTest, AFilteredOutPanicStillPrintsAndExits) {
  EXPECT_EXIT({ start_logging("info,kova::panic=off"); KOVA_INFO(kApp, "之前"); panic("看不见"); },
              ExitedWithCode(101), "thread 'main' panicked at");
  std::string text = testing::slurp(log());
  EXPECT_NE(text.find("之前"), std::string::npos);
  EXPECT_EQ(text.find("看不见"), std::string::npos);
}

// Reading a page mapped with PROT_NONE is certain to fault, and volatile keeps the read from being
// dropped. Death by the signal itself shows that it takes effect again after the report.
TEST_F(PanicTest, FatalSignalsAreReportedAndRaisedAgain) {
  EXPECT_EXIT(
      {
        start_logging();
        KOVA_INFO(kCommands, "读取文件", {"path", "/ccapi/ver110/contents/sd/100CANON/IMG_0001.JPG"});
        void* page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        (void)*static_cast<volatile int*>(page);
      },
      KilledBySignal(SIGSEGV), "ERROR kova::panic: .*SIGSEGV");
  // The first 27 characters are cut off uncompared; the rest must match exactly, so a list of
  // recent events here would fail the test.
  EXPECT_EQ(last_line().substr(27), " ERROR kova::panic: 致命信号 SIGSEGV\n");
  EXPECT_EQ(testing::slurp(log()).find("IMG_0001"), std::string::npos);

  EXPECT_EXIT({ start_logging(); std::abort(); }, KilledBySignal(SIGABRT), "SIGABRT");
  EXPECT_EQ(last_line().substr(27), " ERROR kova::panic: 致命信号 SIGABRT\n");
}

// Exit code 2 means no pipe and 3 a write that did not end in EPIPE; a SIGPIPE left at its default
// would kill the child before either.
TEST_F(PanicTest, BrokenPipesAreErrorsNotDeaths) {
  EXPECT_EXIT(
      {
        install_panic_hook();
        int fds[2];
        if (::pipe(fds) != 0) std::_Exit(2);
        ::close(fds[0]);
        bool epipe = ::write(fds[1], "x", 1) < 0 && errno == EPIPE;
        std::_Exit(epipe ? 0 : 3);
      },
      ExitedWithCode(0), "");
}

// The last separator of either kind decides, so "a/b\c" gives "c", and a path that ends in one
// gives an empty name.
TEST(PanicReport, FileNameOfASourcePath) {
  const std::pair<const char*, const char*> cases[] = {
      {"src/engine.cpp", "engine.cpp"},
      {"C:\\build\\src\\engine.cpp", "engine.cpp"},
      {"engine.cpp", "engine.cpp"},
      {"a/b\\c", "c"},
      {"dir/", ""},
  };
  for (auto [path, name] : cases) EXPECT_EQ(file_name_of(path), name) << path;
}

}  // namespace
}  // namespace kova::log
