// The round's message path: held finished message, the question last asked,
// and the takeover by a page that came back.

#include "kova_export/round_events.hpp"

#include <utility>

namespace kova::exporter {

namespace {

std::string_view text_of(const boost::json::object* o, std::string_view key) {
  const auto* v = o ? o->if_contains(key) : nullptr;
  return v && v->is_string() ? std::string_view(v->get_string()) : std::string_view();
}

}  // namespace

void RoundEvents::bind(EventChannel channel) {
  std::lock_guard lock(mutex_);
  channel_ = std::move(channel);
}

void RoundEvents::send(boost::json::value message) {
  const auto* o = message.if_object();
  const std::string_view event = text_of(o, "event");
  EventChannel channel;
  {
    std::lock_guard lock(mutex_);
    if (event == "conflict") {
      const auto* data = o->if_contains("data");
      const auto* d = data ? data->if_object() : nullptr;
      question_ = PendingQuestion{std::string(text_of(d, "cameraFileName")), std::string(text_of(d, "targetPath"))};
    } else if (event == "fileDone" || event == "finished") {
      question_.reset();  // the file the question was about has ended
    }
    if (event == "finished" && !ended_) {
      held_ = std::move(message);
      return;
    }
    channel = channel_;
  }
  // Sent outside the lock: the channel may take the page's own locks, which
  // a page taking the round over holds while it waits for this one.
  if (channel) channel(std::move(message));
}

void RoundEvents::end() {
  std::optional<boost::json::value> held;
  EventChannel channel;
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
    held = std::exchange(held_, std::nullopt);
    channel = channel_;
  }
  if (held && channel) channel(std::move(*held));
}

RoundEvents::Takeover RoundEvents::take_over(EventChannel channel, const std::function<void()>& look) {
  std::lock_guard lock(mutex_);
  Takeover t;
  t.ended = ended_;
  if (!ended_) {
    channel_ = std::move(channel);
    t.question = question_;
  }
  if (look) look();
  return t;
}

}  // namespace kova::exporter
