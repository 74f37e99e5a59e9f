#include "kova_ccapi/discovery.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/url/parse.hpp>
#include <fmt/format.h>

#include "kova_base/utf8.hpp"
#include "kova_log/logging.hpp"
#include "kova_ccapi/text.hpp"

namespace kova::ccapi {

namespace asio = boost::asio;
using asio::ip::udp;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

constexpr std::size_t kReceiveBuffer = 4096;
// A description is a small XML document; anything larger is not a camera's.
constexpr std::size_t kMaxDescriptionBytes = 256 * 1024;

// The platform's wording of a system error, as the log fields carry it.
std::string error_text(const boost::system::error_code& ec) {
  // The number is shown for system and generic codes only; in other categories, such as Asio's own
  // errors, it is not an OS error number.
  if (ec.category() == boost::system::system_category() || ec.category() == boost::system::generic_category())
    return fmt::format("{} (os error {})", ec.message(), ec.value());
  return ec.message();
}

std::string_view error_kind(const boost::system::error_code& ec) {
  // The switch below compares with errno constants. A code of another category must leave first,
  // or its number could match an errno value by chance and get a wrong name.
  if (ec.category() != boost::system::system_category() && ec.category() != boost::system::generic_category())
    return "Other";
  switch (ec.value()) {
    case EPERM:
    case EACCES: return "PermissionDenied";
    case ENOENT: return "NotFound";
    case ECONNREFUSED: return "ConnectionRefused";
    case ECONNRESET: return "ConnectionReset";
    case ECONNABORTED: return "ConnectionAborted";
    case EHOSTUNREACH: return "HostUnreachable";
    case ENETUNREACH: return "NetworkUnreachable";
    case ENETDOWN: return "NetworkDown";
    case ENOTCONN: return "NotConnected";
    case EADDRINUSE: return "AddrInUse";
    case EADDRNOTAVAIL: return "AddrNotAvailable";
    case EPIPE: return "BrokenPipe";
    case EEXIST: return "AlreadyExists";
    case EAGAIN: return "WouldBlock";
    case EINVAL: return "InvalidInput";
    case ETIMEDOUT: return "TimedOut";
    case EINTR: return "Interrupted";
    case ENOSYS:
    case EOPNOTSUPP: return "Unsupported";
    case ENOMEM: return "OutOfMemory";
    default: return "Uncategorized";
  }
}

CameraResult<udp::socket> open_discovery_socket(const asio::any_io_executor& ex) {
  udp::socket socket(ex);
  boost::system::error_code ec;
  socket.open(udp::v4(), ec);
  // Port 0 lets the system pick a free port. Replies to a search come back by unicast to the
  // sending port, so neither port 1900 nor a multicast membership is needed. The bind is skipped
  // after a failed open, which keeps the first error in ec.
  if (!ec) socket.bind(udp::endpoint(asio::ip::address_v4::any(), 0), ec);
  if (ec) {
    KOVA_WARN(log::kDiscovery, "发现相机：建不出发现套接字", {"error", log::Display{error_text(ec)}},
              {"kind", log::Display{std::string(error_kind(ec))}});
    return fail(CameraError::discovery_failed("无法建立发现套接字：" + error_text(ec)));
  }
  // Sending to the broadcast address needs this option. A failure is only logged because the
  // multicast target works without it.
  socket.set_option(asio::socket_base::broadcast(true), ec);
  if (ec) KOVA_WARN(log::kDiscovery, "发现相机：广播开关打不开（只剩多播那条路）", {"error", log::Display{error_text(ec)}});
  return socket;
}

// One search: the datagram to every target; success when one send worked.
asio::awaitable<CameraResult<void>> send_msearch(udp::socket& socket, const std::string& datagram,
                                                 const std::vector<SsdpTarget>& targets) {
  std::size_t sent = 0;
  std::vector<std::string> failures;
  for (const SsdpTarget& t : targets) {
    // as_tuple delivers the error as a value. A throwing send would leave the loop and the
    // remaining targets would not be tried.
    auto [ec, n] = co_await socket.async_send_to(asio::buffer(datagram), udp::endpoint(t.address, t.port),
                                                 asio::as_tuple(asio::use_awaitable));
    (void)n;
    if (!ec) {
      ++sent;
      continue;
    }
    KOVA_WARN(log::kDiscovery, "发现相机：这个端点发不出去", {"endpoint", t.text()},
              {"error", log::Display{error_text(ec)}}, {"kind", log::Display{std::string(error_kind(ec))}});
    failures.push_back(t.text() + ": " + error_text(ec));
  }
  // One working target is enough: with two targets and one failure the search succeeds, and the
  // failure shows in the log only. An empty target list ends in the error below.
  if (sent > 0) co_return CameraResult<void>{};
  std::string entries;
  for (std::size_t i = 0; i < failures.size(); ++i) {
    if (i > 0) entries += "；";
    entries += failures[i];
  }
  co_return fail(CameraError::discovery_failed(
      fmt::format("无法发送 M-SEARCH：{} 个目标地址都发不出去（{}）", targets.size(), entries)));
}

// What the description requests of one search share with the search itself.
// Everything runs on one strand, so no lock is needed.
struct Descriptions {
  explicit Descriptions(const asio::any_io_executor& ex) : all_done(ex) {}

