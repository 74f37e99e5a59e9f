#include "kova_export/conflict.hpp"

#include "kova_export/events.hpp"

namespace kova::exporter {

ConflictAnswer answer_for(ConflictDecision decision, bool apply_to_all) noexcept {
  switch (decision) {
    case ConflictDecision::Overwrite: return apply_to_all ? ConflictAnswer::OverwriteAll : ConflictAnswer::OverwriteOnce;
    case ConflictDecision::Skip: return apply_to_all ? ConflictAnswer::SkipAll : ConflictAnswer::SkipOnce;
    case ConflictDecision::Cancel: return ConflictAnswer::Cancel;
  }
  return ConflictAnswer::Cancel;
}

boost::asio::awaitable<ConflictAnswer> ChannelConflictAsker::ask(ConflictRequest request) {
  auto [sender, receiver] = make_oneshot<ConflictAnswer>();
  {
    // An older sender still in the slot is dropped here; its wait, if any,
    // ends with Cancel (resumed by a post, never inline).
    std::optional<ConflictSender> old;
    slot_->with([&](std::optional<ConflictSender>& s) {
      old = std::move(s);
      s = std::move(sender);
    });
  }
  // Only now can an answer be taken from the slot.
  send_export_event(channel_, event::Conflict{job_id_, std::move(request.camera_file_name),
                                              std::move(request.target_path)});
  // Arguments of an awaited call are named first: g++ 12 mishandles
  // temporaries of class type inside a co_await expression.
  std::optional<CancelToken> cancel = cancel_;
  auto answer = co_await receiver.receive(std::move(cancel));
  co_return answer.value_or(ConflictAnswer::Cancel);
}

ResolveOutcome resolve_pending_conflict(ConflictSlot& slot, ConflictAnswer answer) {
  return slot.with([&](std::optional<ConflictSender>& s) {
    auto sender = std::exchange(s, std::nullopt);
    if (!sender) return ResolveOutcome::NoPendingConflict;
    return sender->send(answer) ? ResolveOutcome::Delivered : ResolveOutcome::NoPendingConflict;
  });
}

}  // namespace kova::exporter
