/*
 * Turns the user's choice about a name conflict into an answer and passes it to the question
 * waiting in the slot.
 */
#include "kova_export/conflict.hpp"

#include <utility>

namespace kova::exporter {

ConflictAnswer answer_for(ConflictDecision decision, bool apply_to_all) noexcept {
  switch (decision) {
    case ConflictDecision::Overwrite: return apply_to_all ? ConflictAnswer::OverwriteAll : ConflictAnswer::OverwriteOnce;
    case ConflictDecision::Skip: return apply_to_all ? ConflictAnswer::SkipAll : ConflictAnswer::SkipOnce;
    case ConflictDecision::Cancel: return ConflictAnswer::Cancel;
  }
  return ConflictAnswer::Cancel;
}

ResolveOutcome resolve_pending_conflict(ConflictSlot& slot, ConflictAnswer answer) {
  return slot.with([&](std::optional<ConflictSender>& s) {
    // Emptying the slot before sending lets a question take one answer at most: a second call
    // finds nothing and returns NoPendingConflict.
    auto sender = std::exchange(s, std::nullopt);
    if (!sender) return ResolveOutcome::NoPendingConflict;
    return sender->send(answer) ? ResolveOutcome::Delivered : ResolveOutcome::NoPendingConflict;
  });
}

}  // namespace kova::exporter