  std::vector<std::optional<DiscoveredCamera>> cameras;  // by LOCATION, in order of acceptance
  // Grows in step with cameras and finished, one slot per index. The signals sit behind pointers
  // because a bound slot refers to its signal, which must stay in place when the vector grows.
  std::vector<std::unique_ptr<asio::cancellation_signal>> cancel;
  std::vector<bool> finished;
  // Fetches started and not yet finished.
  std::size_t pending = 0;
  // Serves as an event rather than a clock: the fetch that brings pending to 0 cancels it, which
  // wakes run_search before the deadline.
  asio::steady_timer all_done;
};

// Holds the shared state by shared_ptr because run_search may return while a cancelled fetch is
// still unwinding. It keeps an index, not a reference, since later calls of start_fetch can move
// the vector's elements during the await.
asio::awaitable<void> fetch_description(std::shared_ptr<Descriptions> d, std::size_t index, std::string location,
                                        ClientTimeouts timeouts) {
  // Any failure skips this LOCATION silently.
  if (auto client = build_camera_client(location, timeouts)) {
    auto reply = co_await get_limited(*client, "", kMaxDescriptionBytes);
    if (reply) {
      if (auto cam = read_device_description(reply->body)) d->cameras[index] = std::move(*cam);
    }
  }
  d->finished[index] = true;
  // This can happen several times, for example when one fetch ends before the next LOCATION
  // arrives. With nobody waiting the cancel does nothing, so run_search checks pending before it
  // waits.
  if (--d->pending == 0) d->all_done.cancel();
}

void start_fetch(const std::shared_ptr<Descriptions>& d, std::string location, const ClientTimeouts& timeouts) {
  // Taken before the vectors grow, so it is the index of the slot added next. Slot, signal and
  // count are all in place before the coroutine can use them.
  const std::size_t index = d->cameras.size();
  d->cameras.emplace_back();
  d->finished.push_back(false);
  d->cancel.push_back(std::make_unique<asio::cancellation_signal>());
  ++d->pending;
  // The empty handler drops an exception, so a fetch that throws does not disturb the search.
  asio::co_spawn(d->all_done.get_executor(), fetch_description(d, index, std::move(location), timeouts),
                 asio::bind_cancellation_slot(d->cancel.back()->slot(), [](std::exception_ptr) {}));
}

struct ReplyHeaders {
  std::optional<std::string> location;
  std::optional<std::string> st;
};

// Lines without a colon, such as the status line, are skipped. Only the first colon splits a line,
// so the colons inside a URL stay in the value.
ReplyHeaders reply_headers(std::string_view text) {
  ReplyHeaders h;
  while (!text.empty()) {
    const auto lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    // The last line may lack a line feed: substr(0, npos) then takes the whole rest, and the
    // emptied text ends the loop.
    text = lf == std::string_view::npos ? std::string_view() : text.substr(lf + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = trim_unicode_whitespace(line.substr(0, colon));
    const std::string_view value = trim_unicode_whitespace(line.substr(colon + 1));
    // A repeated name: its last value counts.
    if (iequals_ascii(name, "location")) h.location = std::string(value);
    else if (iequals_ascii(name, "st")) h.st = std::string(value);
  }
  return h;
}

// An absolute URI needs a scheme and has no fragment, so relative references and texts with "#"
// fail, as does https.
bool is_http_url(std::string_view text) {
  auto url = boost::urls::parse_absolute_uri(text);
  return url && url->scheme_id() == boost::urls::scheme::http && url->has_authority() && !url->host().empty();
}

// Must run on a strand, because it touches the Descriptions that its fetches write. Targets are
// taken by value, so they live in the coroutine frame across the awaits.
asio::awaitable<CameraResult<std::vector<DiscoveredCamera>>> run_search(std::vector<SsdpTarget> targets,
                                                                       Duration window, SearchTimings timings) {
  const auto ex = co_await asio::this_coro::executor;
  auto socket = open_discovery_socket(ex);
  if (!socket) co_return fail(std::move(socket).error());

  const std::string datagram = msearch_datagram();
  // Taken before the first send, so the repeat interval counts from there. The window starts only
  // after the sends, so a retry does not shorten it.
  const auto last_send_first = Clock::now();
  auto first = co_await send_msearch(*socket, datagram, targets);
  if (!first) {
    KOVA_WARN(log::kDiscovery, "发现相机：搜索包发不出去，重建套接字再试一轮");
    // No send on the old socket succeeded, so no reply can be on its way to its port and replacing
    // it loses nothing.
    auto fresh = open_discovery_socket(ex);
    if (!fresh) co_return fail(std::move(fresh).error());
    *socket = std::move(*fresh);
    auto second = co_await send_msearch(*socket, datagram, targets);
    if (!second) {
      KOVA_WARN(log::kDiscovery, "发现相机：搜索包发不出去");
      co_return fail(std::move(second).error());
    }
  }

  // Counts the first search, retried or not, as one. Repeats run while it is 1 or 2, so at most
  // three searches go out.
  unsigned searches = 1;
  auto last_send = last_send_first;
  const auto start = Clock::now();
  const auto deadline = start + window;
  std::vector<std::string> locations;
  // Set by the first accepted LOCATION only. Replies from other devices neither shorten the search
  // nor stop the repeats.
  std::optional<Clock::time_point> first_reply;
  auto descriptions = std::make_shared<Descriptions>(ex);
  std::vector<char> buffer(kReceiveBuffer);
  asio::steady_timer timer(ex);

  for (;;) {
    const auto now = Clock::now();
    Clock::time_point end = deadline;
    // Later replies do not extend this time, and the window caps it: with a 5 s window and 2 s to
    // collect, a first reply at 1 s ends the loop at 3 s, one at 4 s ends it at 5 s.
    if (first_reply) end = std::min(*first_reply + timings.collect_after_first, deadline);
    if (now - start >= window) break;
    // first_reply can be read here because it is set in the same pass that adds the first
    // location.
    if (!locations.empty() && now - *first_reply >= timings.collect_after_first) break;
    if (!first_reply && searches <= 2 && now - last_send >= timings.repeat_after) {
      // A failed repeat has already logged each target; it counts all the same.
      (void)co_await send_msearch(*socket, datagram, targets);
      ++searches;
      last_send = now;
    }
    Clock::time_point limit = end;
    // While a repeat is still due, the wait must end in time to send it, not only at the deadline.
    if (!first_reply && searches < 3) limit = std::min(last_send + timings.repeat_after, deadline);
    if (limit <= now) continue;

    using namespace asio::experimental::awaitable_operators;
    udp::endpoint sender;
    timer.expires_at(limit);
    // Whichever finishes first cancels the other; index 0 is the receive, index 1 the timer. With
    // as_tuple a failed receive also counts as finished instead of throwing.
    auto got = co_await (socket->async_receive_from(asio::buffer(buffer), sender, asio::as_tuple(asio::use_awaitable)) ||
                         timer.async_wait(asio::as_tuple(asio::use_awaitable)));
    if (got.index() != 0) continue;
    auto [ec, n] = std::get<0>(got);
    if (ec) continue;
    // A longer datagram arrives cut to the buffer's size.
    auto location = accepted_location(utf8_lossy(reinterpret_cast<const std::uint8_t*>(buffer.data()), n));
    if (!location) continue;
    // A camera may answer several searches and both targets, so the same LOCATION is expected to
    // arrive more than once.
    if (std::find(locations.begin(), locations.end(), *location) != locations.end()) continue;
    // Bounds the number of requests one search can start. Receiving goes on, but further locations
    // are dropped.
    if (locations.size() >= timings.max_descriptions) continue;
    locations.push_back(*location);
    if (!first_reply) first_reply = Clock::now();
    // Descriptions are fetched while the search goes on, all at once.
    start_fetch(descriptions, std::move(*location), timings.description);
  }
  socket->close();

  if (locations.empty()) {
    KOVA_INFO(log::kDiscovery, "发现相机：窗口内没有任何 SSDP 应答",
              {"timeout_ms", duration_ms(window)}, {"searches", searches});
    co_return fail(CameraError::discovery_failed(fmt::format("在 {} 内未收到任何相机的 SSDP 应答", window_text(window))));
  }

  // Descriptions still missing when the window closes are given up.
  if (descriptions->pending > 0 && Clock::now() < deadline) {
    // Nothing suspends between the pending check and this wait, so on the strand the last fetch
    // cannot finish unnoticed. If collecting ended at 3 s of a 5 s window, the fetches have until
    // 5 s. redirect_error keeps the cancel that signals completion from throwing.
    descriptions->all_done.expires_at(deadline);
    boost::system::error_code ec;
    co_await descriptions->all_done.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  // The search does not wait for the cancelled fetches to end; each holds its own reference to the
  // shared state.
  for (std::size_t i = 0; i < descriptions->cancel.size(); ++i)
    if (!descriptions->finished[i]) descriptions->cancel[i]->emit(asio::cancellation_type::terminal);

  std::vector<DiscoveredCamera> cameras;
  for (auto& cam : descriptions->cameras) {
    if (!cam) continue;
    // One camera can be reached under several LOCATIONs. The first accepted one wins, whichever
    // fetch finished first.
    const bool known = std::any_of(cameras.begin(), cameras.end(), [&](const auto& c) { return c.udn == cam->udn; });
    if (!known) cameras.push_back(std::move(*cam));
  }
  if (cameras.empty()) {
    KOVA_INFO(log::kDiscovery, "发现相机：有 SSDP 应答但取不到设备描述", {"answers", locations.size()});
    co_return fail(CameraError::discovery_failed("收到 SSDP 应答但无法取得可用的设备描述"));
  }
  KOVA_INFO(log::kDiscovery, "发现相机完成", {"found", cameras.size()});
  co_return cameras;
}

}  // namespace

std::string SsdpTarget::text() const { return fmt::format("{}:{}", address.to_string(), port); }

// Multicast is the regular SSDP path; the broadcast can still reach cameras on the same link where
// multicast is not delivered.
std::vector<SsdpTarget> default_ssdp_targets() {
  return {{asio::ip::make_address_v4("239.255.255.250"), 1900}, {asio::ip::address_v4::broadcast(), 1900}};
}

// MX lets a device delay its answer by up to 2 seconds, so a shorter window can miss cameras. The
// ST sent here is the constant that accepted_location demands back.
std::string msearch_datagram() {
  return fmt::format(
      "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: 2\r\nST: {}\r\n\r\n",
      kSearchTarget);
}

// Needs both headers. Header names ignore case, but the ST value must match exactly.
std::optional<std::string> accepted_location(std::string_view datagram) {
  ReplyHeaders h = reply_headers(datagram);
  if (!h.location || h.location->empty()) return std::nullopt;
  if (!h.st || *h.st != kSearchTarget) return std::nullopt;
  // Any host on the network can answer; only plain http:// descriptions are read.
  if (!is_http_url(*h.location)) return std::nullopt;
  // The explicit move is needed: a member of a local object would otherwise be copied.
  return std::move(h.location);
}

std::optional<DiscoveredCamera> camera_from_url_override(const char* value) {
  if (value == nullptr || !kova::utf8::is_valid(value)) return std::nullopt;
  std::string_view url = trim_unicode_whitespace(value);
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  // A value made only of white space and "/" counts as unset, "/ /" included.
  if (trim_unicode_whitespace(url).find_first_not_of('/') == std::string_view::npos) return std::nullopt;
  DiscoveredCamera cam;
  cam.udn = "override:" + std::string(url);
  cam.access_url = std::string(url);
  cam.friendly_name = std::string(url);
  cam.on_service = true;
  return cam;
}

std::string window_text(Duration window) {
  const auto ms = duration_ms(window);
  if (ms < 1000) return fmt::format("{}ms", ms);
  // 1500 becomes "1.500" and then "1.5s". 10000 becomes "10.000", then "10.": the point stops the
  // loop before the zero of 10, and is then removed itself.
  std::string text = fmt::format("{}.{:03}", ms / 1000, ms % 1000);
  while (text.back() == '0') text.pop_back();
  if (text.back() == '.') text.pop_back();
  return text + "s";
}

asio::awaitable<CameraResult<std::vector<DiscoveredCamera>>> ssdp_search(std::vector<SsdpTarget> targets,
                                                                        Duration window, SearchTimings timings) {
  // The search and its description requests share one strand.
  // (The result travels wrapped: a spawned coroutine's value must be default-constructible.)
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  // The values are passed as parameters because a coroutine keeps those in its frame, while
  // captures would stay in the lambda object.
  auto wrapped = [](std::vector<SsdpTarget> t, Duration w,
                    SearchTimings s) -> asio::awaitable<std::optional<CameraResult<std::vector<DiscoveredCamera>>>> {
    co_return co_await run_search(std::move(t), w, std::move(s));
  };
  auto result = co_await asio::co_spawn(strand, wrapped(std::move(targets), window, std::move(timings)),
                                        asio::use_awaitable);
  co_return std::move(*result);
}

// An override is returned without contacting the camera. An unset, blank or non-UTF-8 variable
// leads to the normal search.
asio::awaitable<CameraResult<std::vector<DiscoveredCamera>>> discover(Duration window) {
  if (auto cam = camera_from_url_override(std::getenv("KOVA_CAMERA_URL")))
    co_return std::vector<DiscoveredCamera>{std::move(*cam)};
  auto targets = default_ssdp_targets();
  co_return co_await ssdp_search(std::move(targets), window);
}

}  // namespace kova::ccapi
