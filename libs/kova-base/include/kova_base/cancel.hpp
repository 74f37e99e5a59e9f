#pragma once
// Cooperative cancellation shared between the party that cancels (a command,
// a conflict answer, quitting) and the work that watches (HTTP waits, export
// rounds, deletion runs).

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace kova {

class CancelToken {
 public:
  // A registered callback; dropping it deregisters the callback.
  class Registration {
   public:
    Registration() = default;
    Registration(Registration&&) noexcept = default;
    Registration& operator=(Registration&& other) noexcept {
      reset();
      state_ = std::move(other.state_);
      id_ = other.id_;
      return *this;
    }
    ~Registration() { reset(); }
    void reset();

   private:
    friend class CancelToken;
    std::weak_ptr<void> state_;
    std::uint64_t id_ = 0;
  };

  CancelToken();

  // Cancels the token. Callbacks run once, on the calling thread, after the
  // token's own lock is released; a callback that must resume a coroutine
  // posts to that coroutine's executor instead of resuming inline.
  void cancel() const;
  bool is_cancelled() const noexcept;

  // Runs `fn` when the token is cancelled (at once, inline, when it already is).
  [[nodiscard]] Registration on_cancel(std::function<void()> fn) const;

  bool same_as(const CancelToken& other) const noexcept { return state_ == other.state_; }

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace kova
