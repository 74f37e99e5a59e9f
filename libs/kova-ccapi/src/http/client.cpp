// The request shapes of the camera client: get, get_range, get_stream with
// its chunk reads, and http_delete.

#include <algorithm>
#include <limits>

#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "kova_ccapi/text.hpp"
#include "wire.hpp"

namespace kova::ccapi {

namespace {

using wire::ChunkRead;

// Streamed reads that find their bytes waiting never suspend; every so many
// chunks the download lets other work on its executor run.
constexpr unsigned kYieldEvery = 16;

// Callers handle Data and End before coming here, so the default branch serves Failed. The detail
// is moved out of `r`, which is spent afterwards. The deadline error is made by the pool so that
// its on_deadline hook hears of it.
CameraError chunk_failure(const HttpPool& pool, ChunkRead& r, std::string_view stage, Duration bound) {
  switch (r.kind) {
    case ChunkRead::Deadline: return pool.deadline_error(stage, bound);
    case ChunkRead::Aborted: return transport_error("请求被取消");
    default: return transport_error(std::move(r.detail));
  }
}

// One body read appended to `out` at `offset`: `out` ends up offset + the
// count long (offset alone when nothing came).
template <class Buffer>
asio::awaitable<ChunkRead> read_into(DownloadBody& body, Buffer& out, std::size_t offset, std::size_t max,
                                     asio::steady_timer& deadline) {
  out.resize(offset + body.read_size(max));
  ChunkRead r = co_await body.read(out.data() + offset, out.size() - offset, deadline);
  out.resize(offset + (r.kind == ChunkRead::Data ? r.n : 0));
  co_return r;
}

// Runs one request up to its reply head. The status is not judged here: a 404 comes back as a
// successful OpenReply, and the caller decides what it means. `stage` is the name a missed
// deadline is reported under.
asio::awaitable<CameraResult<wire::OpenReply>> open(const CameraClient& client, bhttp::verb method, std::string_view path,
                                                    const Query& query, std::optional<std::string> range,
                                                    wire::CancelWatch* cancel, std::string_view stage) {
  if (auto ok = check_request_path(path, false); !ok) co_return fail(std::move(ok).error());
  // A task whose caller has cancelled it (a step that lost its deadline)
  // sends nothing more; what it waits on already ends with operation_aborted.
  const asio::cancellation_state cs = co_await asio::this_coro::cancellation_state;
  if (cs.cancelled() != asio::cancellation_type::none) co_return fail(transport_error("请求被取消"));
  std::string url = client.base_url() + wire::encode_path(path);
  if (!query.empty()) url += "?" + wire::encode_path(query);
  wire::Request req{method, std::move(url), std::move(range)};
  const Duration bound = client.timeouts().request;
  // The deadline starts here and covers connecting, sending, redirects and the reply head. Reading
  // the body is timed separately by the callers.
  co_return co_await wire::open_reply(client.pool(), std::move(req), wire::after(bound), cancel, stage, bound);
}

// The whole body under one fresh deadline of `bound` (stage "read_body"), at most `cap` bytes.
asio::awaitable<CameraResult<Bytes>> read_body(HttpPool& pool, DownloadBody& body, Duration bound, std::size_t cap) {
  const auto declared = body.declared_length();
  if (declared && *declared > cap) co_return fail(wire::body_too_large(cap));
  asio::steady_timer deadline(co_await asio::this_coro::executor, wire::after(bound));
  Bytes out;
  out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(declared.value_or(0), cap)));
  for (;;) {
    const std::size_t room = std::min(wire::kChunkBytes, cap - out.size() + 1);
    ChunkRead r = co_await read_into(body, out, out.size(), room, deadline);
    if (r.kind == ChunkRead::End) co_return out;
    if (r.kind != ChunkRead::Data) co_return fail(chunk_failure(pool, r, "read_body", bound));
    if (out.size() > cap) co_return fail(wire::body_too_large(cap));
  }
}

// A non-2xx reply: its body read for the message, then the status mapping.
asio::awaitable<CameraError> status_error(HttpPool& pool, wire::OpenReply& reply, Duration bound) {
  auto body = co_await read_body(pool, *reply.body, bound, kMaxBodyBytes);
  // If the body cannot be read, that failure is returned and the HTTP status is lost from the
  // error.
  if (!body) co_return std::move(body).error();
  co_return error_from_status(reply.status, error_message_from_body(*body));
}

