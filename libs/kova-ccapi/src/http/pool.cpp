// Connections: the idle pool shared by a client's clones, and the
// non-blocking reads and writes raced against deadlines.

#include <algorithm>
#include <cstring>

#include <boost/asio/execution/context.hpp>
#include <boost/asio/query.hpp>

#include "wire.hpp"

namespace kova::ccapi {
namespace wire {

Clock::time_point after(Duration d) noexcept {
  // Far enough for every deadline of the program, near enough not to overflow.
  constexpr Duration kFar = std::chrono::hours(24 * 365);
  return Clock::now() + std::clamp(d, Duration::zero(), kFar);
}

std::uint8_t* Connection::space(std::size_t& free) noexcept {
  if (rpos > 0) {
    std::memmove(rbuf.data(), rbuf.data() + rpos, rend - rpos);
    rend -= rpos;
    rpos = 0;
  }
  free = rbuf.size() - rend;
  return rbuf.data() + rend;
}

CancelWatch::CancelWatch(const asio::any_io_executor& ex, const CancelToken& token)
    : token_(token), channel_(std::make_shared<Channel>(ex, 1)) {
  // The callback may run on any thread, and even after this watch is gone:
  // it holds the channel, never the watch.
  registration_ = token_.on_cancel([ch = channel_] { ch->try_send(ErrorCode{}); });
}

namespace {

bool would_block(const ErrorCode& ec) { return ec == asio::error::would_block || ec == asio::error::try_again; }

}  // namespace

asio::awaitable<Io> read_some(Connection& c, std::uint8_t* dst, std::size_t cap, asio::steady_timer& deadline,
                              CancelWatch* cancel) {
  for (;;) {
    ErrorCode ec;
    const std::size_t n = c.socket.read_some(asio::buffer(dst, cap), ec);
    if (!ec) co_return Io{Wake::Ready, {}, n};
    if (!would_block(ec)) co_return Io{Wake::Ready, ec, 0};
    Io w = co_await race(c.socket.async_wait(tcp::socket::wait_read, asio::deferred), deadline, cancel);
    if (w.wake != Wake::Ready || w.ec) co_return w;
  }
}

asio::awaitable<Io> fill(Connection& c, asio::steady_timer& deadline, CancelWatch* cancel) {
  std::size_t free = 0;
  std::uint8_t* at = c.space(free);
  if (free == 0) co_return Io{Wake::Ready, asio::error::no_buffer_space, 0};
  Io io = co_await read_some(c, at, free, deadline, cancel);
  c.rend += io.n;
  co_return io;
}

asio::awaitable<Io> write_all(Connection& c, std::string_view bytes, asio::steady_timer& deadline, CancelWatch* cancel) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ErrorCode ec;
    done += c.socket.write_some(asio::buffer(bytes.data() + done, bytes.size() - done), ec);
    if (!ec) continue;
    if (!would_block(ec)) co_return Io{Wake::Ready, ec, done};
    Io w = co_await race(c.socket.async_wait(tcp::socket::wait_write, asio::deferred), deadline, cancel);
    if (w.wake != Wake::Ready || w.ec) co_return w;
  }
  co_return Io{Wake::Ready, {}, done};
}

}  // namespace wire

HttpPool::~HttpPool() {
  // Closing the sockets and dropping the timers ends every idle wait.
  std::lock_guard lock(mutex_);
  idle_.clear();
}

std::unique_ptr<wire::Connection> HttpPool::checkout(const std::string& key, asio::execution_context& context) {
  for (;;) {
    std::unique_ptr<wire::Connection> conn;
    {
      std::lock_guard lock(mutex_);
      // The most recently returned connection first.
      for (auto it = idle_.rbegin(); it != idle_.rend(); ++it) {
        if (it->conn->key != key) continue;
        if (&asio::query(it->conn->socket.get_executor(), asio::execution::context) != &context) continue;
        conn = std::move(it->conn);
        idle_.erase(std::next(it).base());
        break;
      }
    }
    if (!conn) return nullptr;
    // A connection the camera has closed meanwhile reads as end of stream;
    // one with unexpected bytes waiting is no use either.
    std::uint8_t probe = 0;
    ErrorCode ec;
    conn->socket.receive(asio::buffer(&probe, 1), tcp::socket::message_peek, ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) {
      conn->reused = true;
      return conn;
    }
  }
}

void HttpPool::give_back(std::unique_ptr<wire::Connection> conn) {
  if (!conn || !conn->socket.is_open() || conn->buffered() != 0) return;
  auto timer = std::make_unique<asio::steady_timer>(conn->socket.get_executor());
  timer->expires_at(wire::after(options.idle));
  std::lock_guard lock(mutex_);
  const std::uint64_t id = next_id_++;
  timer->async_wait([weak = weak_from_this(), id](const ErrorCode& ec) {
    if (ec) return;
    if (auto self = weak.lock()) self->expire(id);
  });
  idle_.push_back(Idle{id, std::move(conn), std::move(timer)});
}

void HttpPool::expire(std::uint64_t id) {
  Idle gone;
  {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(idle_.begin(), idle_.end(), [id](const Idle& i) { return i.id == id; });
    if (it == idle_.end()) return;
    gone = std::move(*it);
    idle_.erase(it);
  }
  // `gone` closes its socket here, outside the lock.
}

std::size_t HttpPool::idle_count() {
  std::lock_guard lock(mutex_);
  return idle_.size();
}

CameraError HttpPool::deadline_error(std::string_view stage, Duration expired) const {
  CameraError e = timeout_error(stage, expired);
  if (options.on_deadline) options.on_deadline(stage, duration_ms(expired));
  return e;
}

}  // namespace kova::ccapi
