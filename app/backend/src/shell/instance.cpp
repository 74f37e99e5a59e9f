// The profile's lock and the request of a later start to raise the window.
// The request travels over a local stream socket in the abstract namespace
// (nothing to clean up, no length limit of a folder path), named after the
// user and the profile. Any local user may listen under any such name, so
// each side checks the other's credentials: a later start talks only to a
// listener of its own user, the first program hears only its own user.

#include "instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <glib-unix.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "kova_log/log_sink.hpp"
#include "kova_log/logging.hpp"

namespace kova::app {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kRaise = "raise";
constexpr std::string_view kRaised = "raised\n";
// How long a later start keeps trying to reach the first: it may hold the
// lock a moment before it listens.
constexpr auto kReachPatience = std::chrono::seconds(5);
// How long a later start waits for the first to say it raised its window
// (its main loop may still be starting).
constexpr int kAnswerPatienceMs = 10000;
// Later starts whose request is still on its way: the oldest is let go
// beyond these, so silent connections cannot pile up.
constexpr std::size_t kMaxCallers = 8;
// A request line longer than this is cut here.
constexpr std::size_t kMaxRequest = 512;

}  // namespace

std::string raise_socket_name(const fs::path& profile, uid_t user) {
  std::error_code ec;
  auto canonical = fs::weakly_canonical(profile, ec);
  const std::string key = (ec ? profile : canonical).string();
  std::uint64_t h = 1469598103934665603ull;  // FNV-1a
  for (unsigned char c : key) h = (h ^ c) * 1099511628211ull;
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
  return std::string(kova::log::kAppIdentifier) + "/" + std::to_string(user) + "/" + hex;
}

namespace {

// The address of `name` in the abstract namespace, and its length.
socklen_t abstract_address(const std::string& name, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  const auto n = std::min(name.size(), sizeof(addr.sun_path) - 1);
  std::memcpy(addr.sun_path + 1, name.data(), n);
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
}

enum class Lock { Taken, Held, Unavailable };

Lock take_lock(const fs::path& file, int& fd) {
  fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return Lock::Unavailable;
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return Lock::Taken;
  const int e = errno;
  ::close(fd);
  fd = -1;
  return e == EWOULDBLOCK ? Lock::Held : Lock::Unavailable;
}

// Whether the program at the other end of a connected local socket runs as `user`.
bool peer_is(int fd, uid_t user) {
  ucred peer{};
  socklen_t len = sizeof peer;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) == 0 && peer.uid == user;
}

enum class Asked { Heard, Nobody, Stranger };

// A later start: reach the first program and ask. Nobody: nothing listens
// (yet) under the name. Stranger: another user's program does; it is told
// nothing, not even the startup id.
Asked ask_to_raise(const std::string& name, uid_t user) {
  const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return Asked::Nobody;
  sockaddr_un addr;
  const socklen_t len = abstract_address(name, addr);
  if (::connect(s, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
    ::close(s);
    return Asked::Nobody;
  }
  if (!peer_is(s, user)) {
    ::close(s);
    return Asked::Stranger;
  }
  const char* startup = std::getenv("DESKTOP_STARTUP_ID");
  const std::string line = std::string(kRaise) + " " + (startup ? startup : "") + "\n";
  const bool sent = ::send(s, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size());
  pollfd p{s, POLLIN, 0};
  char answer[16] = {};
  const bool answered = sent && ::poll(&p, 1, kAnswerPatienceMs) == 1 && ::recv(s, answer, sizeof answer - 1, 0) > 0;
  ::close(s);
  if (!answered) KOVA_WARN(kova::log::kApp, "已经打开的 KovaExport 没有回应提到前面的请求");
  return Asked::Heard;
}

}  // namespace

// A later start's connection, read as its request comes in.
struct InstanceGuard::Caller {
  InstanceGuard* guard;
  int fd;
  unsigned source = 0;
  std::string request;
};

InstanceGuard::InstanceGuard(int lock_fd, uid_t user, std::function<void(const std::string&)> raise)
    : lock_fd_(lock_fd), user_(user), raise_(std::move(raise)) {}

InstanceGuard::~InstanceGuard() {
  stop_listening();
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

void InstanceGuard::stop_listening() {
  if (source_) g_source_remove(source_);
  source_ = 0;
  if (listener_ >= 0) ::close(listener_);
  listener_ = -1;
  while (!callers_.empty()) forget(*callers_.front());
}

std::string InstanceGuard::listen(const std::string& name) {
  const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_un addr;
  const socklen_t len = abstract_address(name, addr);
  if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(s, 64) != 0) {
    if (s >= 0) ::close(s);
    return "无法等候再次启动的请求，再次启动 KovaExport 时这个窗口不会被提到前面";
  }
  listener_ = s;
  source_ = g_unix_fd_add(
      s, G_IO_IN,
      [](gint fd, GIOCondition condition, gpointer p) -> gboolean {
        return static_cast<gboolean>(InstanceGuard::on_connection(fd, condition, p));
      },
      this);
  return {};
}

