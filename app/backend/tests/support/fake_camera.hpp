/*
 * Serves scripted HTTP replies from one background thread. The constructor binds a free port and
 * starts the thread; each accepted connection then runs as a coroutine that reads a head, records
 * it, asks the handler for a FakeReply and plays it out, looping while the connection stays open.
 * Tests reach the recorded requests through copies taken under a mutex, and two atomic counters
 * tell how clients ended their connections. Handlers run on the server's thread, so whatever they
 * share with the test needs its own synchronisation.
 */
#pragma once
// A tiny HTTP/1.1 camera on 127.0.0.1 for the cases that need precise control
// of a reply: its status, its body, how it is cut into chunks and when each
// arrives, a head that never comes, a dropped connection. Each request is
// answered by the handler given; requests are recorded in order.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio.hpp>
#include <fmt/format.h>

namespace kova::test {

struct FakeRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased

  // The name must be given in lower case, as "range", because parse stores it so. The first match
  // wins, and an absent header looks the same as an empty one.
  std::string header(std::string_view name) const {
    for (const auto& [n, v] : headers)
      if (n == name) return v;
    return {};
  }
};

// The flags are honoured in a fixed order: head_delay, then drop, then never_answer, and only then
// status, headers and body. As soon as pieces holds something, body and state_length are ignored.
struct FakeReply {
  unsigned status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  // Send the body as these pieces (chunked encoding unless `length` is set),
  // waiting `gap` before each.
  std::vector<std::string> pieces;
  std::chrono::milliseconds gap{0};
  bool length = true;          // with pieces: also state a Content-Length
  bool state_length = true;    // without pieces: false gives a body ended by closing
  std::chrono::milliseconds head_delay{0};
  bool never_answer = false;   // keep the connection open, send nothing
  bool drop = false;           // close the connection without a reply
  // With length set, the head still announces the sum of all pieces: for "ab" and "cd" it states 4
  // but only 2 bytes arrive, which the client must see as a cut-off body.
  bool drop_mid_body = false;  // with pieces: close after the first piece

  static FakeReply json(std::string body, unsigned status = 200) {
    FakeReply r;
    r.status = status;
    r.body = std::move(body);
    r.headers = {{"Content-Type", "application/json"}};
    return r;
  }
  static FakeReply dropped() {
    FakeReply r;
    r.drop = true;
    return r;
  }
  static FakeReply hanging() {
    FakeReply r;
    r.never_answer = true;
    return r;
  }
  static FakeReply bytes(std::string body, unsigned status = 200) {
    FakeReply r;
    r.status = status;
    r.body = std::move(body);
    r.headers = {{"Content-Type", "application/octet-stream"}};
    return r;
  }
};

class FakeCamera {
 public:
  using Handler = std::function<FakeReply(const FakeRequest&)>;

