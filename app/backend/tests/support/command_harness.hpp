#pragma once
// What the command tests share: the simulated camera as a child process, a
// host of the real router, progress channels that record their messages, and
// calls that wait for their reply.

#include <spawn.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "host.hpp"
#include "router.hpp"
#include "state.hpp"

extern char** environ;

namespace kova::test {

namespace fs = std::filesystem;
namespace json = boost::json;
using app::Reply;

// Waits that end a broken test instead of hanging it; never a measure of speed.
inline constexpr std::chrono::seconds kPatience{60};

inline fs::path camera_sim_binary() { return fs::path(KOVA_BINARY_DIR) / "tools/camera-sim/camera-sim"; }

// camera-sim serving `card`, stopped when dropped.
class SimCamera {
 public:
  explicit SimCamera(const fs::path& card, std::vector<std::string> extra = {}) {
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

// The messages of one progress channel, in the order sent.
class Messages {
 public:
  void push(json::value v) {
    std::lock_guard lock(m_);
    list_.push_back(std::move(v));
    cv_.notify_all();
  }
  std::vector<json::value> all() {
    std::lock_guard lock(m_);
    return list_;
  }
  // True once `pred` holds for the messages so far.
  bool wait(const std::function<bool(const std::vector<json::value>&)>& pred) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, kPatience, [&] { return pred(list_); });
  }
  // The first message named `event` (waited for).
  std::optional<json::value> wait_event(const std::string& event, std::size_t nth = 1) {
    std::optional<json::value> found;
    wait([&](const std::vector<json::value>& l) {
      std::size_t seen = 0;
      for (const auto& m : l)
        if (m.at("event") == event.c_str() && ++seen == nth) {
          found = m;
          return true;
        }
      return false;
    });
    return found;
  }
  std::vector<json::value> named(const std::string& event) {
    std::vector<json::value> out;
    for (auto& m : all())
      if (m.at("event") == event.c_str()) out.push_back(m);
    return out;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<json::value> list_;
};

class RecordingChannel : public app::Channel {
 public:
  explicit RecordingChannel(std::shared_ptr<Messages> to) : to_(std::move(to)) {}
  void send(json::value message) override { to_->push(std::move(message)); }

 private:
  std::shared_ptr<Messages> to_;
};

// The argument "$channel" becomes a channel into `messages`.
class RecordingChannels : public app::ChannelFactory {
 public:
  explicit RecordingChannels(std::shared_ptr<Messages> messages) : messages_(std::move(messages)) {}
  Result<app::ChannelPtr, std::string> from_arg(const json::value& arg) override {
    if (arg.is_string() && arg.get_string() == "$channel")
      return app::ChannelPtr(std::make_shared<RecordingChannel>(messages_));
    return fail(std::string("invalid type: expected a channel reference"));
  }

 private:
  std::shared_ptr<Messages> messages_;
};

class RecordingApp : public app::AppHandle {
 public:
  void exit(int code) override {
    std::lock_guard lock(m);
    exits.push_back(code);
  }
  void emit(std::string_view event, json::value payload) override {
    std::lock_guard lock(m);
    events.push_back(std::string(event) + " " + json::serialize(payload));
  }
  fs::path log_dir() const override { return {}; }

  std::mutex m;
  std::vector<int> exits;
  std::vector<std::string> events;
};

// One call through the router, waited for.
inline Reply invoke(app::Host& host, const std::string& name, const std::string& args,
                    std::shared_ptr<Messages> messages = nullptr) {
  struct Slot {
    std::mutex m;
    std::condition_variable cv;
    std::optional<Reply> reply;
  };
  auto slot = std::make_shared<Slot>();
  app::ReplyHandle handle([slot](Reply r) {
    std::lock_guard lock(slot->m);
    slot->reply = std::move(r);
    slot->cv.notify_all();
  });
  host.invoke(name, json::parse(args).as_object(), handle,
              messages ? std::make_shared<RecordingChannels>(messages) : nullptr);
  std::unique_lock lock(slot->m);
  if (!slot->cv.wait_for(lock, kPatience, [&] { return slot->reply.has_value(); })) {
    Reply timeout;
    timeout.kind = Reply::Kind::Rejected;
    timeout.text = "no reply";
    return timeout;
  }
  return *slot->reply;
}

// A reply as one comparable text: the JSON value, {"kind","message"} of an
// error, or "rejected: " and the text.
inline std::string text_of(const Reply& r) {
  switch (r.kind) {
    case Reply::Kind::Json: return json::serialize(r.json);
    case Reply::Kind::Error: return json::serialize(app::app_error_to_json(r.error));
    case Reply::Kind::Rejected: return "rejected: " + r.text;
    case Reply::Kind::Frame: return "frame";
  }
  return {};
}

}  // namespace kova::test