asio::awaitable<CameraResult<CameraResponse>> whole_get(const CameraClient& client, std::string path, Query query,
                                                        std::size_t max_body) {
  auto reply = co_await open(client, bhttp::verb::get, path, query, std::nullopt, nullptr, "read_body");
  if (!reply) co_return fail(std::move(reply).error());
  // The body is read before the status is judged, because an error reply carries its message
  // there. Reading to the end also lets the connection go back to the pool. With a request bound
  // of 10 s, the head may take 10 s and the body another 10 s.
  auto body = co_await read_body(*client.pool(), *reply->body, client.timeouts().request, max_body);
  if (!body) co_return fail(std::move(body).error());
  if (reply->status < 200 || reply->status > 299)
    co_return fail(error_from_status(reply->status, error_message_from_body(*body)));
  co_return CameraResponse{reply->status, std::move(reply->headers), std::move(*body)};
}

}  // namespace

// The special members are defined here, where DownloadBody is a complete type, as destroying the
// owned body requires.
DownloadStream::DownloadStream() = default;
DownloadStream::DownloadStream(DownloadStream&&) noexcept = default;
DownloadStream& DownloadStream::operator=(DownloadStream&&) noexcept = default;
DownloadStream::~DownloadStream() = default;

CameraResult<CameraClient> build_camera_client(std::string base_url, ClientTimeouts timeouts, ClientOptions options) {
  CameraClient c;
  c.base_url_ = normalise_base_url(std::move(base_url));
  c.timeouts_ = timeouts;
  // Each call makes a new pool, so two clients built for the same URL share no connections, while
  // copies of one client do. The connect timeout is fixed in the pool here; the request timeout is
  // read from the client.
  c.pool_ = std::make_shared<HttpPool>(timeouts.connect, std::move(options));
  return c;
}

CameraResult<CameraClient> default_camera_client(std::string base_url) {
  return build_camera_client(std::move(base_url), ClientTimeouts::standard());
}

asio::awaitable<CameraResult<CameraResponse>> get(const CameraClient& client, std::string path, Query query) {
  co_return co_await whole_get(client, std::move(path), query, kMaxBodyBytes);
}

asio::awaitable<CameraResult<CameraResponse>> get_limited(const CameraClient& client, std::string path,
                                                          std::size_t max_body, Query query) {
  // A caller can lower the cap but not raise it above kMaxBodyBytes.
  co_return co_await whole_get(client, std::move(path), query, std::min(max_body, kMaxBodyBytes));
}

// An empty optional means the range was not served (a 416, or a 200 that is too long or of unknown
// length), which callers must tell apart from an error. Both ends are inclusive: 0 and 99 ask for
// 100 bytes.
asio::awaitable<CameraResult<std::optional<CameraResponse>>> get_range(const CameraClient& client, std::string path,
                                                                       std::uint64_t start, std::uint64_t end,
                                                                       Query query) {
  std::optional<std::string> range = fmt::format("bytes={}-{}", start, end);
  auto reply = co_await open(client, bhttp::verb::get, path, query, std::move(range), nullptr, "read_body");
  if (!reply) co_return fail(std::move(reply).error());
  const Duration bound = client.timeouts().request;
  if (reply->status == 200) {
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    // The number of bytes asked for, guarded against wrapping. 0 to 99 gives 100; an end before
    // the start counts as 1; 0 to the largest value would wrap to 0 with the + 1, so it stays at
    // the maximum.
    const std::uint64_t asked = end < start ? 1 : (end - start == kMax ? kMax : end - start + 1);
    const auto declared = reply->body->declared_length();
    // A camera that ignores the range would send the whole file.
    if (!declared || *declared > asked) co_return std::optional<CameraResponse>{};
  }
  if (reply->status == 416) co_return std::optional<CameraResponse>{};
  if (reply->status < 200 || reply->status > 299) co_return fail(co_await status_error(*client.pool(), *reply, bound));
  auto body = co_await read_body(*client.pool(), *reply->body, bound, kMaxBodyBytes);
  if (!body) co_return fail(std::move(body).error());
  co_return std::optional<CameraResponse>{CameraResponse{reply->status, std::move(reply->headers), std::move(*body)}};
}