  explicit FakeCamera(Handler handler)
      : handler_(std::move(handler)),
        acceptor_(io_, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0)) {
    // Port 0 lets the system choose, so the real number has to be asked for. The acceptor is
    // already listening here, so a client may connect before the thread runs.
    port_ = acceptor_.local_endpoint().port();
    // Queued before the thread starts, as run() returns at once when the context has no work.
    boost::asio::co_spawn(io_, accept_loop(), boost::asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~FakeCamera() {
    // Stopping abandons coroutines where they wait, so a connection left hanging does not hold up
    // the end of a test. After the join no handler runs any more.
    io_.stop();
    thread_.join();
  }
  FakeCamera(const FakeCamera&) = delete;
  FakeCamera& operator=(const FakeCamera&) = delete;

  std::string url() const { return fmt::format("http://127.0.0.1:{}", port_); }

  std::vector<FakeRequest> requests() const {
    // Gives a copy, so the caller can go through it while new requests are still being recorded.
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::vector<std::string> targets() const {
    std::vector<std::string> out;
    for (const auto& r : requests()) out.push_back(r.method + " " + r.target);
    return out;
  }
  std::size_t count(std::string_view method_and_target) const {
    std::size_t n = 0;
    // Compares the whole text, such as "GET /ccapi"; a query string makes it a different target.
    for (const auto& t : targets()) n += t == method_and_target;
    return n;
  }
  // Connections the client closed while waiting for an answer that never came.
  std::size_t hung_up() const { return hung_up_.load(); }
  // Connections the client closed between requests (idle ones it let go).
  std::size_t closed_by_client() const { return closed_by_client_.load(); }
  // Forgets the requests only; the two connection counters go on from where they were.
  void clear() {
    std::lock_guard lock(mutex_);
    requests_.clear();
  }

 private:
  using tcp = boost::asio::ip::tcp;
  template <class T>
  using awaitable = boost::asio::awaitable<T>;

  // One coroutine per connection, all on the same thread: a pause in one lets the others proceed,
  // but a handler that blocks stalls them all. as_tuple turns errors into values, so a failed
  // accept ends the loop without an exception.
  awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor_.async_accept(boost::asio::as_tuple(boost::asio::use_awaitable));
      if (ec) co_return;
      boost::asio::co_spawn(io_, serve(std::move(socket)), boost::asio::detached);
    }
  }

  static std::string lower(std::string s) {
    for (auto& c : s)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
  }

  // Takes "GET /a HTTP/1.1", finds the spaces at 3 and 6 and so the target "/a"; headers begin at
  // 17, two past the line end at 15. The caller passes a head that ends in a blank line, so a
  // first line end is always found. Fewer than two spaces in the first line means false.
  static bool parse(const std::string& head, FakeRequest& req) {
    auto line_end = head.find("\r\n");
    const std::string first = head.substr(0, line_end);
    auto sp1 = first.find(' ');
    auto sp2 = first.find(' ', sp1 + 1);
    if (sp1 == std::string::npos || sp2 == std::string::npos) return false;
    req.method = first.substr(0, sp1);
    req.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
    std::size_t pos = line_end + 2;
    while (pos < head.size()) {
      auto end = head.find("\r\n", pos);
      // Finding a line end right at pos is the blank line that closes the head.
      if (end == std::string::npos || end == pos) break;
      std::string line = head.substr(pos, end - pos);
      auto colon = line.find(':');
      if (colon != std::string::npos) {
        std::string value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        req.headers.emplace_back(lower(line.substr(0, colon)), value);
      }
      pos = end + 2;
    }
    return true;
  }

  awaitable<void> pause(std::chrono::milliseconds d) {
    // Without a delay it returns at once and no timer is set up.
    if (d.count() <= 0) co_return;
    boost::asio::steady_timer t(io_, d);
    co_await t.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
  }

  static std::string reason(unsigned status) {
    switch (status) {
      case 200: return "OK";
      case 206: return "Partial Content";
      case 400: return "Bad Request";
      case 404: return "Not Found";
      case 416: return "Range Not Satisfiable";
      case 503: return "Service Unavailable";
      default: return "Status";
    }
  }

  // Handles the requests of one connection in turn. Each co_return destroys the socket and thereby
  // closes the connection, which is how the drops are made. A request is taken to be its head
  // alone; a body would be read as the start of the next one.
  awaitable<void> serve(tcp::socket socket) {
    std::string buffer;
    for (;;) {
      // May read past the blank line. n counts only up to and including it, so after the erase the
      // surplus stays in buffer for the next round.
      auto [ec, n] = co_await boost::asio::async_read_until(socket, boost::asio::dynamic_buffer(buffer), "\r\n\r\n",
                                                            boost::asio::as_tuple(boost::asio::use_awaitable));
      if (ec) {
        // Only an orderly close counts; a reset or other error ends the connection uncounted.
        if (ec == boost::asio::error::eof) ++closed_by_client_;
        co_return;
      }
      const std::string head = buffer.substr(0, n);
      buffer.erase(0, n);
      FakeRequest req;
      if (!parse(head, req)) co_return;
      {
        // Recorded before the handler runs, so a handler can count its own request among them. The
        // lock is released first, since count and requests take the same mutex and it is not
        // recursive.
        std::lock_guard lock(mutex_);
        requests_.push_back(req);
      }
      FakeReply reply = handler_(req);
      co_await pause(reply.head_delay);
      if (reply.drop) co_return;
      if (reply.never_answer) {
        // Nothing is sent; the client is expected to send nothing more
        // either, so the read ends when the client closes the connection.
        char byte = 0;
        auto [rec, rn] = co_await socket.async_read_some(boost::asio::buffer(&byte, 1),
                                                         boost::asio::as_tuple(boost::asio::use_awaitable));
        // Only an ended read counts as hanging up; if a byte arrives after all, the connection
        // closes uncounted.
        if (rec) ++hung_up_;
        co_return;
      }
      std::string out = fmt::format("HTTP/1.1 {} {}\r\n", reply.status, reason(reply.status));
      for (const auto& [name, value] : reply.headers) out += fmt::format("{}: {}\r\n", name, value);
      const bool chunked = !reply.pieces.empty() && !reply.length;
      bool close_after = false;
      if (reply.pieces.empty()) {
        if (reply.state_length) {
          out += fmt::format("Content-Length: {}\r\n", reply.body.size());
        } else {
          // With no length and no chunks, closing the connection is the only sign of the body's
          // end, so the loop must not go on to another request.
          close_after = true;
          out += "Connection: close\r\n";
        }
      } else if (chunked) {
        out += "Transfer-Encoding: chunked\r\n";
      } else {
        std::size_t total = 0;
        for (const auto& p : reply.pieces) total += p.size();
        out += fmt::format("Content-Length: {}\r\n", total);
      }
      out += "\r\n";
      // A plain body leaves together with the head in one write; pieces follow the head
      // separately, the first one after a gap too.
      if (reply.pieces.empty()) out += reply.body;
      auto [wec, wn] = co_await boost::asio::async_write(socket, boost::asio::buffer(out),
                                                         boost::asio::as_tuple(boost::asio::use_awaitable));
      if (wec) co_return;
      for (std::size_t i = 0; i < reply.pieces.size(); ++i) {
        co_await pause(reply.gap);
        const auto& p = reply.pieces[i];
        // A chunk is its size in hex, a line end, the data and a line end: "hello" becomes
        // "5\r\nhello\r\n", and 26 bytes start with "1a". A chunked piece must not be empty, as it
        // would come out as "0\r\n\r\n", the mark that ends the body.
        std::string piece = chunked ? fmt::format("{:x}\r\n{}\r\n", p.size(), p) : p;
        auto [pec, pn] = co_await boost::asio::async_write(socket, boost::asio::buffer(piece),
                                                           boost::asio::as_tuple(boost::asio::use_awaitable));
        // Leaves before the closing chunk, so a chunked body is seen as incomplete as well.
        if (pec || reply.drop_mid_body) co_return;
      }
      if (chunked) {
        auto [cec, cn] = co_await boost::asio::async_write(socket, boost::asio::buffer(std::string("0\r\n\r\n")),
                                                           boost::asio::as_tuple(boost::asio::use_awaitable));
        if (cec) co_return;
      }
      if (close_after) co_return;
    }
  }

  Handler handler_;
  // Declared ahead of the acceptor, which is constructed from it and has to be destroyed before
  // it.
  boost::asio::io_context io_;
  tcp::acceptor acceptor_;
  unsigned short port_ = 0;
  std::thread thread_;
  // Guards requests_, which the server thread fills while tests read it; mutable so that the const
  // readers can lock it.
  mutable std::mutex mutex_;
  std::vector<FakeRequest> requests_;
  std::atomic<std::size_t> hung_up_{0};
  std::atomic<std::size_t> closed_by_client_{0};
};

}  // namespace kova::test
