#pragma once
// Racing a camera step against a timer. The step runs as a task of its own;
// when the timer fires first the step is abandoned: it keeps running until
// its own deadlines end it, but nobody waits for it any more. The step must
// therefore own everything it uses (copies of clients, shared state).

#include <chrono>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace kova::app {

// Runs `make_step()` (a callable returning an awaitable of T) and waits at
// most `limit` for its value. Absent when the limit passed first.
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

  // The timer and the value are touched only on one strand, so the step's
  // end and the wait can never miss each other.
  struct Shared {
    explicit Shared(const Strand& s) : timer(s) {}
    asio::steady_timer timer;
    std::optional<T> value;
  };
  auto ex = co_await asio::this_coro::executor;
  Strand strand = asio::make_strand(ex);
  auto shared = std::make_shared<Shared>(strand);
  auto run_step = [shared, strand, step = std::move(make_step)]() mutable -> asio::awaitable<void> {
    std::optional<T> value(co_await step());
    asio::post(strand, [shared, value = std::move(value)]() mutable {
      shared->value = std::move(value);
      shared->timer.cancel();
    });
  };
  asio::co_spawn(ex, std::move(run_step), asio::detached);

  auto wait = [shared, limit]() -> asio::awaitable<std::optional<T>> {
    shared->timer.expires_after(limit);
    if (!shared->value) co_await shared->timer.async_wait(asio::as_tuple(asio::use_awaitable));
    co_return std::exchange(shared->value, std::nullopt);
  };
  co_return co_await asio::co_spawn(strand, std::move(wait), asio::use_awaitable);
}

}  // namespace kova::app
