#pragma once
// Inside the transport: connections, the pool, deadline races and the body
// reader. Only the http translation units include this.

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>

#include "kova_ccapi/http.hpp"

namespace kova::ccapi {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using ErrorCode = boost::system::error_code;

namespace wire {

// Read-ahead buffer of a connection: reply heads and chunked bodies pass through it.
inline constexpr std::size_t kReadAhead = 64 * 1024;
inline constexpr std::size_t kHeaderLimit = 32 * 1024;
// The most bytes one chunk read hands out. Larger reads measured no faster
// once chunks land in aligned memory (kova::ChunkBuffer).
inline constexpr std::size_t kChunkBytes = 64 * 1024;

using Parser = bhttp::response_parser<bhttp::buffer_body>;

// A time point `d` from now, kept far from overflow.
Clock::time_point after(Duration d) noexcept;

struct Connection {
  explicit Connection(const asio::any_io_executor& ex) : socket(ex), rbuf(kReadAhead) {}

  std::size_t buffered() const noexcept { return rend - rpos; }
  const std::uint8_t* data() const noexcept { return rbuf.data() + rpos; }
  void consume(std::size_t n) noexcept {
    rpos += n;
    if (rpos == rend) rpos = rend = 0;
  }
  // Moves the unread bytes to the front and gives the free space behind them.
  std::uint8_t* space(std::size_t& free) noexcept;

  tcp::socket socket;
  std::string key;  // host:port of the pool
  ChunkBuffer rbuf;  // aligned: the kernel copies into it
  std::size_t rpos = 0;
  std::size_t rend = 0;
  bool reused = false;  // came out of the pool
  tcp protocol = tcp::v4();  // of the endpoint it was connected to; kept across the pool
};

// Wakes a pending wait when a CancelToken fires, from whatever thread cancels it.
class CancelWatch {
 public:
  using Channel = asio::experimental::concurrent_channel<void(ErrorCode)>;
  CancelWatch(const asio::any_io_executor& ex, const CancelToken& token);
  bool cancelled() const noexcept { return token_.is_cancelled(); }
  Channel& channel() noexcept { return *channel_; }

 private:
  CancelToken token_;
  std::shared_ptr<Channel> channel_;
  CancelToken::Registration registration_;
};

enum class Wake { Ready, Deadline, Cancelled, Aborted };

struct Io {
  Wake wake = Wake::Ready;
  ErrorCode ec;  // with Ready: the operation's own result (eof included)
  std::size_t n = 0;
};

// Races a deferred operation completing with an error code against the
// deadline timer and, when given, the cancellation watch. The token is looked
// at first on every wake-up.
template <class Op>
asio::awaitable<Io> race(Op op, asio::steady_timer& deadline, CancelWatch* cancel) {
  using asio::experimental::make_parallel_group;
  using asio::experimental::wait_for_one;
  auto aborted = [](const ErrorCode& ec) { return ec == asio::error::operation_aborted || ec == asio::experimental::error::channel_cancelled; };
  if (cancel) {
    auto [order, op_ec, timer_ec, cancel_ec] =
        co_await make_parallel_group(std::move(op), deadline.async_wait(asio::deferred),
                                     cancel->channel().async_receive(asio::deferred))
            .async_wait(wait_for_one(), asio::use_awaitable);
    if (cancel->cancelled()) co_return Io{Wake::Cancelled, {}, 0};
    switch (order[0]) {
      case 0: co_return Io{aborted(op_ec) ? Wake::Aborted : Wake::Ready, op_ec, 0};
      case 1: co_return Io{aborted(timer_ec) ? Wake::Aborted : Wake::Deadline, {}, 0};
      default: co_return Io{aborted(cancel_ec) ? Wake::Aborted : Wake::Cancelled, {}, 0};
    }
  }
  auto [order, op_ec, timer_ec] = co_await make_parallel_group(std::move(op), deadline.async_wait(asio::deferred))
                                      .async_wait(wait_for_one(), asio::use_awaitable);
  if (order[0] == 0) co_return Io{aborted(op_ec) ? Wake::Aborted : Wake::Ready, op_ec, 0};
  co_return Io{aborted(timer_ec) ? Wake::Aborted : Wake::Deadline, {}, 0};
}

// Reads at least one byte into [dst, dst + cap); EOF is Ready with asio::error::eof.
asio::awaitable<Io> read_some(Connection& c, std::uint8_t* dst, std::size_t cap, asio::steady_timer& deadline,
                              CancelWatch* cancel);
// Reads more bytes into the connection's read-ahead buffer.
asio::awaitable<Io> fill(Connection& c, asio::steady_timer& deadline, CancelWatch* cancel);
asio::awaitable<Io> write_all(Connection& c, std::string_view bytes, asio::steady_timer& deadline, CancelWatch* cancel);

// What one body read came to.
struct ChunkRead {
  enum Kind { Data, End, Deadline, Failed, Aborted } kind = Data;
  std::size_t n = 0;
  std::string detail;  // Failed
};

}  // namespace wire

// The shared HTTP client of a CameraClient and its clones.
class HttpPool {
 public:
  HttpPool(Duration connect, ClientOptions options) : connect_timeout(connect), options(std::move(options)) {}
  ~HttpPool();
  HttpPool(const HttpPool&) = delete;
  HttpPool& operator=(const HttpPool&) = delete;

