#pragma once
// The one scriptable HTTP/1.1 server on 127.0.0.1 (port chosen by the system)
// that the C++ tests talk to. Each request is answered by the test's handler,
// which says how the reply goes over the wire: status, headers and body;
// framing (length, chunked, ended by closing, bare); interim replies; the body
// cut into trickled pieces or into pieces of the test's choosing, with delays;
// stalls; a head that never comes; a dropped connection or one closed mid-body.
// The server records every request and counts the connections it accepted,
// those the client closed between requests and those the client hung up while
// waiting for an answer that never came.
//
// It runs either on the test's own io_context (driven by the test, one thread)
// or on a thread of its own.

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <fmt/format.h>

namespace kova::test {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;
using namespace std::chrono_literals;

struct ScriptedReply {
  enum class Framing { Length, Chunked, Close, Bare };  // Bare: neither length nor chunked, connection kept

  unsigned status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // sent as written
  std::string body;
  Framing framing = Framing::Length;
  std::optional<std::uint64_t> declared;  // a Content-Length other than the body's size
  std::vector<unsigned> interim;          // 1xx replies sent before the final one
  std::chrono::milliseconds stall_before_head{0};
  std::optional<std::size_t> stall_after;  // body bytes sent before the body stalls
  std::chrono::milliseconds stall_for = 1h;
  std::optional<std::size_t> close_after;  // body bytes sent before the connection closes
  std::size_t trickle_bytes = 0;           // send the body in pieces of this size ...
  std::chrono::milliseconds trickle_every{0};  // ... this far apart
  bool close = false;  // close the connection after the reply
  bool drop = false;   // close the connection instead of replying
  std::string reason = "Scripted";  // the status line's reason phrase
  // The body as these pieces, cut where the test likes (`body` and the
  // trickle are then unused), each sent after waiting `gap`.
  std::vector<std::string> pieces;
  std::chrono::milliseconds gap{0};
  std::optional<std::size_t> close_after_pieces;  // pieces sent before the connection closes
  // Keep the connection open and send nothing; the server waits for the
  // client to hang up (counted by `hung_up`).
  bool never_answer = false;
};

struct Seen {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // names as sent
  std::size_t connection = 0;  // index of the accepted connection
  std::size_t on_connection = 0;  // index of the request on that connection
  std::string body;

  std::optional<std::string> header(std::string_view name) const {
    for (const auto& [k, v] : headers) {
      if (k.size() != name.size()) continue;
      bool same = true;
      for (std::size_t i = 0; i < k.size() && same; ++i) same = std::tolower(static_cast<unsigned char>(k[i])) == std::tolower(static_cast<unsigned char>(name[i]));
      if (same) return v;
    }
    return std::nullopt;
  }
};

class LoopbackServer {
 public:
  using Handler = std::function<ScriptedReply(const Seen&)>;

  // Served on `ctx`, which the test runs.
  LoopbackServer(asio::io_context& ctx, Handler handler) : state_(std::make_shared<State>(ctx, std::move(handler))) {
    asio::co_spawn(ctx, accept_loop(state_), asio::detached);
  }
  // Served on a thread of its own; the handler is called on that thread.
  explicit LoopbackServer(Handler handler)
      : own_io_(std::make_unique<asio::io_context>()), state_(std::make_shared<State>(*own_io_, std::move(handler))) {
    asio::co_spawn(*own_io_, accept_loop(state_), asio::detached);
    thread_ = std::thread([io = own_io_.get()] { io->run(); });
  }
  ~LoopbackServer() {
    if (own_io_) {
      own_io_->stop();
      thread_.join();
    }
    boost::system::error_code ignored;
    state_->acceptor.close(ignored);
  }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  std::uint16_t port() const { return state_->port; }
  std::string base_url() const { return fmt::format("http://127.0.0.1:{}", port()); }
  // Connections accepted.
  std::size_t connections() const { return state_->connections.load(); }
  // Connections the client has closed between requests (seen as end of stream by the server).
  std::size_t closed_by_client() const { return state_->closed_by_client.load(); }
  // Connections the client closed while waiting for an answer that never came.
  std::size_t hung_up() const { return state_->hung_up.load(); }
  // The requests so far, in the order they arrived.
  std::vector<Seen> requests() const {
    std::lock_guard lock(state_->mutex);
    return state_->seen;
  }
  void clear_requests() {
    std::lock_guard lock(state_->mutex);
    state_->seen.clear();
  }
  void set_handler(Handler h) {
    std::lock_guard lock(state_->handler_mutex);
    state_->handler = std::move(h);
  }

