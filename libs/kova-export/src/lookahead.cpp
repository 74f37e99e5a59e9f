#include "lookahead.hpp"

#include <algorithm>
#include <utility>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>

#include "kova_log/logging.hpp"

namespace kova::exporter {

namespace asio = boost::asio;

void LinkPace::requests_took(LinkClock::duration d) noexcept { answer_ = answer_ ? std::min(*answer_, d) : d; }

void LinkPace::body_opened(LinkClock::time_point now) noexcept { body_start_ = now; }

bool LinkPace::time_to_look_ahead(std::uint64_t received, std::uint64_t left, LinkClock::time_point now) const noexcept {
  if (!answer_ || *answer_ < kQuickCamera) return false;
  const auto elapsed = now - body_start_;
  if (elapsed < kFirstLook || received == 0) return false;
  // left / (received / elapsed) <= 2 * answer, without dividing.
  const double rest = static_cast<double>(left) * std::chrono::duration<double>(elapsed).count();
  return rest <= 2.0 * std::chrono::duration<double>(*answer_).count() * static_cast<double>(received);
}

namespace {

asio::awaitable<void> send_requests(CameraSource& source, std::string path, CancelToken token,
                                    OneShotSender<EarlyRequests> out) {
  // A drop or a job cancel reaches the requests through their operations,
  // which end with an error as a value; the task itself must not throw at its
  // next step (that would end the program), it still sends what it has.
  co_await asio::this_coro::throw_if_cancelled(false);
  EarlyRequests r;
  const auto start = LinkClock::now();
  r.size = co_await source.file_size(path);
  if (r.size && *r.size) r.stream = co_await source.open_download(path, std::move(token));
  r.took = LinkClock::now() - start;
  out.send(std::move(r));
}

OneShotReceiver<EarlyRequests> spawn_requests(CameraSource& source, std::string path, CancelToken token,
                                              const asio::any_io_executor& strand,
                                              const std::shared_ptr<asio::cancellation_signal>& signal) {
  auto [sender, receiver] = make_oneshot<EarlyRequests>();
  asio::co_spawn(strand, send_requests(source, std::move(path), std::move(token), std::move(sender)),
                 // The handler holds the signal: its slot stays in use until the task has ended.
                 asio::bind_cancellation_slot(signal->slot(), [keep = signal](std::exception_ptr e) {
                   if (e) kova::log::panic(kova::log::exception_text(e));
                 }));
  return std::move(receiver);
}

// The signal belongs to the requests' strand: it is emitted there.
void cancel_on(const asio::any_io_executor& strand, const std::shared_ptr<asio::cancellation_signal>& signal) {
  asio::post(strand, [signal] { signal->emit(asio::cancellation_type::terminal); });
}

}  // namespace

LookAhead::LookAhead(std::size_t index, std::string path, CameraSource& source, CancelToken token,
                     const asio::any_io_executor& ex)
    : index_(index),
      strand_(asio::make_strand(ex)),
      signal_(std::make_shared<asio::cancellation_signal>()),
      answer_(spawn_requests(source, std::move(path), token, strand_, signal_)) {
  // Any thread may cancel the token; the callback holds what it uses.
  on_cancel_ = token.on_cancel([strand = strand_, signal = signal_] { cancel_on(strand, signal); });
}

asio::awaitable<std::optional<EarlyRequests>> LookAhead::take() { co_return co_await answer_.receive(); }

asio::awaitable<void> LookAhead::drop() {
  cancel_on(strand_, signal_);
  (void)co_await answer_.receive();
}

}  // namespace kova::exporter