  // A live idle connection to `key`, bound to the caller's executor, if any.
  std::unique_ptr<wire::Connection> checkout(const std::string& key, const asio::any_io_executor& ex);
  // Keeps a connection whose reply was read to its end, for `options.idle`.
  // A thread of the pool, started with the first idle connection, closes
  // each one once it has been idle that long (no timer of the pool keeps a
  // runtime's executor busy); all of them go when the last clone of the
  // client goes, or at close_idle().
  void give_back(std::unique_ptr<wire::Connection> conn);
  // Closes every idle connection now (the camera was disconnected). Requests
  // still running keep theirs; those come back and age out as usual.
  void close_idle();
  std::size_t idle_count();

  // timeout_error, then the deadline observer.
  CameraError deadline_error(std::string_view stage, Duration expired) const;

  const Duration connect_timeout;
  const ClientOptions options;

 private:
  // Idle sockets are kept as bare descriptors: they belong to no executor,
  // so the pool may outlive the runtime that opened them.
  struct Idle {
    Idle(int fd, tcp protocol, std::string key, Clock::time_point since)
        : fd(fd), protocol(protocol), key(std::move(key)), since(since) {}
    Idle(Idle&& o) noexcept : fd(std::exchange(o.fd, -1)), protocol(o.protocol), key(std::move(o.key)), since(o.since) {}
    Idle& operator=(Idle&& o) noexcept;
    ~Idle();
    int fd = -1;
    tcp protocol;
    std::string key;
    Clock::time_point since;
  };
  // Takes the connections idle for too long out of the list (under the lock).
  std::vector<Idle> take_expired(Clock::time_point now);

  // Waits for the oldest idle connection to age out, closes what has, and
  // sleeps while there is none; ends when the pool goes.
  void reap(std::stop_token stop);

  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::vector<Idle> idle_;
  // Last, so that it is stopped and joined before the rest goes.
  std::jthread reaper_;
};

// The open body of a reply: decides how the body is delimited and hands it
// out chunk by chunk; gives its connection back to the pool once the body has
// been read to its end on a keep-alive connection, and closes it otherwise.
class DownloadBody {
 public:
  DownloadBody(std::shared_ptr<HttpPool> pool, std::unique_ptr<wire::Connection> conn, std::unique_ptr<wire::Parser> parser);
  ~DownloadBody();
  DownloadBody(const DownloadBody&) = delete;
  DownloadBody& operator=(const DownloadBody&) = delete;

  // The exact body length when the reply declares it.
  std::optional<std::uint64_t> declared_length() const noexcept { return declared_; }
  bool finished() const noexcept { return finished_; }
  const std::shared_ptr<HttpPool>& pool() const noexcept { return pool_; }
  unsigned reads_since_yield = 0;  // kept by next_chunk

  // How many bytes a read offered `max` may bring: no more than a declared
  // length has left (a small body never makes its reader grow a large buffer).
  std::size_t read_size(std::size_t max) const noexcept;
  // Writes at most `max` (> 0) bytes at `dst`; Data with the count, or End at
  // the end of the body.
  asio::awaitable<wire::ChunkRead> read(std::uint8_t* dst, std::size_t max, asio::steady_timer& deadline);

 private:
  enum class Mode { Empty, Length, Chunked, UntilClose };
  asio::awaitable<wire::ChunkRead> read_chunked(std::uint8_t* dst, std::size_t max, asio::steady_timer& deadline);
  void finish();
  void broken();

  std::shared_ptr<HttpPool> pool_;
  std::unique_ptr<wire::Connection> conn_;
  std::unique_ptr<wire::Parser> parser_;
  Mode mode_ = Mode::Empty;
  std::uint64_t remaining_ = 0;
  std::optional<std::uint64_t> declared_;
  bool keep_alive_ = false;
  bool finished_ = false;
  bool failed_ = false;
};

namespace wire {

// Where a request goes, from its absolute URL.
struct Target {
  std::string host;  // to connect to (an IPv6 address without brackets)
  std::uint16_t port = 80;
  std::string host_header;
  std::string target;  // origin form: path and query, never a fragment
  std::string key;     // host:port, the pool's key
  std::optional<std::string> authorization;  // from the URL's user information
};

// ConnectionLost when the URL is unusable; the text never repeats the URL.
CameraResult<Target> parse_target(std::string_view url);
// Percent-encodes the bytes that a URL path or query may not carry as they are.
std::string encode_path(std::string_view path);
std::string base64(std::string_view bytes);
// Protocol, status 0: a body longer than `cap`.
CameraError body_too_large(std::size_t cap);

struct Request {
  bhttp::verb method = bhttp::verb::get;
  std::string url;                   // absolute: base URL + path
  std::optional<std::string> range;  // the Range header's value
};

// A reply whose head has arrived.
struct OpenReply {
  std::uint16_t status = 0;
  HeaderPairs headers;
  std::unique_ptr<DownloadBody> body;
};

// Sends the request (following redirects, resending once on a fresh
// connection when a pooled one proves stale) and waits for the final reply
// head until `head_deadline`. An expiry is reported with `stage` and `bound`.
asio::awaitable<CameraResult<OpenReply>> open_reply(const std::shared_ptr<HttpPool>& pool, Request request,
                                                    Clock::time_point head_deadline, CancelWatch* cancel,
                                                    std::string_view stage, Duration bound);

}  // namespace wire
}  // namespace kova::ccapi
