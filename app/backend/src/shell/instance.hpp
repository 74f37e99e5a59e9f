#pragma once
// One program per profile (the web data, the log): the first start holds the
// profile's lock for its whole run and listens for later starts; a later start
// asks it to bring its window to the front and ends. The lock is the kernel's
// (flock on a file of the profile), so a program that was killed never keeps
// the next start out.

#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kova::app {

// Held by the first program while it runs: the lock and the listener.
class InstanceGuard {
 public:
  InstanceGuard(int lock_fd, uid_t user, std::function<void(const std::string&)> raise);
  ~InstanceGuard();  // releases the lock
  InstanceGuard(const InstanceGuard&) = delete;
  InstanceGuard& operator=(const InstanceGuard&) = delete;

  // Listens under `name`. Returns why it cannot, in words for the user, or "".
  std::string listen(const std::string& name);
  // While the program ends: a later start finds nobody listening and waits
  // for the lock instead of asking a window that is going away.
  void stop_listening();

 private:
  struct Caller;
  static int on_connection(int fd, unsigned condition, void* self);
  static int on_caller(int fd, unsigned condition, void* caller);
  void take(int fd);
  void answer(Caller& caller);
  void forget(Caller& caller);

  int lock_fd_ = -1;
  uid_t user_;
  int listener_ = -1;
  unsigned source_ = 0;
  std::function<void(const std::string&)> raise_;
  // Connections whose request has not come in full yet, oldest first.
  std::vector<std::unique_ptr<Caller>> callers_;
};

struct InstanceClaim {
  // Another program holds this profile.
  bool already_running = false;
  // ... and it heard the request to raise its window.
  bool reached = false;
  // The first program's lock and listener; null for a later start, and for a
  // profile that cannot be locked (the program then runs without a guard).
  std::shared_ptr<InstanceGuard> guard;
  // Why the first program cannot hear later starts, for the user: they will
  // not find its window. Empty when it listens.
  std::string listen_failure;
};

// The name the first program of `user` listens under for the profile.
std::string raise_socket_name(const std::filesystem::path& profile_dir, uid_t user);

// Claims the profile in `profile_dir`. `raise` runs on the main thread, with
// the later start's startup-notification id (or ""), each time a later start
// asks; it is called only once the main loop runs. Only programs of `user`
// are asked or heard.
InstanceClaim claim_instance(const std::filesystem::path& profile_dir,
                             std::function<void(const std::string& startup_id)> raise, uid_t user = ::getuid());

}  // namespace kova::app