// Takes every connection waiting now and waits on none of them: each
// request is read on a watch of its own as it arrives, so the window never
// waits for a caller that stays silent.
int InstanceGuard::on_connection(int fd, unsigned, void* p) {
  auto* self = static_cast<InstanceGuard*>(p);
  for (;;) {
    const int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (c < 0) break;
    if (peer_is(c, self->user_)) self->take(c);
    else ::close(c);
  }
  return G_SOURCE_CONTINUE;
}

void InstanceGuard::take(int fd) {
  if (callers_.size() >= kMaxCallers) forget(*callers_.front());
  auto caller = std::make_unique<Caller>(Caller{this, fd});
  caller->source = g_unix_fd_add(
      fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
      [](gint fd, GIOCondition condition, gpointer p) -> gboolean {
        return static_cast<gboolean>(InstanceGuard::on_caller(fd, condition, p));
      },
      caller.get());
  callers_.push_back(std::move(caller));
}

int InstanceGuard::on_caller(int fd, unsigned, void* p) {
  auto& caller = *static_cast<Caller*>(p);
  char buf[256];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return G_SOURCE_CONTINUE;  // the rest is still on its way
    if (n > 0) caller.request.append(buf, static_cast<std::size_t>(n));
    // A whole line, a line too long, the end of the stream or an error: that is the request.
    if (n <= 0 || caller.request.find('\n') != std::string::npos || caller.request.size() >= kMaxRequest) break;
  }
  caller.source = 0;  // this watch ends with the G_SOURCE_REMOVE below
  caller.guard->answer(caller);
  return G_SOURCE_REMOVE;
}

void InstanceGuard::answer(Caller& caller) {
  std::string line = caller.request.substr(0, std::min(caller.request.find('\n'), kMaxRequest));
  const bool asked = line.rfind(kRaise, 0) == 0;
  if (asked) ::send(caller.fd, kRaised.data(), kRaised.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  forget(caller);
  if (!asked) return;
  std::string startup = line.substr(kRaise.size());
  while (!startup.empty() && (startup.back() == '\r' || startup.back() == ' ')) startup.pop_back();
  if (!startup.empty() && startup.front() == ' ') startup.erase(0, 1);
  if (raise_) raise_(startup);
}

void InstanceGuard::forget(Caller& caller) {
  if (caller.source) g_source_remove(caller.source);
  ::close(caller.fd);
  std::erase_if(callers_, [&](const auto& c) { return c.get() == &caller; });
}

InstanceClaim claim_instance(const fs::path& profile_dir, std::function<void(const std::string&)> raise, uid_t user) {
  std::error_code ec;
  fs::create_directories(profile_dir, ec);
  const std::string name = raise_socket_name(profile_dir, user);
  const auto until = std::chrono::steady_clock::now() + kReachPatience;
  for (;;) {
    int fd = -1;
    switch (take_lock(profile_dir / "instance.lock", fd)) {
      case Lock::Taken: {
        InstanceClaim claim;
        claim.guard = std::make_shared<InstanceGuard>(fd, user, std::move(raise));
        claim.listen_failure = claim.guard->listen(name);
        return claim;
      }
      case Lock::Unavailable:
        KOVA_WARN(kova::log::kApp, "无法锁定配置目录，不检查是否已有 KovaExport 在运行");
        return {false, false, nullptr, {}};
      case Lock::Held:
        switch (ask_to_raise(name, user)) {
          case Asked::Heard:
            return {true, true, nullptr, {}};
          case Asked::Stranger:
            // It will not go away by waiting; the real first program cannot
            // listen while it holds the name.
            KOVA_ERROR(kova::log::kApp, "另一个用户的程序占着 KovaExport 等候再次启动的地址，没有向它发送请求");
            return {true, false, nullptr, {}};
          case Asked::Nobody:
            break;
        }
        break;
    }
    // The holder could not be reached: it may be ending (its lock then goes
    // with it) or still about to listen. Try again for a while.
    if (std::chrono::steady_clock::now() > until) {
      KOVA_WARN(kova::log::kApp, "另一个 KovaExport 占着配置目录却没有回应");
      return {true, false, nullptr, {}};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace kova::app
