/*
 * Runs the simulated camera's HTTP side: run_server opens the card, binds the listener, prints the
 * base URL and serves until a signal stops the io_context. One coroutine accepts connections and
 * starts a session for each socket. A session reads requests in turn, checks them against the
 * configured faults, gets its answer from the fault or from the camera, may hold it as a long
 * poll, and hands it to send_reply, which applies latency, rate limit and body faults. Sessions
 * run on several threads and share one Shared block, which is filled before the accept loop
 * starts.
 */
#include "server.hpp"

#include <sys/sendfile.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include "camera.hpp"
#include "faults.hpp"

namespace camsim {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// Makes an awaited operation return its error code in a tuple instead of throwing, so a lost
// connection is an ordinary value to test inside the detached coroutines.
constexpr auto nothrow = asio::as_tuple(asio::use_awaitable);
constexpr auto kHoldLimit = 30s;
constexpr auto kHoldTick = 50ms;

// Spreads the bytes of every connection over one shared link of a fixed rate:
// each piece of a body books the next free slot of the link and is sent when
// its slot begins.
class Pacer {
 public:
  // Rate 0 gives a cost of zero, which avoids the division; 1,000,000 bytes per second gives 1000
  // ns per byte.
  explicit Pacer(std::uint64_t rate) : ns_per_byte_(rate ? 1e9 / static_cast<double>(rate) : 0.0) {}

  // Reserves link time and returns when it begins; the caller does the waiting, so the lock is
  // held just for the arithmetic. At 1,000,000 bytes per second, two sessions that book 20,000
  // bytes at the same moment t get t and t + 20 ms. Taking the later of now and next_ keeps an
  // idle link from saving up unused time for a burst.
  Clock::time_point book(std::uint64_t bytes) {
    std::lock_guard lock(mutex_);
    const auto start = std::max(Clock::now(), next_);
    next_ = start + std::chrono::nanoseconds(static_cast<std::int64_t>(static_cast<double>(bytes) * ns_per_byte_));
    return start;
  }

