#include "kova_ccapi/retry.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace kova::ccapi {

Duration retry_delay(unsigned failed_attempt) noexcept {
  using namespace std::chrono_literals;
  const unsigned k = std::min(failed_attempt == 0 ? 0u : failed_attempt - 1, 16u);
  // 500 ms * 2^k stays below 2^63 ns for every k up to 16.
  return std::min<Duration>(Duration(500ms) * (std::int64_t{1} << k), Duration(2s));
}

boost::asio::awaitable<void> retry_sleep(Duration d) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, d);
  // A cancelled sleep ends early without an exception; the next attempt then
  // finds its task cancelled and sends nothing.
  co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
}

}  // namespace kova::ccapi