 private:
  struct State {
    State(asio::io_context& ctx, Handler h)
        : acceptor(ctx, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)),
          port(acceptor.local_endpoint().port()),
          handler(std::move(h)) {}
    asio::ip::tcp::acceptor acceptor;
    std::uint16_t port;
    std::mutex handler_mutex;  // held while the handler answers (the test may replace it from its thread)
    Handler handler;
    std::mutex mutex;  // guards seen (the test may read it from its thread)
    std::vector<Seen> seen;
    std::atomic<std::size_t> connections{0};
    std::atomic<std::size_t> closed_by_client{0};
    std::atomic<std::size_t> hung_up{0};
  };

  // A piece of the reply as it goes on the wire; `body_piece` is false for
  // the chunked framing's last chunk.
  struct Piece {
    std::string bytes;
    bool body_piece = true;
  };

  static asio::awaitable<void> sleep(std::chrono::milliseconds d) {
    if (d.count() <= 0) co_return;
    asio::steady_timer t(co_await asio::this_coro::executor, d);
    co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
  }

  static asio::awaitable<bool> send(asio::ip::tcp::socket& s, std::string_view bytes) {
    auto [ec, n] = co_await asio::async_write(s, asio::buffer(bytes.data(), bytes.size()), asio::as_tuple(asio::use_awaitable));
    co_return !ec;
  }

  static std::size_t body_size(const ScriptedReply& r) {
    if (r.pieces.empty()) return r.body.size();
    std::size_t total = 0;
    for (const auto& p : r.pieces) total += p.size();
    return total;
  }

  static std::string head(const ScriptedReply& r) {
    std::string out;
    for (unsigned s : r.interim) out += fmt::format("HTTP/1.1 {} Interim\r\n\r\n", s);
    out += fmt::format("HTTP/1.1 {} {}\r\n", r.status, r.reason);
    for (const auto& [k, v] : r.headers) out += fmt::format("{}: {}\r\n", k, v);
    switch (r.framing) {
      case ScriptedReply::Framing::Length: out += fmt::format("Content-Length: {}\r\n", r.declared.value_or(body_size(r))); break;
      case ScriptedReply::Framing::Chunked: out += "Transfer-Encoding: chunked\r\n"; break;
      case ScriptedReply::Framing::Close: out += "Connection: close\r\n"; break;
      case ScriptedReply::Framing::Bare: break;
    }
    if (r.close && r.framing != ScriptedReply::Framing::Close) out += "Connection: close\r\n";
    out += "\r\n";
    return out;
  }

  // The body as it goes on the wire (chunked framing included), in the pieces to send.
  static std::vector<Piece> pieces(const ScriptedReply& r) {
    std::vector<std::string> cut = r.pieces;
    if (cut.empty()) {
      const std::size_t step = r.trickle_bytes > 0 ? r.trickle_bytes : std::max<std::size_t>(r.body.size(), 1);
      for (std::size_t i = 0; i < r.body.size(); i += step) cut.push_back(r.body.substr(i, step));
    }
    std::vector<Piece> out;
    for (auto& part : cut) {
      if (r.framing == ScriptedReply::Framing::Chunked) part = fmt::format("{:x}\r\n{}\r\n", part.size(), part);
      out.push_back({std::move(part), true});
    }
    if (r.framing == ScriptedReply::Framing::Chunked) out.push_back({"0\r\n\r\n", false});
    return out;
  }

