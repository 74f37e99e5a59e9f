/*
 * Declares the camera calls the commands await: finding cameras, fetching and caching the list of
 * endpoints, and repeating requests that failed. The fallible calls return a value or a
 * CameraError. The cache field and the client are passed by reference, so the caller must keep
 * both alive until the awaited call has ended.
 */
#pragma once
// TEMPORARY: the camera client calls this module expects, declared until the
// camera client's own headers land. Removed at the merge.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "kova_ccapi/api_list.hpp"
#include "kova_ccapi/battery.hpp"
#include "kova_ccapi/contents.hpp"
#include "kova_ccapi/cr3.hpp"
#include "kova_ccapi/device.hpp"
#include "kova_ccapi/event.hpp"
#include "kova_ccapi/heic_builder.hpp"
#include "kova_ccapi/heif.hpp"
#include "kova_ccapi/info.hpp"
#include "kova_ccapi/device_description.hpp"
#include "kova_ccapi/guarded.hpp"
#include "kova_ccapi/http.hpp"

namespace kova::ccapi {

using ApiListCacheField = Guarded<std::optional<ApiListCache>>;

CameraResult<ApiList> parse_api_list(std::string_view text);
std::optional<std::string> lookup_endpoint(const ApiList& list, std::string_view name);
std::optional<std::string> api_version(const ApiList& list);
boost::asio::awaitable<CameraResult<ApiList>> fetch_api_list(ApiListCacheField& cache, const CameraClient& client);

struct RetryPolicy {
  std::string op;
  // Counts the first try as well, so 2 allows one repeat.
  unsigned max_attempts = 2;
};
std::chrono::milliseconds retry_delay(unsigned n);
// Only errors of kind Retryable are repeated; another error, or that of the last attempt, is
// returned as it came. The policy is held by reference and must live until the coroutine ends,
// while the callable is kept in its frame.
template <class F>
auto with_retry(const RetryPolicy& policy, F attempt) -> decltype(attempt()) {
  // A limit of 0 is treated as 1, so the request is made at least once.
  const unsigned max = policy.max_attempts < 1 ? 1 : policy.max_attempts;
  for (unsigned n = 1;; ++n) {
    auto r = co_await attempt();
    if (r || !r.error().is(CameraError::Kind::Retryable) || n >= max) co_return r;
    boost::asio::steady_timer t(co_await boost::asio::this_coro::executor, retry_delay(n));
    co_await t.async_wait(boost::asio::use_awaitable);
  }
}

boost::asio::awaitable<CameraResult<std::vector<DiscoveredCamera>>> discover(Duration window);


}  // namespace kova::ccapi

