#pragma once
// What the command tests share: the simulated camera as a child process, a
// host of the real router, progress channels that record their messages, and
// calls that wait for their reply.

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

#include "camera_sim.hpp"
#include "host.hpp"
#include "reply_text.hpp"
#include "router.hpp"
#include "state.hpp"

namespace kova::test {

namespace fs = std::filesystem;
namespace json = boost::json;
using app::Reply;

// Waits that end a broken test instead of hanging it; never a measure of speed.
inline constexpr std::chrono::seconds kPatience{60};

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

}  // namespace kova::test