 private:
  std::mutex mutex_;
  Clock::time_point next_{};
  double ns_per_byte_;
};

struct Shared {
  std::shared_ptr<Camera> camera;
  Faults faults;
  std::uint64_t latency_ms = 0;
  std::uint64_t rate_piece = 0;  // bytes per booked slot: about 20 ms of the link
  std::unique_ptr<Pacer> pacer;
  bool log = false;
};

asio::awaitable<void> sleep_for(Clock::duration d) {
  asio::steady_timer t(co_await asio::this_coro::executor);
  t.expires_after(d);
  co_await t.async_wait(nothrow);
}

// A slot that has already begun, as on an idle link, returns at once without setting up a timer.
asio::awaitable<void> sleep_until(Clock::time_point at) {
  if (at <= Clock::now()) co_return;
  asio::steady_timer t(co_await asio::this_coro::executor);
  t.expires_at(at);
  co_await t.async_wait(nothrow);
}

std::string reason(unsigned status) {
  auto r = http::obsolete_reason(http::int_to_status(status));
  return r.empty() ? std::string("Status") : std::string(r);
}

// Without a declared length the body ends when the connection closes.
std::string head_text(const Reply& r, std::optional<std::uint64_t> declared, bool keep_alive) {
  std::string h = "HTTP/1.1 " + std::to_string(r.status) + " " + reason(r.status) + "\r\n";
  if (!r.content_type.empty()) h += "Content-Type: " + r.content_type + "\r\n";
  for (const auto& [k, v] : r.headers) h += k + ": " + v + "\r\n";
  // An empty body still announces a length of 0, so the peer on a kept connection knows that
  // nothing follows.
  if (declared) h += "Content-Length: " + std::to_string(*declared) + "\r\n";
  h += keep_alive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
  return h;
}

// Copies n file bytes to the socket inside the kernel. The offset goes in through a local
// variable, so the descriptor's own position stays untouched and replies that share one open file
// don't disturb each other.
asio::awaitable<bool> send_file(tcp::socket& s, int fd, std::uint64_t offset, std::uint64_t n) {
  while (n > 0) {
    off_t at = static_cast<off_t>(offset);
    const ssize_t w = ::sendfile(s.native_handle(), fd, &at, static_cast<std::size_t>(std::min<std::uint64_t>(n, 1u << 30)));
    if (w > 0) {
      offset += static_cast<std::uint64_t>(w);
      n -= static_cast<std::uint64_t>(w);
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    // The socket's send buffer is full. This relies on the non-blocking mode set in session;
    // without it sendfile would block a thread of the io_context instead of suspending this
    // coroutine.
    if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      auto [ec] = co_await s.async_wait(tcp::socket::wait_write, nothrow);
      if (ec) co_return false;
      continue;
    }
    co_return false;  // an error, or the file shrank under us
  }
  co_return true;
}

// Sends body bytes [from, from + n) of the reply, across its segments.
asio::awaitable<bool> send_range(tcp::socket& s, const Reply& r, std::uint64_t from, std::uint64_t n) {
  // Position of the current segment within the whole body. With segments of 100 and 900 bytes,
  // from = 50 and n = 200 send the last 50 bytes of the first segment, then 150 from the start of
  // the second.
  std::uint64_t seg_start = 0;
  for (const auto& seg : r.body) {
    const std::uint64_t size = seg.size();
    if (n == 0) break;
    if (from < seg_start + size) {
      const std::uint64_t inner = from - seg_start;
      const std::uint64_t m = std::min(n, size - inner);
      if (seg.file) {
        if (!co_await send_file(s, seg.file->fd(), seg.offset + inner, m)) co_return false;
      } else {
        auto [ec, w] = co_await asio::async_write(s, asio::buffer(seg.memory.data() + inner, m), nothrow);
        if (ec) co_return false;
      }
      from += m;
      n -= m;
    }
    seg_start += size;
  }
  co_return true;
}

// Writes the reply as the faults and the link allow; false when the
// connection must not be used again.
asio::awaitable<bool> send_reply(tcp::socket& s, const Reply& r, const std::optional<FaultPlan>& f, bool head_only,
                                 bool keep_alive, Shared& sh) {
  // The general latency and a StallHead delay add up, and both pass before the first byte of the
  // head.
  const std::uint64_t wait = sh.latency_ms + (f && f->action == FaultAction::StallHead ? f->ms : 0);
  if (wait) co_await sleep_for(std::chrono::milliseconds(wait));

  const std::uint64_t total = r.length();
  // declared is what Content-Length announces, to_send is how much of the body really goes out;
  // the faults below move them apart or shorten both.
  std::uint64_t declared = total, to_send = total;
  bool close_after = !keep_alive;
  std::optional<std::uint64_t> stall_at;
  std::uint64_t step = 0, pause_ms = 0;
  if (f) {
    switch (f->action) {
      // For a body of 1000 bytes, a delta of -10 declares and sends 990, so the framing holds and
      // the connection can stay open. A delta of +10 declares 1010 but sends 1000, and the
      // connection has to close because the peer still waits for 10 bytes. A negative delta beyond
      // the body's size stops at 0.
      case FaultAction::WrongLength:
        declared = f->delta < 0 ? total - std::min<std::uint64_t>(total, static_cast<std::uint64_t>(-f->delta))
                                : total + static_cast<std::uint64_t>(f->delta);
        if (f->delta < 0) to_send = declared;
        if (f->delta > 0) close_after = true;
        break;
      case FaultAction::StallBody: stall_at = f->offset_in(total); break;
      case FaultAction::CloseBody:
        to_send = f->offset_in(total);
        close_after = true;
        break;
      case FaultAction::Trickle:
        step = f->bytes;
        pause_ms = f->interval_ms;
        break;
      case FaultAction::Endless: close_after = true; break;
      default: break;
    }
  }
  const bool endless = f && f->action == FaultAction::Endless;
  const std::string head = head_text(r, endless ? std::nullopt : std::optional<std::uint64_t>(declared), !close_after);
  // A HEAD request gets the same head as a GET, length included, but no body; the body faults
  // therefore show in the announced length and the Connection header at most.
  if (head_only) {
    auto [ec, n] = co_await asio::async_write(s, asio::buffer(head), nothrow);
    co_return !ec && !close_after;
  }

  // With nothing to pace, stall or cut, an in-memory body of at most one segment leaves together
  // with its head in one gathered write. File segments and longer bodies take the loop below.
  const bool plain = !stall_at && step == 0 && !sh.pacer && to_send == total && !endless;
  if (plain && r.body.size() <= 1 && (r.body.empty() || !r.body[0].file)) {
    std::vector<asio::const_buffer> bufs{asio::buffer(head)};
    if (!r.body.empty()) bufs.push_back(asio::buffer(r.body[0].memory));
    auto [ec, n] = co_await asio::async_write(s, bufs, nothrow);
    co_return !ec && !close_after;
  }
  {
    auto [ec, n] = co_await asio::async_write(s, asio::buffer(head), nothrow);
    if (ec) co_return false;
  }
  std::uint64_t pos = 0;
  bool stalled = false;
  while (pos < to_send) {
    // This test comes before the piece is cut to the stall offset; otherwise a piece at that
    // offset would be zero bytes long and the loop would not advance. With 1000 bytes and a stall
    // at 400, the loop sends 400, sleeps once, then sends 600.
    if (stall_at && !stalled && pos >= *stall_at) {
      co_await sleep_for(std::chrono::milliseconds(f->ms));
      stalled = true;
    }
    std::uint64_t n = to_send - pos;
    if (stall_at && !stalled) n = std::min(n, *stall_at - pos);
    if (step) n = std::min(n, step);
    // Booking in small pieces lets several connections take turns on the link, where one booking
    // for a large file would make the others wait for all of it.
    if (sh.pacer) {
      n = std::min(n, sh.rate_piece);
      co_await sleep_until(sh.pacer->book(n));
    }
    if (!co_await send_range(s, r, pos, n)) co_return false;
    pos += n;
    // No pause follows the last piece, so the trickle delays the body but not the next request.
    if (pause_ms && pos < to_send) co_await sleep_for(std::chrono::milliseconds(pause_ms));
  }
  if (endless) {
    // Zeros until the peer hangs up; bounded so that a test can never fill a disk through us.
    static const std::string zeros(64 * 1024, '\0');
    for (std::uint64_t sent = 0; sent < (1ull << 30); sent += zeros.size()) {
      auto [ec, n] = co_await asio::async_write(s, asio::buffer(zeros), nothrow);
      if (ec) break;
    }
  }
  co_return !close_after;
}

// The peer hung up (or reset) while we held its request.
bool peer_gone(tcp::socket& s) {
  // Peeking leaves a byte of a following request in the socket for the next read. A result of 0 is
  // an orderly close; EAGAIN means the peer is connected and silent.
  char c;
  const ssize_t n = ::recv(s.native_handle(), &c, 1, MSG_PEEK | MSG_DONTWAIT);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

// Holds a long poll until the card changes, the hold is released or it times out.
asio::awaitable<std::optional<Reply>> hold(tcp::socket& s, Shared& sh, const std::string& version, const std::string& host) {
  // Remembered on entry, so that a release is noticed as a changed number at a later tick, even if
  // it happened during the sleep.
  const auto generation = sh.camera->release_generation();
  const auto deadline = Clock::now() + kHoldLimit;
  for (unsigned tick = 1;; ++tick) {
    co_await sleep_for(kHoldTick);
    if (sh.camera->release_generation() != generation) co_return Camera::empty_events();
    if (peer_gone(s)) co_return std::nullopt;
    // Release and hang-up are checked every 50 ms, but the camera is asked for changes at every
    // fourth tick, about every 200 ms.
    if (tick % 4 == 0)
      if (auto r = sh.camera->pending_events(version, host)) co_return std::move(*r);
    if (Clock::now() >= deadline) co_return Camera::empty_events();
  }
}

Reply fault_reply(const FaultPlan& f) {
  Reply r;
  r.status = f.status;
  r.content_type = f.content_type;
  r.body.push_back({f.body, nullptr, 0, 0});
  return r;
}

// Keeps the first half of the text and appends a control character and an unfinished object:
// {"a":1} becomes {"a, the byte 0x01 and {". As the body is replaced before send_reply measures
// it, Content-Length fits the damaged text and the HTTP framing stays intact.
void corrupt_json(Reply& r) {
  std::string text = r.flatten();
  text = text.substr(0, text.size() / 2) + "\x01{\"";
  r.body.clear();
  r.body.push_back({std::move(text), nullptr, 0, 0});
}

asio::awaitable<void> session(tcp::socket s, std::shared_ptr<Shared> sh) {
  boost::system::error_code ec;
  s.set_option(tcp::no_delay(true), ec);
  s.native_non_blocking(true, ec);
  // Lives as long as the connection, because a read may take in the start of the next request; the
  // parser, in contrast, handles one message and is made anew each time.
  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    // A request body over 1 MiB makes the read fail, which ends the session just as a hang-up
    // does.
    parser.body_limit(1u << 20);
    auto [rec, n] = co_await http::async_read(s, buffer, parser, nothrow);
    if (rec) break;
    const auto& req = parser.get();
    Request r;
    r.method = std::string(req.method_string());
    r.target = std::string(req.target());
    r.host = std::string(req[http::field::host]);
    if (auto it = req.find(http::field::range); it != req.end()) r.range = std::string(it->value());
    r.body = req.body();
    const bool keep_alive = req.keep_alive();

    auto fault = sh->faults.match(r.method, r.target);
    if (fault && fault->action == FaultAction::Close) break;
    Reply reply;
    // The camera isn't asked at all for these faults, so a DELETE answered this way leaves the
    // card as it was.
    if (fault && (fault->action == FaultAction::Busy || fault->action == FaultAction::Status)) {
      reply = fault_reply(*fault);
    } else {
      reply = sh->camera->handle(r);
      if (reply.hold_version) {
        auto held = co_await hold(s, *sh, *reply.hold_version, r.host);
        if (!held) break;
        reply = std::move(*held);
      }
    }
    if (fault && fault->action == FaultAction::MalformedJson) corrupt_json(reply);
    if (sh->log)
      std::fprintf(stderr, "camera-sim: %s %s -> %u (%llu bytes)%s\n", r.method.c_str(), r.target.c_str(), reply.status,
                   static_cast<unsigned long long>(reply.length()), fault ? " [fault]" : "");
    if (!co_await send_reply(s, reply, fault, r.method == "HEAD", keep_alive, *sh)) break;
  }
  s.shutdown(tcp::socket::shutdown_both, ec);
  s.close(ec);
}

asio::awaitable<void> accept_loop(tcp::acceptor acceptor, std::shared_ptr<Shared> sh) {
  for (;;) {
    auto [ec, sock] = co_await acceptor.async_accept(nothrow);
    if (ec == asio::error::operation_aborted) co_return;
    if (ec) {
      // The pause keeps a lasting accept error from turning this loop into a busy one.
      co_await sleep_for(10ms);  // out of descriptors, say: let others finish
      continue;
    }
    // Taken before the call, since the order in which arguments are evaluated is unspecified and
    // the socket is moved in one of them.
    const auto ex = sock.get_executor();
    asio::co_spawn(ex, session(std::move(sock), sh), asio::detached);
  }
}

std::string url_host(const asio::ip::address& a) {
  if (!a.is_v6()) return a.to_string();
  std::string s = "[";
  s.append(a.to_string()).push_back(']');
  return s;
}

}  // namespace

