#pragma once
// Trying a read operation again while the camera answers busy (HTTP 503):
// short, growing waits, a fixed number of attempts, every other error at once.

#include <algorithm>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "kova_ccapi/error.hpp"
#include "kova_ccapi/http.hpp"
#include "kova_log/logging.hpp"

namespace kova::ccapi {

// How the wait between two attempts is spent.
using RetryPause = std::function<boost::asio::awaitable<void>(Duration)>;

struct RetryPolicy {
  std::string op;             // the operation's name in the log events
  unsigned max_attempts = 2;  // attempts in all; 0 counts as 1
  RetryPause pause;           // empty: a timer on the caller's executor
};

// The wait after attempt `failed_attempt` (1 for the first) failed busy:
// 500 ms, doubling per failure, at most 2 s.
Duration retry_delay(unsigned failed_attempt) noexcept;

// The default pause: an asynchronous sleep on the caller's executor.
boost::asio::awaitable<void> retry_sleep(Duration d);

// Runs `attempt` (callable again and again, each call giving an
// awaitable<CameraResult<T>>) until it succeeds, fails with anything but
// Retryable, or the attempts are used up; gives that last result.
template <class Attempt>
auto with_retry(RetryPolicy policy, Attempt attempt) -> std::invoke_result_t<Attempt&> {
  const unsigned attempts = std::max(1u, policy.max_attempts);
  for (unsigned n = 1;; ++n) {
    auto result = co_await attempt();
    if (result || !result.error().is(CameraError::Kind::Retryable)) co_return std::move(result);
    if (n >= attempts) {
      KOVA_WARN(log::kRetry, "相机一直忙，重试用尽", {"op", policy.op}, {"attempts", attempts});
      co_return std::move(result);
    }
    const Duration delay = retry_delay(n);
    KOVA_INFO(log::kRetry, "相机忙，退避后重试", {"op", policy.op}, {"attempt", n}, {"delay_ms", duration_ms(delay)});
    if (policy.pause) co_await policy.pause(delay);
    else co_await retry_sleep(delay);
  }
}

}  // namespace kova::ccapi
