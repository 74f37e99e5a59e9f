// Connections: the idle pool shared by a client's clones, and the
// non-blocking reads and writes raced against deadlines.

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <sys/socket.h>
#include <unistd.h>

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

HttpPool::Idle& HttpPool::Idle::operator=(Idle&& o) noexcept {
  if (this != &o) {
    if (fd >= 0) ::close(fd);
    fd = std::exchange(o.fd, -1);
    protocol = o.protocol;
    key = std::move(o.key);
    since = o.since;
  }
  return *this;
}

HttpPool::Idle::~Idle() {
  if (fd >= 0) ::close(fd);
}

HttpPool::~HttpPool() = default;

std::vector<HttpPool::Idle> HttpPool::take_expired(Clock::time_point now) {
  std::vector<Idle> expired;
  for (auto it = idle_.begin(); it != idle_.end();) {
    if (now - it->since >= options.idle) {
      expired.push_back(std::move(*it));
      it = idle_.erase(it);
    } else {
      ++it;
    }
  }
  return expired;
}

std::unique_ptr<wire::Connection> HttpPool::checkout(const std::string& key, const asio::any_io_executor& ex) {
  for (;;) {
    std::optional<Idle> found;
    std::vector<Idle> expired;  // closed outside the lock
    {
      std::lock_guard lock(mutex_);
      expired = take_expired(Clock::now());
      // The most recently returned connection first.
      for (auto it = idle_.rbegin(); it != idle_.rend(); ++it) {
        if (it->key != key) continue;
        found.emplace(std::move(*it));
        idle_.erase(std::next(it).base());
        break;
      }
    }
    if (!found) return nullptr;
    // A connection the camera has closed meanwhile reads as end of stream;
    // one with unexpected bytes waiting is no use either.
    std::uint8_t probe = 0;
    const auto n = ::recv(found->fd, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) continue;
    auto conn = std::make_unique<wire::Connection>(ex);
    ErrorCode ec;
    conn->socket.assign(found->protocol, found->fd, ec);
    if (ec) continue;
    found->fd = -1;  // the socket owns it now
    conn->socket.non_blocking(true, ec);
    conn->key = key;
    conn->protocol = found->protocol;
    conn->reused = true;
    return conn;
  }
}

void HttpPool::give_back(std::unique_ptr<wire::Connection> conn) {
  if (!conn || !conn->socket.is_open() || conn->buffered() != 0) return;
  ErrorCode ec;
  const int fd = conn->socket.release(ec);
  if (ec) return;
  Idle entry(fd, conn->protocol, std::move(conn->key), Clock::now());
  std::vector<Idle> expired;  // closed outside the lock
  {
    std::lock_guard lock(mutex_);
    expired = take_expired(entry.since);
    idle_.push_back(std::move(entry));
    if (!reaper_.joinable()) reaper_ = std::jthread([this](std::stop_token stop) { reap(stop); });
  }
  // The reaper is not woken: it looks at least once per idle period (see
  // reap), which is on time for this connection too. Waking it on every
  // request cost a thread switch each.
}

void HttpPool::close_idle() {
  std::vector<Idle> all;
  std::lock_guard lock(mutex_);
  all.swap(idle_);
}

std::size_t HttpPool::idle_count() {
  std::lock_guard lock(mutex_);
  return idle_.size();
}

void HttpPool::reap(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  while (!stop.stop_requested()) {
    if (idle_.empty()) {
      // A look once per idle period finds any connection given back
      // meanwhile before it has been idle that long, so nobody wakes this
      // thread (only the pool going does).
      wake_.wait_for(lock, stop, std::max<Duration>(options.idle, std::chrono::milliseconds(1)), [] { return false; });
      continue;
    }
    const auto oldest = std::min_element(idle_.begin(), idle_.end(),
                                         [](const Idle& a, const Idle& b) { return a.since < b.since; })->since;
    // Woken early only by the pool going; a connection given back meanwhile
    // ages out after the oldest.
    wake_.wait_until(lock, stop, oldest + options.idle, [] { return false; });
    std::vector<Idle> expired = take_expired(Clock::now());
    lock.unlock();
    expired.clear();  // the descriptors close here, outside the lock
    lock.lock();
  }
}

void close_idle_connections(const CameraClient& client) {
  if (client.pool()) client.pool()->close_idle();
}

std::size_t idle_connection_count(const CameraClient& client) { return client.pool() ? client.pool()->idle_count() : 0; }

CameraError HttpPool::deadline_error(std::string_view stage, Duration expired) const {
  CameraError e = timeout_error(stage, expired);
  if (options.on_deadline) options.on_deadline(stage, duration_ms(expired));
  return e;
}

}  // namespace kova::ccapi
