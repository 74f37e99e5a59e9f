// One program per profile: a later start and the first program, over the
// real socket, with the first program's main loop driven here.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <glib.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "instance.hpp"
#include "temp_dir.hpp"

using namespace kova::app;
using kova::test::TempDir;

namespace {

sockaddr_un address_of(const std::string& name, socklen_t& len) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path + 1, name.data(), name.size());
  len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  return addr;
}

int listen_on(const std::string& name) {
  socklen_t len;
  const sockaddr_un addr = address_of(name, len);
  const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (::bind(s, reinterpret_cast<const sockaddr*>(&addr), len) != 0 || ::listen(s, 64) != 0) {
    ::close(s);
    return -1;
  }
  return s;
}

// Never blocks: a listener that has stopped taking connections fails it.
int connect_to(const std::string& name) {
  socklen_t len;
  const sockaddr_un addr = address_of(name, len);
  const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (::connect(s, reinterpret_cast<const sockaddr*>(&addr), len) != 0) {
    ::close(s);
    return -1;
  }
  return s;
}

void send_text(int fd, std::string_view text) { ASSERT_EQ(::send(fd, text.data(), text.size(), MSG_NOSIGNAL), ssize_t(text.size())); }

// What the other end of `fd` has sent so far without waiting; "<closed>"
// once it has closed, "<open>" while it is open and has sent nothing.
std::string pending(int fd) {
  char buf[64];
  const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
  if (n == 0) return "<closed>";
  if (n < 0) return errno == EAGAIN ? "<open>" : "<error>";
  return std::string(buf, static_cast<std::size_t>(n));
}

