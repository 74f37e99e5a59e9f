// The profile's lock and the request of a later start to raise the window.
// The request travels over a local stream socket in the abstract namespace
// (nothing to clean up, no length limit of a folder path), named after the
// user and the profile; only requests from the same user are heard.

#include "instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <glib-unix.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>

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

std::string socket_name(const fs::path& profile) {
  std::error_code ec;
  auto canonical = fs::weakly_canonical(profile, ec);
  const std::string key = (ec ? profile : canonical).string();
  std::uint64_t h = 1469598103934665603ull;  // FNV-1a
  for (unsigned char c : key) h = (h ^ c) * 1099511628211ull;
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
  return "com.tebrin.kovaexport/" + std::to_string(::getuid()) + "/" + hex;
}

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

// A later start: reach the first program and ask. False when nothing
// listens (yet) under the name.
bool ask_to_raise(const std::string& name) {
  const char* startup = std::getenv("DESKTOP_STARTUP_ID");
  const std::string line = std::string(kRaise) + " " + (startup ? startup : "") + "\n";
  const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  sockaddr_un addr;
  const socklen_t len = abstract_address(name, addr);
  if (::connect(s, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
    ::close(s);
    return false;
  }
  const bool sent = ::send(s, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size());
  pollfd p{s, POLLIN, 0};
  char answer[16] = {};
  const bool answered = sent && ::poll(&p, 1, kAnswerPatienceMs) == 1 && ::recv(s, answer, sizeof answer - 1, 0) > 0;
  ::close(s);
  if (!answered) KOVA_WARN(kova::log::kApp, "已经打开的 KovaExport 没有回应提到前面的请求");
  return true;
}

}  // namespace

InstanceGuard::InstanceGuard(int lock_fd, std::function<void(const std::string&)> raise)
    : lock_fd_(lock_fd), raise_(std::move(raise)) {}

InstanceGuard::~InstanceGuard() {
  stop_listening();
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

void InstanceGuard::stop_listening() {
  if (source_) g_source_remove(source_);
  source_ = 0;
  if (listener_ >= 0) ::close(listener_);
  listener_ = -1;
}

void InstanceGuard::listen(const std::string& name) {
  const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (s < 0) return;
  sockaddr_un addr;
  const socklen_t len = abstract_address(name, addr);
  if (::bind(s, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(s, 8) != 0) {
    KOVA_WARN(kova::log::kApp, "无法等候再次启动的请求，再次启动时窗口不会被提到前面");
    ::close(s);
    return;
  }
  listener_ = s;
  source_ = g_unix_fd_add(
      s, G_IO_IN,
      [](gint fd, GIOCondition condition, gpointer p) -> gboolean {
        return static_cast<gboolean>(InstanceGuard::on_request(fd, condition, p));
      },
      this);
}

int InstanceGuard::on_request(int fd, unsigned, void* p) {
  auto* self = static_cast<InstanceGuard*>(p);
  const int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
  if (c < 0) return G_SOURCE_CONTINUE;
  ucred peer{};
  socklen_t peer_len = sizeof peer;
  const bool same_user = ::getsockopt(c, SOL_SOCKET, SO_PEERCRED, &peer, &peer_len) == 0 && peer.uid == ::getuid();
  // The request line is written before the later start waits, so it is
  // there at once; a peer that sends nothing costs at most this wait.
  pollfd wait{c, POLLIN, 0};
  char buf[512] = {};
  ssize_t n = 0;
  if (same_user && ::poll(&wait, 1, 200) == 1) n = ::recv(c, buf, sizeof buf - 1, MSG_DONTWAIT);
  const std::string_view line(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
  const bool asked = same_user && line.rfind(kRaise, 0) == 0;
  if (asked) ::send(c, kRaised.data(), kRaised.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  ::close(c);
  if (!asked) return G_SOURCE_CONTINUE;
  std::string startup(line.substr(kRaise.size()));
  while (!startup.empty() && (startup.back() == '\n' || startup.back() == '\r' || startup.back() == ' ')) startup.pop_back();
  if (!startup.empty() && startup.front() == ' ') startup.erase(0, 1);
  if (self->raise_) self->raise_(startup);
  return G_SOURCE_CONTINUE;
}

InstanceClaim claim_instance(const fs::path& profile_dir, std::function<void(const std::string&)> raise) {
  std::error_code ec;
  fs::create_directories(profile_dir, ec);
  const std::string name = socket_name(profile_dir);
  const auto until = std::chrono::steady_clock::now() + kReachPatience;
  for (;;) {
    int fd = -1;
    switch (take_lock(profile_dir / "instance.lock", fd)) {
      case Lock::Taken: {
        auto guard = std::make_shared<InstanceGuard>(fd, std::move(raise));
        guard->listen(name);
        return {false, false, std::move(guard)};
      }
      case Lock::Unavailable:
        KOVA_WARN(kova::log::kApp, "无法锁定配置目录，不检查是否已有 KovaExport 在运行");
        return {false, false, nullptr};
      case Lock::Held:
        if (ask_to_raise(name)) return {true, true, nullptr};
        break;
    }
    // The holder could not be reached: it may be ending (its lock then goes
    // with it) or still about to listen. Try again for a while.
    if (std::chrono::steady_clock::now() > until) {
      KOVA_WARN(kova::log::kApp, "另一个 KovaExport 占着配置目录却没有回应");
      return {true, false, nullptr};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace kova::app
