#pragma once
// A small scriptable HTTP/1.1 server on 127.0.0.1 (port chosen by the system)
// for the transport's tests. It runs on the test's own io_context; each
// request is answered by the test's handler, which says how the reply goes
// over the wire: framing, interim replies, stalls, early close, trickling.

#include <cctype>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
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

struct Reply {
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
};

struct Seen {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // names as sent
  std::size_t connection = 0;  // index of the accepted connection
  std::size_t on_connection = 0;  // index of the request on that connection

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

class TestServer {
 public:
  using Handler = std::function<Reply(const Seen&)>;

  TestServer(asio::io_context& ctx, Handler handler)
      : state_(std::make_shared<State>(ctx, std::move(handler))) {
    asio::co_spawn(ctx, accept_loop(state_), asio::detached);
  }
  ~TestServer() {
    boost::system::error_code ignored;
    state_->acceptor.close(ignored);
  }

  std::uint16_t port() const { return state_->acceptor.local_endpoint().port(); }
  std::string base_url() const { return fmt::format("http://127.0.0.1:{}", port()); }
  std::size_t connections() const { return state_->connections; }
  // Connections the client has closed (seen as end of stream by the server).
  std::size_t closed_by_client() const { return state_->closed_by_client; }
  const std::vector<Seen>& requests() const { return state_->seen; }
  void set_handler(Handler h) { state_->handler = std::move(h); }

 private:
  struct State {
    State(asio::io_context& ctx, Handler h)
        : acceptor(ctx, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)), handler(std::move(h)) {}
    asio::ip::tcp::acceptor acceptor;
    Handler handler;
    std::size_t connections = 0;
    std::size_t closed_by_client = 0;
    std::vector<Seen> seen;
  };

  static asio::awaitable<void> sleep(std::chrono::milliseconds d) {
    asio::steady_timer t(co_await asio::this_coro::executor, d);
    co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
  }

  static asio::awaitable<bool> send(asio::ip::tcp::socket& s, std::string_view bytes) {
    auto [ec, n] = co_await asio::async_write(s, asio::buffer(bytes.data(), bytes.size()), asio::as_tuple(asio::use_awaitable));
    co_return !ec;
  }

  static std::string head(const Reply& r) {
    std::string out;
    for (unsigned s : r.interim) out += fmt::format("HTTP/1.1 {} Interim\r\n\r\n", s);
    out += fmt::format("HTTP/1.1 {} Scripted\r\n", r.status);
    for (const auto& [k, v] : r.headers) out += fmt::format("{}: {}\r\n", k, v);
    switch (r.framing) {
      case Reply::Framing::Length: out += fmt::format("Content-Length: {}\r\n", r.declared.value_or(r.body.size())); break;
      case Reply::Framing::Chunked: out += "Transfer-Encoding: chunked\r\n"; break;
      case Reply::Framing::Close: out += "Connection: close\r\n"; break;
      case Reply::Framing::Bare: break;
    }
    if (r.close && r.framing != Reply::Framing::Close) out += "Connection: close\r\n";
    out += "\r\n";
    return out;
  }

  // The body as it goes on the wire (chunked framing included), in the pieces to send.
  static std::vector<std::string> pieces(const Reply& r) {
    const std::size_t step = r.trickle_bytes > 0 ? r.trickle_bytes : std::max<std::size_t>(r.body.size(), 1);
    std::vector<std::string> out;
    for (std::size_t i = 0; i < r.body.size(); i += step) {
      std::string part = r.body.substr(i, step);
      if (r.framing == Reply::Framing::Chunked) part = fmt::format("{:x}\r\n{}\r\n", part.size(), part);
      out.push_back(std::move(part));
    }
    if (r.framing == Reply::Framing::Chunked) out.emplace_back("0\r\n\r\n");
    return out;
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
      Seen seen{std::string(req.method_string()), std::string(req.target()), {}, index, n};
      for (const auto& f : req) seen.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
      st->seen.push_back(seen);
      const Reply r = st->handler(seen);
      if (r.drop) co_return;
      if (r.stall_before_head.count() > 0) co_await sleep(r.stall_before_head);
      const std::string reply_head = head(r);
      if (!co_await send(s, reply_head)) co_return;
      std::size_t sent = 0;
      bool stalled = false;
      for (const auto& part : pieces(r)) {
        std::string_view rest = part;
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
        sent += part.size();
        if (r.trickle_every.count() > 0) co_await sleep(r.trickle_every);
      }
      if (r.close || r.framing == Reply::Framing::Close) co_return;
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

  std::shared_ptr<State> state_;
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