// Holds the profile's lock as a first program would.
struct HeldLock {
  explicit HeldLock(const TempDir& profile)
      : fd(::open((profile / "instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    held = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  }
  ~HeldLock() { ::close(fd); }
  int fd;
  bool held;
};

// A listener under `name` in a process of its own, running as `uid` when
// given: it takes one connection, reads one request line, answers it as the
// first program would, and reports what it heard.
class Listener {
 public:
  Listener(const std::string& name, int uid) {
    int ready_pipe[2], report_pipe[2];
    if (::pipe(ready_pipe) != 0 || ::pipe(report_pipe) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::alarm(60);  // never outlives a test that lost it
      const bool as_uid = uid < 0 || ::setuid(static_cast<uid_t>(uid)) == 0;
      const int s = as_uid ? listen_on(name) : -1;
      (void)!::write(ready_pipe[1], s >= 0 ? "y" : "n", 1);
      if (s < 0) ::_exit(1);
      const int c = ::accept(s, nullptr, nullptr);
      std::string heard;
      char ch;
      while (::read(c, &ch, 1) == 1) {
        heard.push_back(ch);
        if (ch == '\n') break;
      }
      if (!heard.empty()) (void)!::write(c, "raised\n", 7);
      (void)!::write(report_pipe[1], heard.data(), heard.size());
      ::_exit(0);
    }
    ::close(ready_pipe[1]);
    ::close(report_pipe[1]);
    char ready = 0;
    listening_ = ::read(ready_pipe[0], &ready, 1) == 1 && ready == 'y';
    ::close(ready_pipe[0]);
    report_ = report_pipe[0];
  }
  ~Listener() {
    if (report_ >= 0) ::close(report_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool listening() const { return listening_; }
  // What the one connection sent, once it has ended.
  std::string heard() {
    std::string out;
    char buf[256];
    for (ssize_t n; (n = ::read(report_, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    return out;
  }

 private:
  pid_t pid_ = -1;
  int report_ = -1;
  bool listening_ = false;
};

// Runs the main loop without ever blocking until `done` holds or `limit`
// turns have passed; true when it held.
template <class F>
bool turn_loop_until(F done, int limit = 200) {
  for (int i = 0; i < limit && !done(); ++i) g_main_context_iteration(nullptr, FALSE);
  return done();
}

}  // namespace

TEST(InstanceTest, ALaterStartRaisesTheFirstWithItsStartupId) {
  TempDir profile;
  std::vector<std::string> raised;
  auto first = claim_instance(profile.path(), [&](const std::string& id) { raised.push_back(id); });
  ASSERT_TRUE(first.guard);
  EXPECT_FALSE(first.already_running);
  EXPECT_EQ(first.listen_failure, "");

  ::setenv("DESKTOP_STARTUP_ID", "later_TIME42", 1);
  std::atomic<bool> done = false;
  InstanceClaim later;
  std::thread start([&] {
    later = claim_instance(profile.path(), {});
    done = true;
    g_main_context_wakeup(nullptr);
  });
  while (!done) g_main_context_iteration(nullptr, TRUE);
  start.join();
  ::unsetenv("DESKTOP_STARTUP_ID");
  EXPECT_TRUE(later.already_running);
  EXPECT_TRUE(later.reached);
  EXPECT_FALSE(later.guard);
  EXPECT_EQ(raised, std::vector<std::string>{"later_TIME42"});
}

// Any local user may listen under the name first. A later start that meets
// such a listener sends it nothing (its startup id included) and does not
// take its answer for the first program's.
TEST(InstanceTest, ALaterStartTellsAnotherUsersListenerNothing) {
  TempDir profile;
  HeldLock lock(profile);
  ASSERT_TRUE(lock.held);
  // As root the listener really runs as another user; otherwise this start
  // counts itself as another user than the listener's.
  const bool root = ::geteuid() == 0;
  const uid_t user = root ? ::getuid() : ::getuid() + 1;
  Listener stranger(raise_socket_name(profile.path(), user), root ? 65534 : -1);
  ASSERT_TRUE(stranger.listening());

  ::setenv("DESKTOP_STARTUP_ID", "later_TIME42", 1);
  auto later = claim_instance(profile.path(), {}, user);
  ::unsetenv("DESKTOP_STARTUP_ID");
  EXPECT_TRUE(later.already_running);
  EXPECT_FALSE(later.reached);
  EXPECT_EQ(stranger.heard(), "");
}

TEST(InstanceTest, AFirstProgramThatCannotListenSaysSo) {
  TempDir profile;
  const int squatter = listen_on(raise_socket_name(profile.path(), ::getuid()));
  ASSERT_GE(squatter, 0);
  auto first = claim_instance(profile.path(), {});
  ::close(squatter);
  EXPECT_FALSE(first.already_running);
  ASSERT_TRUE(first.guard);  // the profile is still this program's
  EXPECT_EQ(first.listen_failure, "无法等候再次启动的请求，再次启动 KovaExport 时这个窗口不会被提到前面");
}

// Connections that send nothing are never waited on: the loop goes on, a
// request behind them is heard at once, and one of them that speaks later
// is heard too. Beyond a few, the oldest silent ones are let go.
TEST(InstanceTest, SilentCallersDoNotHoldUpTheLoop) {
  TempDir profile;
  std::vector<int> silent;
  std::vector<std::string> raised;
  auto first = claim_instance(profile.path(), [&](const std::string& id) {
    raised.push_back(id);
    // Only now, after the loop has gone on to other work, does the last
    // silent caller speak.
    if (id == "behind") send_text(silent.back(), "raise late\n");
  });
  ASSERT_TRUE(first.guard);
  const std::string name = raise_socket_name(profile.path(), ::getuid());
  for (int i = 0; i < 12; ++i) {
    silent.push_back(connect_to(name));
    ASSERT_GE(silent.back(), 0);
  }
  const int behind = connect_to(name);
  ASSERT_GE(behind, 0);
  send_text(behind, "raise behind\n");

  EXPECT_TRUE(turn_loop_until([&] { return raised.size() == 2; })) << raised.size();
  EXPECT_EQ(raised, (std::vector<std::string>{"behind", "late"}));
  EXPECT_EQ(pending(behind), "raised\n");
  EXPECT_EQ(pending(silent.back()), "raised\n");
  EXPECT_EQ(pending(silent.front()), "<closed>");                   // let go
  EXPECT_EQ(pending(silent[silent.size() - 2]), "<open>");          // still waited for, without waiting
  for (int fd : silent) ::close(fd);
  ::close(behind);
}
