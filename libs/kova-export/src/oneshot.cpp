/*
 * Lets one coroutine wait until a one-shot core is done, whether through a firing, a cancellation
 * or a time bound. Whichever comes first sets done_ under the mutex and posts the waiter; later
 * ones have no effect.
 */
#include "kova_export/oneshot.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace kova::exporter {

namespace asio = boost::asio;

bool OneShotCore::fire_locked() {
  if (done_) return false;
  done_ = true;
  // The stored waiter only posts; running it under the lock is safe.
  if (auto w = std::exchange(waiter_, nullptr)) w();
  return true;
}

void OneShotCore::close() {
  std::lock_guard lock(mutex_);
  fire_locked();
}

asio::awaitable<void> OneShotCore::wait(std::shared_ptr<OneShotCore> self, std::optional<CancelToken> cancel,
                                       std::optional<std::chrono::nanoseconds> bound) {
  auto ex = co_await asio::this_coro::executor;
  // The callbacks hold weak references, so neither a registration nor a timer keeps the core
  // alive.
  std::weak_ptr<OneShotCore> weak = self;

  CancelToken::Registration reg;
  if (cancel) {
    reg = cancel->on_cancel([weak] {
      if (auto p = weak.lock()) p->close();
    });
  }

  std::optional<asio::steady_timer> timer;
  if (bound) {
    timer.emplace(ex, *bound);
    timer->async_wait([weak](const boost::system::error_code& ec) {
      // Cancelling the timer after the wait also lands here, with an error set.
      if (ec) return;
      if (auto p = weak.lock()) p->close();
    });
  }

  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
      [core = self.get(), ex](auto handler) {
        using Handler = decltype(handler);
        std::unique_lock lock(core->mutex_);
        // Already done: no later firing would wake this handler, so it is posted now.
        if (core->done_) {
          lock.unlock();
          asio::post(ex, std::move(handler));
          return;
        }
        // The handler is move-only; sharing it makes the lambda copyable.
        auto h = std::make_shared<Handler>(std::move(handler));
        core->waiter_ = [ex, h] { asio::post(ex, [h] { std::move(*h)(); }); };
      },
      asio::use_awaitable);

  if (timer) timer->cancel();
  reg.reset();
  self->close();
}

}  // namespace kova::exporter
