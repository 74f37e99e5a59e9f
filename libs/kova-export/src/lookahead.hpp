#pragma once
// Sending the next file's two camera requests (its size, then its download)
// while the file in hand is still arriving, so that on a slow link the
// camera's answer time between files is spent while the link is busy.
//
// Only the camera requests run early. The next file's same-name decision,
// temporary file, checks and messages all still happen in order when the
// round reaches it; a look-ahead it cannot use (an error, a changed
// decision, a stop) is cancelled and waited for, and the round then does
// what it would have done without it.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>

#include "kova_base/cancel.hpp"
#include "kova_export/oneshot.hpp"
#include "kova_export/source.hpp"

namespace kova::exporter {

using LinkClock = std::chrono::steady_clock;

// When the next file's requests should leave. A camera that answers within
// kQuickCamera leaves nothing worth hiding, so there is no look-ahead then;
// otherwise they leave once the rest of the body in hand should take no
// longer than twice the camera's answer time.
class LinkPace {
 public:
  static constexpr std::chrono::milliseconds kQuickCamera{5};
  // The rate is not judged on the first millisecond of a body (the bytes
  // that came with the reply head say nothing about the link).
  static constexpr std::chrono::milliseconds kFirstLook{1};

  // The time a file's size and download requests took together (the
  // shortest seen counts: a slow answer may be the machine's own delay).
  void requests_took(LinkClock::duration d) noexcept;
  // A new body starts arriving.
  void body_opened(LinkClock::time_point now) noexcept;
  // Whether the next file's requests should leave, with `received` bytes of
  // the body in hand so far and `left` still to come.
  bool time_to_look_ahead(std::uint64_t received, std::uint64_t left, LinkClock::time_point now) const noexcept;

 private:
  std::optional<LinkClock::duration> answer_;
  LinkClock::time_point body_start_{};
};

// What the early requests gave.
struct EarlyRequests {
  CameraResult<std::optional<std::uint64_t>> size = std::optional<std::uint64_t>{};
  // Absent when the size request failed or gave no size.
  std::optional<CameraResult<std::unique_ptr<DownloadSource>>> stream;
  LinkClock::duration took{};
};

// One file's early requests, running on a strand of their own beside the round.
class LookAhead {
 public:
  LookAhead(std::size_t index, std::string path, CameraSource& source, CancelToken token,
            const boost::asio::any_io_executor& ex);
  LookAhead(const LookAhead&) = delete;
  LookAhead& operator=(const LookAhead&) = delete;

  std::size_t index() const noexcept { return index_; }
  // Waits for the requests to end and gives what they gave (nothing when
  // their task ended without an answer). A cancel of the job ends them.
  boost::asio::awaitable<std::optional<EarlyRequests>> take();
  // Cancels what is still under way and waits for it to end.
  boost::asio::awaitable<void> drop();

 private:
  std::size_t index_;
  boost::asio::any_io_executor strand_;
  std::shared_ptr<boost::asio::cancellation_signal> signal_;
  OneShotReceiver<EarlyRequests> answer_;
  // The job's cancel ends the early requests at once, wherever the round is.
  CancelToken::Registration on_cancel_;
};

}  // namespace kova::exporter
