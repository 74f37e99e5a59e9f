#pragma once
// Racing a camera step against a timer. The step runs as a task of its own;
// when the timer fires first the step is cancelled, not merely abandoned: a
// terminal cancellation reaches the I/O it waits on, which ends at once and
// closes its connection, and a request it would start afterwards is refused.
// So no camera request outlives the command that made it. The step must still
// own everything it uses (copies of clients, shared state): it may take a
// moment after the wait to unwind.

#include <chrono>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace kova::app {

// Runs `make_step()` (a callable returning an awaitable of T) and waits at
// most `limit` for its value. Absent when the limit passed first; the step
// has then been cancelled.
//
// Callers pass a named callable (std::move of a local): g++ 12 may destroy a
// closure twice when it is a temporary inside a co_await expression, so no
// closure here is ever one.
template <class F>
auto within(std::chrono::steady_clock::duration limit, F&& make_step)
    -> boost::asio::awaitable<std::optional<typename std::invoke_result_t<F&>::value_type>> {
  namespace asio = boost::asio;
  using T = typename std::invoke_result_t<F&>::value_type;
  using Strand = asio::strand<asio::any_io_executor>;

  // The step and the wait both run on one strand: the step's end, the timer
  // and the cancellation signal (which is not thread-safe) never race.
  struct Shared {
    explicit Shared(const Strand& s) : timer(s) {}
    asio::steady_timer timer;
    asio::cancellation_signal cancel;
    std::optional<T> value;
    bool finished = false;
  };
  auto ex = co_await asio::this_coro::executor;
  Strand strand = asio::make_strand(ex);
  auto shared = std::make_shared<Shared>(strand);
  auto run_step = [shared, step = std::move(make_step)]() mutable -> asio::awaitable<void> {
    // A cancelled operation reports operation_aborted as a value; the
    // transport turns it into an error the step returns like any other.
    co_await asio::this_coro::throw_if_cancelled(false);
    std::optional<T> value(co_await step());
    shared->value = std::move(value);
    shared->finished = true;
    shared->timer.cancel();
  };
  asio::co_spawn(strand, std::move(run_step), asio::bind_cancellation_slot(shared->cancel.slot(), asio::detached));

  auto wait = [shared, limit]() -> asio::awaitable<std::optional<T>> {
    shared->timer.expires_after(limit);
    if (!shared->finished) co_await shared->timer.async_wait(asio::as_tuple(asio::use_awaitable));
    if (!shared->finished) shared->cancel.emit(asio::cancellation_type::terminal);
    co_return std::exchange(shared->value, std::nullopt);
  };
  co_return co_await asio::co_spawn(strand, std::move(wait), asio::use_awaitable);
}

}  // namespace kova::app
