/*
 * Keeps the cancelled flag and the callback list behind one mutex, shared by all copies of a
 * token. Cancelling sets the flag and takes the list out in one step, then runs it; a registration
 * holds only a weak reference, so it never keeps the state alive.
 */
#include "kova_base/cancel.hpp"

#include <atomic>
#include <utility>

namespace kova {

struct CancelToken::State {
  std::mutex mutex;
  std::atomic<bool> cancelled{false};
  std::uint64_t next_id = 1;
  std::vector<std::pair<std::uint64_t, std::function<void()>>> callbacks;
};

CancelToken::CancelToken() : state_(std::make_shared<State>()) {}

void CancelToken::cancel() const {
  std::vector<std::pair<std::uint64_t, std::function<void()>>> run;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->cancelled.exchange(true)) return;
    run.swap(state_->callbacks);
  }
  // Run without the lock, since a callback may drop a registration, and reset() locks the same
  // mutex.
  for (auto& [id, fn] : run) fn();
}

bool CancelToken::is_cancelled() const noexcept { return state_->cancelled.load(std::memory_order_acquire); }

CancelToken::Registration CancelToken::on_cancel(std::function<void()> fn) const {
  Registration reg;
  {
    std::lock_guard lock(state_->mutex);
    // Checked under the lock cancel() takes, so a callback is either listed in time or run below,
    // never lost.
    if (!state_->cancelled.load()) {
      reg.id_ = state_->next_id++;
      reg.state_ = state_;
      state_->callbacks.emplace_back(reg.id_, std::move(fn));
      return reg;
    }
  }
  fn();
  return reg;
}

void CancelToken::Registration::reset() {
  auto locked = std::static_pointer_cast<CancelToken::State>(state_.lock());
  state_.reset();
  if (!locked) return;
  std::lock_guard lock(locked->mutex);
  auto& cbs = locked->callbacks;
  for (auto it = cbs.begin(); it != cbs.end(); ++it) {
    if (it->first == id_) {
      cbs.erase(it);
      break;
    }
  }
}

}  // namespace kova
