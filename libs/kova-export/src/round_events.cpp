// The round's message path: held finished message, the question last asked,
// and the takeover by a page that came back.

#include "kova_export/round_events.hpp"

#include <utility>

namespace kova::exporter {

void RoundEvents::bind(EventChannel channel) {
  std::lock_guard lock(mutex_);
  channel_ = std::move(channel);
}

void RoundEvents::send(ExportEvent message) {
  EventChannel channel;
  {
    std::lock_guard lock(mutex_);
    if (const auto* asked = std::get_if<event::Conflict>(&message)) {
      question_ = PendingQuestion{asked->camera_file_name, asked->target_path};
    } else if (std::holds_alternative<event::FileDone>(message) || std::holds_alternative<event::Finished>(message)) {
      question_.reset();  // the file the question was about has ended
    }
    if (auto* finished = std::get_if<event::Finished>(&message); finished && !ended_) {
      held_ = std::move(*finished);
      return;
    }
    channel = channel_;
  }
  // Sent outside the lock: the channel may take the page's own locks, which
  // a page taking the round over holds while it waits for this one.
  send_export_event(channel, message);
}

void RoundEvents::end() {
  std::optional<event::Finished> held;
  EventChannel channel;
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
    held = std::exchange(held_, std::nullopt);
    channel = channel_;
  }
  if (held) send_export_event(channel, std::move(*held));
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
