#pragma once
// The camera transport: plain HTTP/1.1 to one camera, under the program's own
// deadlines, every failure a CameraError.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "kova_base/cancel.hpp"
#include "kova_base/chunk_buffer.hpp"
#include "kova_ccapi/error.hpp"

namespace kova::ccapi {

using Duration = std::chrono::nanoseconds;
using Bytes = std::vector<std::uint8_t>;
using HeaderPairs = std::vector<std::pair<std::string, std::string>>;

struct ClientTimeouts {
  Duration connect = std::chrono::seconds(3);
  Duration request = std::chrono::seconds(10);
  Duration chunk = std::chrono::seconds(60);
  Duration total = std::chrono::seconds(180);

  static ClientTimeouts standard() { return {}; }
  // The liveness probe made while connecting waits longer for its reply.
  static ClientTimeouts probe() { return {std::chrono::seconds(3), std::chrono::seconds(30), std::chrono::seconds(60), std::chrono::seconds(180)}; }
};

// Settings of the shared HTTP client that callers normally leave alone.
struct ClientOptions {
  // How long an idle pooled connection is kept for reuse.
  Duration idle = std::chrono::seconds(90);
  // Told the stage and `timeout_ms` of every expired deadline, after its
  // warning has been logged (tests watch the stages through it).
  std::function<void(std::string_view stage, std::uint64_t timeout_ms)> on_deadline;
};

// Whole seconds * 1000 + nanoseconds / 1e6, the `timeout_ms` field of the deadline warning.
std::uint64_t duration_ms(Duration d) noexcept;

// Whole-body reads (get, get_range, http_delete, read_all_within) never hold more than this.
inline constexpr std::size_t kMaxBodyBytes = std::size_t{64} << 20;

class HttpPool;  // the shared HTTP client: connection pool and settings

// Cheap to copy; copies share one HTTP client and its connection pool.
class CameraClient {
 public:
  const std::string& base_url() const noexcept { return base_url_; }
  const ClientTimeouts& timeouts() const noexcept { return timeouts_; }
  const std::shared_ptr<HttpPool>& pool() const noexcept { return pool_; }

 private:
  friend CameraResult<CameraClient> build_camera_client(std::string base_url, ClientTimeouts timeouts,
                                                        ClientOptions options);
  std::string base_url_;
  ClientTimeouts timeouts_;
  std::shared_ptr<HttpPool> pool_;
};

struct CameraResponse {
  std::uint16_t status = 0;
  HeaderPairs headers;
  Bytes body;
};

class DownloadBody;  // the open body of a streamed reply (owns its connection)

struct DownloadStream {
  std::uint16_t status = 0;
  HeaderPairs headers;
  std::optional<std::uint64_t> content_length;
  Duration chunk_wait{};
  std::unique_ptr<DownloadBody> body;

  DownloadStream();
  DownloadStream(DownloadStream&&) noexcept;
  DownloadStream& operator=(DownloadStream&&) noexcept;
  ~DownloadStream();  // dropping it early abandons the body and closes its connection
};

// Closes the idle pooled connections of the client and its clones now
// (used when the camera is disconnected); running requests keep theirs.
void close_idle_connections(const CameraClient& client);
// How many connections lie idle in the client's pool.
std::size_t idle_connection_count(const CameraClient& client);

// Normalises the base URL (trailing "/" removed, then one trailing "/ccapi").
std::string normalise_base_url(std::string base_url);

CameraResult<CameraClient> build_camera_client(std::string base_url, ClientTimeouts timeouts,
                                               ClientOptions options = {});
CameraResult<CameraClient> default_camera_client(std::string base_url);

// Checks a request path before anything is sent: it must begin with "/" (or
// be empty, which addresses the base URL itself), hold no "." or ".." segment
// (percent-encoded dots included), no white space or control character, no
// "#", and no "?" unless `allow_query` (then one "?" starts a query). Failure
// is Protocol with status 0; the path is not echoed. Every request operation
// below runs this check first, on the path alone: a "?" in a camera path or
// an endpoint path is refused, whatever the operation.
CameraResult<void> check_request_path(std::string_view path, bool allow_query);

// The query an operation appends itself ("kind=info", "continue=on"), without
// its "?"; empty for none. It is the operation's own text, never a camera's.
// Held by value: the request may start after the caller's temporaries are gone.
using Query = std::string;

// `get_limited` reads at most `max_body` bytes of body.
boost::asio::awaitable<CameraResult<CameraResponse>> get(const CameraClient& client, std::string path, Query query = {});
boost::asio::awaitable<CameraResult<CameraResponse>> get_limited(const CameraClient& client, std::string path,
                                                                 std::size_t max_body, Query query = {});
boost::asio::awaitable<CameraResult<std::optional<CameraResponse>>> get_range(const CameraClient& client, std::string path,
                                                                              std::uint64_t start, std::uint64_t end,
                                                                              Query query = {});
boost::asio::awaitable<CameraResult<DownloadStream>> get_stream(const CameraClient& client, std::string path,
                                                                CancelToken cancel, Query query = {});
// Replaces `out` with the next chunk; false at the end of the body.
// One reused buffer keeps a download's memory flat.
boost::asio::awaitable<CameraResult<bool>> next_chunk(DownloadStream& stream, ChunkBuffer& out);
boost::asio::awaitable<CameraResult<Bytes>> read_all_within(DownloadStream& stream, Duration chunk_wait, Duration whole_bound,
                                                            std::size_t max_body = kMaxBodyBytes);
boost::asio::awaitable<CameraResult<void>> http_delete(const CameraClient& client, std::string path);

// Whether the error is the refusal of a body longer than the read's cap.
bool is_body_too_large(const CameraError& e) noexcept;

// Building blocks, public for their callers and tests.
// An expired deadline: logs the WARN event with `stage` and `timeout_ms`, and
// gives ConnectionLost "等待相机响应超时" (the stage is not part of the error).
CameraError timeout_error(std::string_view stage, Duration expired);
// A failure of the HTTP exchange itself: ConnectionLost with `detail`.
CameraError transport_error(std::string detail);

// Reply body to message text: the JSON "message" string when there is one,
// else the body as UTF-8 with invalid sequences replaced.
std::string error_message_from_body(const Bytes& body);

// Bytes as UTF-8 text, invalid sequences replaced by U+FFFD.
std::string utf8_lossy(const std::uint8_t* data, std::size_t size);
inline std::string utf8_lossy(const Bytes& b) { return utf8_lossy(b.data(), b.size()); }

}  // namespace kova::ccapi