  static ScriptedReply answer(State& st, const Seen& seen) {
    std::lock_guard lock(st.handler_mutex);
    return st.handler(seen);
  }

  static asio::awaitable<void> serve(std::shared_ptr<State> st, asio::ip::tcp::socket s, std::size_t index) {
    boost::beast::flat_buffer buffer;
    for (std::size_t n = 0;; ++n) {
      bhttp::request<bhttp::string_body> req;
      auto [ec, used] = co_await bhttp::async_read(s, buffer, req, asio::as_tuple(asio::use_awaitable));
      if (ec) {
        if (ec == bhttp::error::end_of_stream) ++st->closed_by_client;
        co_return;
      }
      Seen seen{std::string(req.method_string()), std::string(req.target()), {}, index, n, req.body()};
      for (const auto& f : req) seen.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
      {
        std::lock_guard lock(st->mutex);
        st->seen.push_back(seen);
      }
      const ScriptedReply r = answer(*st, seen);
      co_await sleep(r.stall_before_head);
      if (r.drop) co_return;
      if (r.never_answer) {
        // Nothing is sent; the client is expected to send nothing more
        // either, so the read ends when the client closes the connection.
        char byte = 0;
        auto [rec, rn] = co_await s.async_read_some(asio::buffer(&byte, 1), asio::as_tuple(asio::use_awaitable));
        if (rec) ++st->hung_up;
        co_return;
      }
      if (!co_await send(s, head(r))) co_return;
      std::size_t sent = 0;
      std::size_t body_pieces = 0;
      bool stalled = false;
      for (const auto& piece : pieces(r)) {
        if (piece.body_piece) co_await sleep(r.gap);
        std::string_view rest = piece.bytes;
        if (r.close_after && sent + rest.size() > *r.close_after) {
          co_await send(s, rest.substr(0, *r.close_after - sent));
          co_return;
        }
        if (r.stall_after && !stalled && sent + rest.size() > *r.stall_after) {
          stalled = true;
          const std::size_t before = *r.stall_after - sent;
          if (!co_await send(s, rest.substr(0, before))) co_return;
          co_await sleep(r.stall_for);
          rest.remove_prefix(before);
        }
        if (!co_await send(s, rest)) co_return;
        sent += piece.bytes.size();
        if (piece.body_piece && r.close_after_pieces && ++body_pieces >= *r.close_after_pieces) co_return;
        co_await sleep(r.trickle_every);
      }
      if (r.close || r.framing == ScriptedReply::Framing::Close) co_return;
    }
  }

  static asio::awaitable<void> accept_loop(std::shared_ptr<State> st) {
    for (;;) {
      auto [ec, s] = co_await st->acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      const std::size_t index = st->connections++;
      boost::system::error_code ignored;
      s.set_option(asio::ip::tcp::no_delay(true), ignored);
      asio::co_spawn(st->acceptor.get_executor(), serve(st, std::move(s), index), asio::detached);
    }
  }

  std::unique_ptr<asio::io_context> own_io_;  // set when the server runs on its own thread
  std::shared_ptr<State> state_;
  std::thread thread_;
};

// Runs `task` on `ctx` until it finishes (the server's own work is left
// waiting) and gives its result.
template <class T>
T run(asio::io_context& ctx, asio::awaitable<T> task) {
  std::optional<T> out;
  std::exception_ptr error;
  asio::co_spawn(
      ctx, [&]() -> asio::awaitable<void> { out.emplace(co_await std::move(task)); },
      [&](std::exception_ptr e) {
        error = e;
        ctx.stop();
      });
  ctx.restart();
  ctx.run();
  if (error) std::rethrow_exception(error);
  return std::move(*out);
}

}  // namespace kova::test
