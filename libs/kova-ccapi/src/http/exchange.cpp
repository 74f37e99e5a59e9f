// One HTTP exchange: connecting, sending the request, reading the reply head
// (interim replies skipped, redirects followed) and reading the body.

#include <algorithm>
#include <cstring>

#include <boost/asio/ip/address.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <fmt/format.h>

#include "kova_ccapi/text.hpp"
#include "wire.hpp"

namespace kova::ccapi {
namespace wire {
namespace {

// Up to ten redirects are followed, which makes eleven requests; a redirect in reply to the
// eleventh is an error.
constexpr int kMaxRedirects = 10;

// The request is laid out as one string so that identical bytes can be sent again when a pooled
// connection turns out to be closed.
std::string request_bytes(bhttp::verb method, const Target& t, const std::optional<std::string>& authorization,
                          const std::optional<std::string>& range) {
  bhttp::request<bhttp::empty_body> req{method, t.target, 11};
  req.set(bhttp::field::host, t.host_header);
  req.set(bhttp::field::accept, "*/*");
  if (authorization) req.set(bhttp::field::authorization, *authorization);
  if (range) req.set(bhttp::field::range, *range);
  bhttp::request_serializer<bhttp::empty_body> sr{req};
  std::string out;
  ErrorCode ec;
  // The serializer hands out its output in pieces. Each piece has to be consumed, or next() would
  // offer the same buffers again and the loop would not end.
  while (!sr.is_done() && !ec) {
    sr.next(ec, [&](ErrorCode&, const auto& buffers) {
      for (auto b : boost::beast::buffers_range_ref(buffers)) out.append(static_cast<const char*>(b.data()), b.size());
      sr.consume(boost::beast::buffer_bytes(buffers));
    });
  }
  return out;
}

// Keeps the order and any repeated headers. Names are lowered, so lookups must use lower case.
HeaderPairs header_pairs(const Parser& parser) {
  HeaderPairs pairs;
  for (const auto& f : parser.get()) {
    std::string name = ascii_lower(f.name_string());
    const std::string_view value = f.value();
    // One byte outside tab and printable ASCII empties the whole value, while the name stays in
    // the list. A value holding the byte 0xE7, for example, comes out as an empty string.
    const bool visible = std::all_of(value.begin(), value.end(), [](char ch) {
      const auto b = static_cast<unsigned char>(ch);
      return b == '\t' || (b >= 0x20 && b <= 0x7E);
    });
    pairs.emplace_back(std::move(name), visible ? std::string(value) : std::string());
  }
  return pairs;
}

std::unique_ptr<Parser> fresh_parser() {
  auto p = std::make_unique<Parser>();
  p->header_limit(static_cast<std::uint32_t>(kHeaderLimit));
  p->body_limit(boost::none);  // the callers enforce their own caps
  return p;
}

// How an attempt on one connection ended.
struct Attempt {
  // Anything but Ready means the wait was cut short, and then neither parser nor detail is set.
  // With Ready, a missing parser means a transport failure described by detail.
  Wake wake = Wake::Ready;
  std::unique_ptr<Parser> parser;  // the final head, when it arrived
  std::string detail;              // a transport failure
  bool stale = false;              // failed before any reply byte: a pooled connection may be resent
};

asio::awaitable<Attempt> send_and_read_head(Connection& c, std::string_view request, asio::steady_timer& deadline,
                                            CancelWatch* cancel) {
  Attempt a;
  Io w = co_await write_all(c, request, deadline, cancel);
  if (w.wake != Wake::Ready) {
    a.wake = w.wake;
    co_return a;
  }
  if (w.ec) {
    a.detail = fmt::format("发送请求失败：{}", w.ec.message());
    // No reply byte has been read at this point, so a failed write counts as stale like a close
    // before the reply.
    a.stale = true;
    co_return a;
  }
  bool got_byte = c.buffered() > 0;
  auto parser = fresh_parser();
  for (;;) {
    if (c.buffered() > 0) {
      ErrorCode ec;
      // An incomplete head yields need_more and its bytes stay in the connection's buffer for the
      // next round. The buffer's size therefore limits the head: once it is full, fill() reports
      // no_buffer_space below.
      const std::size_t used = parser->put(asio::buffer(c.data(), c.buffered()), ec);
      c.consume(used);
      if (ec && ec != bhttp::error::need_more) {
        a.detail = fmt::format("相机的应答头不合法：{}", ec.message());
        co_return a;
      }
      if (!ec && parser->is_header_done()) {
        // Interim replies (100 Continue and the like) are read and passed over.
        if (parser->get().result_int() / 100 == 1) {
          // A parser handles one message, so the reply after an interim one needs a new parser.
          // The loop goes round without reading first, since the final head may already be
          // buffered.
          parser = fresh_parser();
          continue;
        }
        // The parser stops at the end of the head. Body bytes that arrived with it stay in the
        // connection, where DownloadBody::read looks first.
        a.parser = std::move(parser);
        co_return a;
      }
    }
    Io r = co_await fill(c, deadline, cancel);
    if (r.wake != Wake::Ready) {
      a.wake = r.wake;
      co_return a;
    }
    // Tested before the general error, which would otherwise report an overlong head as a failed
    // read.
    if (r.ec == asio::error::no_buffer_space) {
      a.detail = "相机的应答头过长";
      co_return a;
    }
    if (r.ec) {
      // A reply that stops after "HTTP/1.1 200" has begun, so it is not stale and the request is
      // not sent again. A close with no byte at all is.
      a.stale = !got_byte;
      if (r.ec == asio::error::eof) a.detail = got_byte ? "应答头不完整：连接被提前关闭" : "连接在收到应答前被关闭";
      else a.detail = fmt::format("读取应答失败：{}", r.ec.message());
      co_return a;
    }
    got_byte = true;
  }
}

struct Connected {
  Wake wake = Wake::Ready;
  std::unique_ptr<Connection> conn;
  std::string detail;
};

asio::awaitable<Connected> connect(const asio::any_io_executor& ex, const Target& t, Duration connect_timeout,
                                   asio::steady_timer& head_deadline, CancelWatch* cancel) {
  Connected out;
  // The connect setting bounds the TCP connect alone; the head deadline bounds
  // the whole wait, whichever comes first.
  const auto connect_at = after(connect_timeout);
  // One timer stands for two limits, so the nearer one is noted here. With a connect timeout of 5
  // s and 8 s left for the head, expiry is a connect failure with its own text; with 3 s left it
  // is passed on as Wake::Deadline and reported under the caller's stage.
  const bool connect_first = connect_at < head_deadline.expiry();
  // The same timer runs through name resolution and all addresses tried. An address that does not
  // answer uses up time the next ones would have had.
  asio::steady_timer bound(ex, std::min(connect_at, head_deadline.expiry()));

  // Whether a wake other than the operation's own completion ends the connect.
  auto interrupted = [&](const Io& r) {
    if (r.wake == Wake::Deadline && connect_first) out.detail = fmt::format("连接 {} 超时", t.key);
    else if (r.wake != Wake::Ready) out.wake = r.wake;
    else return false;
    return true;
  };

  std::vector<tcp::endpoint> endpoints;
  ErrorCode addr_ec;
  // A literal IP address skips the resolver.
  const auto address = asio::ip::make_address(t.host, addr_ec);
  if (!addr_ec) {
    endpoints.emplace_back(address, t.port);
  } else {
    tcp::resolver resolver(ex);
    tcp::resolver::results_type results;
    const std::string service = std::to_string(t.port);
    auto resolve = resolver.async_resolve(t.host, service,
                                          asio::deferred([&results](ErrorCode ec, tcp::resolver::results_type res) {
                                            // The results are set aside in this coroutine's frame
                                            // and the completion is cut down to the error code,
                                            // the same form the connect and wait operations raced
                                            // elsewhere complete with.
                                            results = std::move(res);
                                            return asio::deferred.values(ec);
                                          }));
    Io r = co_await race(std::move(resolve), bound, cancel);
    if (interrupted(r)) co_return out;
    if (r.ec) {
      out.detail = fmt::format("解析主机名失败：{}", r.ec.message());
      co_return out;
    }
    for (const auto& e : results) endpoints.push_back(e.endpoint());
  }

  // Stays in place when the resolver succeeds with no addresses, so that the message below still
  // names a cause.
  ErrorCode last = asio::error::host_not_found;
  for (const auto& ep : endpoints) {
    auto conn = std::make_unique<Connection>(ex);
    Io r = co_await race(conn->socket.async_connect(ep, asio::deferred), bound, cancel);
    // A deadline or cancellation ends the whole attempt; only an ordinary connect error moves on
    // to the next address.
    if (interrupted(r)) co_return out;
    if (r.ec) {
      last = r.ec;
      continue;
    }
    ErrorCode ignored;
    // read_some and write_all try the socket first and wait on would_block. On a blocking socket
    // those calls would hold the thread and bypass the deadline.
    conn->socket.non_blocking(true, ignored);
    conn->socket.set_option(tcp::no_delay(true), ignored);
    // The key is what the pool files an idle connection under, and the protocol is needed when
    // checkout() puts the bare descriptor into a new socket.
    conn->key = t.key;
    conn->protocol = ep.protocol();
    out.conn = std::move(conn);
    co_return out;
  }
  out.detail = fmt::format("无法连接 {}：{}", t.key, last.message());
  co_return out;
}

// Other 3xx codes, such as 304, go back to the caller as ordinary replies, as does a redirect
// status without a Location.
bool is_redirect(unsigned status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

std::optional<std::string> header_value(const Parser& p, bhttp::field f) {
  const auto it = p.get().find(f);
  if (it == p.get().end()) return std::nullopt;
  return std::string(it->value());
}

// The absolute URL a Location names, relative to `current`; never with user
// information or a fragment.
std::optional<std::string> redirect_url(std::string_view current, std::string_view location) {
  namespace urls = boost::urls;
  // Seen from the path /a/b, a Location of "c" resolves to /a/c and "/c" to /c. If either side
  // does not parse, the result is empty and the caller reports a bad redirect target.
  auto base = urls::parse_uri(current);
  auto ref = urls::parse_uri_reference(location);
  if (!base || !ref) return std::nullopt;
  urls::url dest;
  if (!urls::resolve(*base, *ref, dest)) return std::nullopt;
  dest.remove_userinfo();
  dest.remove_fragment();
  return std::string(dest.buffer());
}

}  // namespace

asio::awaitable<CameraResult<OpenReply>> open_reply(const std::shared_ptr<HttpPool>& pool, Request request,
                                                    Clock::time_point head_deadline, CancelWatch* cancel,
                                                    std::string_view stage, Duration bound) {
  const auto ex = co_await asio::this_coro::executor;
  // One timer for the whole call: a redirect or a resend does not win extra time.
  asio::steady_timer deadline(ex, head_deadline);
  // Turns the way a wait ended into the caller's error; `detail` counts only when the wake is
  // Ready. `stage` and `bound` merely label the deadline error, the time itself being measured by
  // head_deadline.
  auto failure = [&](Wake wake, std::string detail) -> CameraError {
    switch (wake) {
      case Wake::Deadline: return pool->deadline_error(stage, bound);
      case Wake::Cancelled: return CameraError::connection_lost("请求被用户取消");
      case Wake::Aborted: return transport_error("请求被取消");
      case Wake::Ready: break;
    }
    return transport_error(std::move(detail));
  };

  std::string url = std::move(request.url);
  std::optional<std::string> authorization;
  std::string previous_key;
  for (int redirects = 0;; ++redirects) {
    auto target = parse_target(url);
    if (!target) co_return fail(std::move(target).error());
    if (redirects == 0) {
      // Credentials are taken from the first URL alone. Once dropped they stay dropped: going from
      // host A to B and back to A, the last request carries none.
      authorization = target->authorization;
    } else if (target->key != previous_key) {
      // Credentials never follow a redirect to another host.
      authorization.reset();
    }
    const std::string bytes = request_bytes(request.method, *target, authorization, request.range);

    // Null when no usable idle connection exists for this key; the loop below then connects.
    std::unique_ptr<Connection> conn = pool->checkout(target->key, ex);
    Attempt a;
    for (bool resent = false;;) {
      if (!conn) {
        Connected c = co_await connect(ex, *target, pool->connect_timeout, deadline, cancel);
        if (!c.conn) co_return fail(failure(c.wake, std::move(c.detail)));
        conn = std::move(c.conn);
      }
      a = co_await send_and_read_head(*conn, bytes, deadline, cancel);
      // A pooled connection the camera closed while it lay idle fails before
      // any reply byte; the request goes once more on a fresh connection.
      if (a.wake == Wake::Ready && !a.parser && a.stale && conn->reused && !resent) {
        // With no connection held, the next round connects afresh instead of asking the pool,
        // whose other idle connections may have been closed as well. `resent` limits this to one
        // repeat.
        conn.reset();
        resent = true;
        continue;
      }
      break;
    }
    if (!a.parser) co_return fail(failure(a.wake, std::move(a.detail)));

    const unsigned status = a.parser->get().result_int();
    const auto location = is_redirect(status) ? header_value(*a.parser, bhttp::field::location) : std::nullopt;
    if (location) {
      if (redirects == kMaxRedirects) co_return fail(transport_error("重定向次数过多"));
      // `url` is the address of the current hop, so a relative Location counts from the latest
      // redirect, not from the first request.
      auto next = redirect_url(url, *location);
      if (!next) co_return fail(transport_error("重定向的目标地址不合法"));
      // After 301, 302 or 303 any other method becomes GET; after 307 or 308 it is kept, so a
      // DELETE is sent again as a DELETE.
      if (status <= 303 && request.method != bhttp::verb::get) request.method = bhttp::verb::get;
      // The redirect's own body is not wanted: an empty one keeps the connection.
      DownloadBody drop(pool, std::move(conn), std::move(a.parser));
      previous_key = target->key;
      url = std::move(*next);
      continue;
    }

    OpenReply reply;
    reply.status = static_cast<std::uint16_t>(status);
    // The headers must be copied before the parser moves into DownloadBody, which destroys it at
    // once when the body is empty.
    reply.headers = header_pairs(*a.parser);
    reply.body = std::make_unique<DownloadBody>(pool, std::move(conn), std::move(a.parser));
    co_return reply;
  }
}

}  // namespace wire

DownloadBody::DownloadBody(std::shared_ptr<HttpPool> pool, std::unique_ptr<wire::Connection> conn,
                           std::unique_ptr<wire::Parser> parser)
    : pool_(std::move(pool)), conn_(std::move(conn)), parser_(std::move(parser)) {
  // Noted now because finish() needs the answer after the parser is gone.
  keep_alive_ = parser_->keep_alive();
  // Already done after the head, as with Content-Length: 0 or a 204. The connection goes back to
  // the pool here, before any read.
  if (parser_->is_done()) {
    mode_ = Mode::Empty;
    declared_ = 0;
    finish();
  } else if (parser_->chunked()) {
    mode_ = Mode::Chunked;
    // Eager parsing lets one put() run through chunk headers and data together.
    parser_->eager(true);
  } else if (const auto len = parser_->content_length()) {
    mode_ = Mode::Length;
    // remaining_ counts down with the reads, while declared_ keeps the full length for the
    // callers.
    remaining_ = *len;
    declared_ = *len;
  } else {
    mode_ = Mode::UntilClose;
    // With neither a length nor chunks, the closing of the connection marks the end, so it can't
    // serve another request.
    keep_alive_ = false;
  }
}

DownloadBody::~DownloadBody() = default;  // an unfinished body closes its connection

void DownloadBody::finish() {
  finished_ = true;
  parser_.reset();
  // Leftover bytes would be taken for the start of the next reply, so such a connection is closed
  // rather than pooled.
  if (keep_alive_ && mode_ != Mode::UntilClose && conn_ && conn_->buffered() == 0) pool_->give_back(std::move(conn_));
  conn_.reset();
}

// After a failure the position in the stream is unknown, so the connection is closed, never
// pooled, and later reads report Failed.
void DownloadBody::broken() {
  failed_ = true;
  parser_.reset();
  conn_.reset();
}

std::size_t DownloadBody::read_size(std::size_t max) const noexcept {
  return mode_ == Mode::Length ? static_cast<std::size_t>(std::min<std::uint64_t>(max, remaining_)) : max;
}

asio::awaitable<wire::ChunkRead> DownloadBody::read(std::uint8_t* dst, std::size_t max, asio::steady_timer& deadline) {
  using wire::ChunkRead;
  if (finished_) co_return ChunkRead{ChunkRead::End};
  if (failed_ || !conn_) co_return ChunkRead{ChunkRead::Failed, 0, "应答正文已中断"};
  if (mode_ == Mode::Chunked) co_return co_await read_chunked(dst, max, deadline);

  const std::size_t want = read_size(max);
  std::size_t n = 0;
  if (conn_->buffered() > 0) {
    n = std::min(want, conn_->buffered());
    std::memcpy(dst, conn_->data(), n);
    conn_->consume(n);
  } else {
    wire::Io io = co_await wire::read_some(*conn_, dst, want, deadline, nullptr);
    if (io.wake != wire::Wake::Ready) {
      broken();
      co_return ChunkRead{io.wake == wire::Wake::Deadline ? ChunkRead::Deadline : ChunkRead::Aborted};
    }
    if (io.ec == asio::error::eof && mode_ == Mode::UntilClose) {
      finish();
      co_return ChunkRead{ChunkRead::End};
    }
    if (io.ec) {
      broken();
      co_return ChunkRead{ChunkRead::Failed, 0,
                          io.ec == asio::error::eof ? std::string("应答正文不完整：连接被提前关闭")
                                                    : fmt::format("读取应答正文失败：{}", io.ec.message())};
    }
    n = io.n;
  }
  if (mode_ == Mode::Length) {
    remaining_ -= n;
    if (remaining_ == 0) finish();
  }
  co_return ChunkRead{ChunkRead::Data, n};
}

asio::awaitable<wire::ChunkRead> DownloadBody::read_chunked(std::uint8_t* dst, std::size_t max,
                                                            asio::steady_timer& deadline) {
  using wire::ChunkRead;
  std::size_t written = 0;
  for (;;) {
    if (conn_->buffered() > 0) {
      auto& body = parser_->get().body();
      body.data = dst + written;
      body.size = max - written;
      ErrorCode ec;
      const std::size_t used = parser_->put(asio::buffer(conn_->data(), conn_->buffered()), ec);
      conn_->consume(used);
      written = static_cast<std::size_t>(static_cast<std::uint8_t*>(body.data) - dst);
      if (ec == bhttp::error::need_buffer) ec = {};
      if (ec && ec != bhttp::error::need_more) {
        broken();
        co_return ChunkRead{ChunkRead::Failed, 0, fmt::format("应答正文格式不合法：{}", ec.message())};
      }
      if (parser_->is_done()) {
        finish();
        co_return ChunkRead{written > 0 ? ChunkRead::Data : ChunkRead::End, written};
      }
      if (written == max) break;
      if (!ec && used > 0 && conn_->buffered() > 0) continue;
    }
    if (written > 0) break;
    wire::Io io = co_await wire::fill(*conn_, deadline, nullptr);
    if (io.wake != wire::Wake::Ready) {
      broken();
      co_return ChunkRead{io.wake == wire::Wake::Deadline ? ChunkRead::Deadline : ChunkRead::Aborted};
    }
    if (io.ec) {
      broken();
      co_return ChunkRead{ChunkRead::Failed, 0,
                          io.ec == asio::error::eof ? std::string("应答正文不完整：连接被提前关闭")
                                                    : fmt::format("读取应答正文失败：{}", io.ec.message())};
    }
  }
  co_return ChunkRead{ChunkRead::Data, written};
}

}  // namespace kova::ccapi
