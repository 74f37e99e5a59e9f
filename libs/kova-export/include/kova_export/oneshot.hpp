#pragma once
// A one-shot channel: one value crosses from a sender to one waiting
// coroutine. The waiter is always resumed by a post to its own executor, never
// inline from the thread that sends, cancels or drops the sender, so a sender
// can be used while holding any lock.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "kova_base/cancel.hpp"

namespace kova::exporter {

// The readiness part shared by every one-shot channel, whatever it carries.
class OneShotCore {
 public:
  // Marks the channel done and resumes the waiter, if one waits (by a post).
  // Gives false when it was done already. The caller holds mutex().
  bool fire_locked();
  bool done_locked() const noexcept { return done_; }
  std::mutex& mutex() noexcept { return mutex_; }

  // Waits until the channel is done: a value was sent, the sender was dropped,
  // `cancel` fired, or `bound` passed. Marks the channel done on return.
  static boost::asio::awaitable<void> wait(std::shared_ptr<OneShotCore> self, std::optional<CancelToken> cancel,
                                           std::optional<std::chrono::nanoseconds> bound);

  // Marks the channel done from outside (cancellation, a deadline).
  void close();

 private:
  std::mutex mutex_;
  bool done_ = false;
  std::function<void()> waiter_;
};

template <class T>
struct OneShotShared {
  OneShotCore core;
  std::optional<T> value;  // under core.mutex()
};

template <class T>
class OneShotSender {
 public:
  OneShotSender() = default;
  explicit OneShotSender(std::shared_ptr<OneShotShared<T>> s) : shared_(std::move(s)) {}
  OneShotSender(OneShotSender&&) noexcept = default;
  OneShotSender& operator=(OneShotSender&& other) noexcept {
    if (this != &other) {
      drop();
      shared_ = std::move(other.shared_);
    }
    return *this;
  }
  OneShotSender(const OneShotSender&) = delete;
  OneShotSender& operator=(const OneShotSender&) = delete;
  ~OneShotSender() { drop(); }

  // Hands the value over; never waits. False when the receiving side has
  // stopped waiting (or was never there); the value is then dropped.
  bool send(T v) {
    auto s = std::move(shared_);
    if (!s) return false;
    std::lock_guard lock(s->core.mutex());
    if (s->core.done_locked()) return false;
    s->value = std::move(v);
    s->core.fire_locked();
    return true;
  }

  explicit operator bool() const noexcept { return shared_ != nullptr; }

  // Whether the receiving side still waits for the value.
  bool waiting() const {
    if (!shared_) return false;
    std::lock_guard lock(shared_->core.mutex());
    return !shared_->core.done_locked();
  }

 private:
  void drop() {
    if (auto s = std::move(shared_)) {
      std::lock_guard lock(s->core.mutex());
      s->core.fire_locked();
    }
  }
  std::shared_ptr<OneShotShared<T>> shared_;
};

template <class T>
class OneShotReceiver {
 public:
  explicit OneShotReceiver(std::shared_ptr<OneShotShared<T>> s) : shared_(std::move(s)) {}
  OneShotReceiver(OneShotReceiver&&) noexcept = default;
  OneShotReceiver(const OneShotReceiver&) = delete;
  ~OneShotReceiver() {
    if (shared_) shared_->core.close();
  }

  // Whether receive() would answer at once (a value sent, or the sender gone).
  bool ready() const {
    std::lock_guard lock(shared_->core.mutex());
    return shared_->core.done_locked();
  }

  // The value, or nothing when the sender was dropped, `cancel` fired or
  // `bound` passed first.
  boost::asio::awaitable<std::optional<T>> receive(std::optional<CancelToken> cancel = std::nullopt,
                                                   std::optional<std::chrono::nanoseconds> bound = std::nullopt) {
    auto s = shared_;
    std::shared_ptr<OneShotCore> core(s, &s->core);  // named: no class temporaries inside co_await (g++ 12)
    co_await OneShotCore::wait(std::move(core), std::move(cancel), bound);
    std::lock_guard lock(s->core.mutex());
    co_return std::exchange(s->value, std::nullopt);
  }

 private:
  std::shared_ptr<OneShotShared<T>> shared_;
};

template <class T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> make_oneshot() {
  auto s = std::make_shared<OneShotShared<T>>();
  return {OneShotSender<T>(s), OneShotReceiver<T>(s)};
}

}  // namespace kova::exporter
