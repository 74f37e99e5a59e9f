#pragma once
// Same-name decisions: the question the engine asks, the answer codes, the
// round's conflict resolver and the one-shot exchange through a job's
// pending-conflict slot (the asker that speaks on the round's channel is
// with the round's other messages, in events.hpp).

#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "kova_base/guarded.hpp"
#include "kova_export/oneshot.hpp"

namespace kova::exporter {

// What to do when the target folder already holds a file of the same name.
enum class ConflictPolicy : std::uint8_t { Ask = 0, Overwrite = 1, Skip = 2 };
// The front end's decision on one question.
enum class ConflictDecision : std::uint8_t { Overwrite = 0, Skip = 1, Cancel = 2 };

enum class ConflictAnswer : std::uint8_t {
  OverwriteOnce = 0,
  SkipOnce = 1,
  OverwriteAll = 2,
  SkipAll = 3,
  Cancel = 4,
};

// The decision and its for-all flag as the answer handed to the engine.
ConflictAnswer answer_for(ConflictDecision decision, bool apply_to_all) noexcept;

struct ConflictRequest {
  std::string target_path;
  std::string camera_file_name;
};

class ConflictAsker {
 public:
  virtual ~ConflictAsker() = default;
  virtual boost::asio::awaitable<ConflictAnswer> ask(ConflictRequest request) = 0;
};

// The asker of a round together with the round's current policy. The policy
// changes only on the for-all answers, and only for the rest of the round.
struct ConflictResolver {
  ConflictAsker* asker = nullptr;
  ConflictPolicy policy = ConflictPolicy::Ask;
};

using ConflictSender = OneShotSender<ConflictAnswer>;
// A job's pending-conflict slot: the sender of the question being waited on.
using ConflictSlot = Guarded<std::optional<ConflictSender>>;

enum class ResolveOutcome : std::uint8_t {
  Delivered,
  NoPendingConflict,  // nothing in the slot, or the question had already ended
};

// Takes the sender out of the slot (leaving it empty) and hands it the answer.
ResolveOutcome resolve_pending_conflict(ConflictSlot& slot, ConflictAnswer answer);

}  // namespace kova::exporter
