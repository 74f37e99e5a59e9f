#pragma once
// camera-sim as a child process for the tests that talk to a simulated camera
// over real HTTP: started on a free loopback port, stopped when dropped.

#include <spawn.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace kova::test {

// Built beside every test program; a test that needs it fails when it is missing.
inline std::filesystem::path camera_sim_binary() {
  return std::filesystem::path(KOVA_BINARY_DIR) / "tools/camera-sim/camera-sim";
}

// camera-sim serving `card`, stopped when dropped.
class SimCamera {
 public:
  explicit SimCamera(const std::filesystem::path& card, std::vector<std::string> extra = {}) {
    std::vector<std::string> args{camera_sim_binary().string(), "--card", card.string(), "--port", "0"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int fds[2];
    if (::pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    // The first line is the base URL.
    char c;
    while (pid_ > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') url_ += c;
    ::close(fds[0]);
  }
  ~SimCamera() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  SimCamera(const SimCamera&) = delete;
  SimCamera& operator=(const SimCamera&) = delete;

  bool running() const { return pid_ > 0 && url_.rfind("http://", 0) == 0; }
  const std::string& url() const { return url_; }

 private:
  pid_t pid_ = -1;
  std::string url_;
};

}  // namespace kova::test