// Setup failures print a message and return 2, before the URL appears on standard output; a run
// ended by a signal returns 0.
int run_server(const ServerOptions& o) {
  auto card = Card::open(o.card);
  if (!card) {
    std::fprintf(stderr, "camera-sim: %s\n", card.error().c_str());
    return 2;
  }
  auto sh = std::make_shared<Shared>();
  if (o.faults) {
    auto f = Faults::load(*o.faults);
    if (!f) {
      std::fprintf(stderr, "camera-sim: %s\n", f.error().c_str());
      return 2;
    }
    sh->faults = std::move(*f);
  }
  boost::system::error_code ec;
  const auto address = asio::ip::make_address(o.host, ec);
  if (ec) {
    std::fprintf(stderr, "camera-sim: --host %s is not an IP address\n", o.host.c_str());
    return 2;
  }

  asio::io_context ioc(static_cast<int>(std::max(1u, o.threads)));
  tcp::acceptor acceptor(ioc);
  const tcp::endpoint ep(address, o.port);
  acceptor.open(ep.protocol(), ec);
  // Each step runs if the one before succeeded, so ec still holds the first error when it is
  // reported.
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(ep, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    std::fprintf(stderr, "camera-sim: cannot listen on %s:%u: %s\n", o.host.c_str(), o.port, ec.message().c_str());
    return 2;
  }
  // Asked back from the socket because port 0 lets the system choose one.
  const auto port = acceptor.local_endpoint(ec).port();
  // An unspecified address is good for listening but not as a destination, so the printed URL uses
  // loopback instead.
  const bool any = address.is_unspecified();
  const std::string base = "http://" + (any ? std::string("127.0.0.1") : url_host(address)) + ":" + std::to_string(port);

  sh->camera = std::make_shared<Camera>(std::move(*card), CameraOptions{o.api_v100, base});
  sh->latency_ms = o.latency_ms;
  sh->log = o.log;
  if (o.rate) {
    // A fiftieth of a second's bytes is 20 ms of the link: 10,000,000 bytes per second gives
    // pieces of 200,000. The lower bound lifts 10,000 bytes per second from 200 to 1024, which
    // avoids tiny writes at the price of longer slots.
    sh->rate_piece = std::clamp<std::uint64_t>(o.rate / 50, 1024, 1u << 20);
    sh->pacer = std::make_unique<Pacer>(o.rate);
  }

  if (o.ssdp) {
    SsdpConfig sc;
    sc.host = any ? std::string() : address.to_string();
    sc.location_host = any ? std::string() : url_host(address) + ":" + std::to_string(port);
    sc.http_port = port;
    sc.port = o.ssdp_port;
    sc.log = o.log;
    auto started = start_ssdp(ioc, sh->camera, sc);
    if (!started) {
      std::fprintf(stderr, "camera-sim: %s\n", started.error().c_str());
      return 2;
    }
  }

  asio::signal_set signals(ioc, SIGINT, SIGTERM);
  // Stopping makes run return on every thread without waiting for open sessions to finish.
  signals.async_wait([&ioc](const boost::system::error_code&, int) { ioc.stop(); });
  asio::co_spawn(ioc, accept_loop(std::move(acceptor), sh), asio::detached);

  // Printed once the listener is bound, so a program that reads this line can connect right away;
  // the flush matters when standard output is a pipe and therefore buffered.
  std::printf("%s\n", base.c_str());
  std::fflush(stdout);

  std::vector<std::thread> threads;
  // Counts from 1 because the calling thread serves too: a setting of 4 starts three more, and 0
  // behaves like 1.
  for (unsigned i = 1; i < std::max(1u, o.threads); ++i) threads.emplace_back([&ioc] { ioc.run(); });
  ioc.run();
  for (auto& t : threads) t.join();
  return 0;
}

}  // namespace camsim