asio::awaitable<CameraResult<DownloadStream>> get_stream(const CameraClient& client, std::string path, CancelToken cancel,
                                                         Query query) {
  // Tested before anything is opened, so a token that is already cancelled costs no connection.
  if (cancel.is_cancelled()) co_return fail(CameraError::connection_lost("请求被用户取消"));
  // The watch lives as long as this coroutine, and body reads are given no watch. Once the stream
  // is returned, the token no longer interrupts a waiting read; the caller has to check it between
  // chunks.
  wire::CancelWatch watch(co_await asio::this_coro::executor, cancel);
  auto reply = co_await open(client, bhttp::verb::get, path, query, std::nullopt, &watch, "connect");
  if (!reply) co_return fail(std::move(reply).error());
  if (reply->status < 200 || reply->status > 299)
    co_return fail(co_await status_error(*client.pool(), *reply, client.timeouts().request));
  DownloadStream s;
  s.status = reply->status;
  s.headers = std::move(reply->headers);
  s.content_length = reply->body->declared_length();
  // The request timeout becomes the limit for each chunk, not for the whole download, so a long
  // transfer may run far beyond it.
  s.chunk_wait = client.timeouts().request;
  s.body = std::move(reply->body);
  co_return s;
}

asio::awaitable<CameraResult<bool>> next_chunk(DownloadStream& stream, ChunkBuffer& out) {
  if (!stream.body) {
    out.clear();
    co_return false;
  }
  const auto ex = co_await asio::this_coro::executor;
  if (++stream.body->reads_since_yield >= kYieldEvery) {
    stream.body->reads_since_yield = 0;
    co_await asio::post(ex, asio::use_awaitable);
  }
  asio::steady_timer deadline(ex, wire::after(stream.chunk_wait));
  ChunkRead r = co_await read_into(*stream.body, out, 0, wire::kChunkBytes, deadline);
  if (r.kind == ChunkRead::Data) co_return true;
  if (r.kind == ChunkRead::End) co_return false;
  co_return fail(chunk_failure(*stream.body->pool(), r, "read_chunk", stream.chunk_wait));
}

asio::awaitable<CameraResult<Bytes>> read_all_within(DownloadStream& stream, Duration chunk_wait, Duration whole_bound,
                                                     std::size_t max_body) {
  if (!stream.body) co_return Bytes{};
  const std::size_t cap = std::min(max_body, kMaxBodyBytes);
  const auto declared = stream.body->declared_length();
  if (declared && *declared > cap) co_return fail(wire::body_too_large(cap));
  const auto ex = co_await asio::this_coro::executor;
  const auto whole_deadline = wire::after(whole_bound);
  Bytes out;
  out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(declared.value_or(0), cap)));
  for (;;) {
    asio::steady_timer deadline(ex, wire::after(chunk_wait));
    const std::size_t room = std::min(wire::kChunkBytes, cap - out.size() + 1);
    ChunkRead r = co_await read_into(*stream.body, out, out.size(), room, deadline);
    if (r.kind == ChunkRead::End) co_return out;
    if (r.kind != ChunkRead::Data) co_return fail(chunk_failure(*stream.body->pool(), r, "read_chunk", chunk_wait));
    if (out.size() > cap) co_return fail(wire::body_too_large(cap));
    // Checked only once a chunk has come: a read may last the bound plus one chunk wait.
    if (Clock::now() >= whole_deadline) co_return fail(stream.body->pool()->deadline_error("read_body", whole_bound));
  }
}

asio::awaitable<CameraResult<void>> http_delete(const CameraClient& client, std::string path) {
  // A deletion always names what it deletes, never the base URL itself.
  if (path.empty()) co_return fail(CameraError::protocol(0, "请求路径不合法：删除必须指明路径"));
  auto reply = co_await open(client, bhttp::verb::delete_, path, {}, std::nullopt, nullptr, "read_body");
  if (!reply) co_return fail(std::move(reply).error());
  // The body is read on success too, so that the connection can be used again; a failure in that
  // read is reported even when the status was 2xx.
  auto body = co_await read_body(*client.pool(), *reply->body, client.timeouts().request, kMaxBodyBytes);
  if (!body) co_return fail(std::move(body).error());
  if (reply->status >= 200 && reply->status <= 299) co_return CameraResult<void>{};
  std::string message = error_message_from_body(*body);
  // A 409 has two meanings, told apart by the message alone. It is lowered first, so "File
  // Protected" matches as well.
  if (reply->status == 409) {
    if (ascii_lower(message).find("file protected") != std::string::npos) co_return fail(CameraError::content_protected(std::move(message)));
    co_return fail(CameraError::storage_unavailable(std::move(message)));
  }
  co_return fail(error_from_status(reply->status, std::move(message)));
}

}  // namespace kova::ccapi
