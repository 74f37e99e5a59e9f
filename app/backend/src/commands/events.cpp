/*
 * Asks the camera what has changed and turns the answer into the event record for the page.
 * poll_events sends one plain request under a single deadline, while watch_events holds a long
 * poll open and afterwards releases the camera's event state. Both take the client from the
 * session, look the endpoint up through the shared API list cache and finish in
 * build_camera_event. A camera without the endpoint yields a successful reply marked unsupported,
 * not an error.
 */
#include "commands/events.hpp"

#include <algorithm>

#include <boost/json.hpp>
#include <fmt/format.h>

#include "commands/reply_with.hpp"
#include "commands/deadline.hpp"
#include "commands/listing.hpp"
#include "commands/registry.hpp"
#include "commands/status.hpp"
#include "kova_log/logging.hpp"
#include "kova_ccapi/api_list.hpp"
#include "router.hpp"
#include "state.hpp"

namespace kova::app {

namespace asio = boost::asio;
using ccapi::CameraError;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view kEventEndpoint = "event/polling";

// Fractions are cut off, not rounded: 1999 microseconds give 1.
std::uint64_t whole_ms(Clock::duration d) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

AppError camera_app_error(const CameraError& e) { return app_error(classify_camera_error(e), e.display()); }

AppError probe_expired(Clock::duration probe) {
  return app_error(AppErrorKind::ConnectionFailed, fmt::format("探活超过 {} ms 没有回应", whole_ms(probe)));
}

// Absent: the camera publishes no event endpoint.
using PollStep = ccapi::CameraResult<std::optional<ccapi::EventBody>>;

// A failure is only logged at debug level, so it can't replace the result of the poll before it.
// The client and path are references and must outlive the wait; watch_events keeps both in its own
// frame.
asio::awaitable<void> release_event_state(const ccapi::CameraClient& client, const std::string& path) {
  auto r = co_await ccapi::http_delete(client, path);
  if (!r) KOVA_DEBUG(log::kCommands, "释放事件状态失败（多半是它自己已经释放了）", {"kind", log::Display{r.error().debug()}});
}

}  // namespace

// The first match wins: a Protocol error with status 504 ends at the first test, while one with
// another status goes on to the tests below.
AppErrorKind classify_camera_error(const CameraError& e) {
  if (e.is(CameraError::Kind::Protocol) && (e.status == 502 || e.status == 504)) return AppErrorKind::ConnectionFailed;
  if (e.is(CameraError::Kind::ConnectionLost)) return AppErrorKind::ConnectionFailed;
  if (e.is(CameraError::Kind::Retryable)) return AppErrorKind::DeviceBusy;
  return AppErrorKind::StatusFailed;
}

CameraEventDto unsupported_event() {
  CameraEventDto e;
  e.supported = false;
  return e;
}

CameraEventDto build_camera_event(AppState& state, ccapi::EventBody body) {
  // Callers come here after the camera has answered, so a selection changed during a long poll
  // already counts.
  auto selection = selected_storage(state);
  CameraEventDto out;
  out.supported = true;
  if (body.battery) out.battery = battery_of(*body.battery);
  std::optional<std::string> current;
  if (body.current_storage) current = body.current_storage->path;
  // Has to run before current is moved into the record on the next line. A battery or storage list
  // missing from the event stays empty in the record.
  if (body.storages) out.storages = storage_infos_of(*body.storages, current, selection);
  out.current_storage = std::move(current);
  // The same bound as a listing's: a change naming a path no camera gives is
  // left out, so it never reaches the page's folders.
  for (auto* paths : {&body.added, &body.deleted, &body.updated}) drop_implausible_paths(*paths);
  // The lists were pruned in place above, so the moves hand over only the paths that were kept.
  out.added = std::move(body.added);
  out.deleted = std::move(body.deleted);
  out.updated = std::move(body.updated);
  return out;
}

std::chrono::milliseconds watch_hold(std::optional<std::uint64_t> hold_ms) {
  if (!hold_ms) return std::chrono::milliseconds(4000);
  // Clamped while still an unsigned 64-bit number, so a huge argument can't overflow the signed
  // duration: 0 becomes 200 and 60000 becomes 30000.
  return std::chrono::milliseconds(std::clamp<std::uint64_t>(*hold_ms, 200, 30000));
}

asio::awaitable<EventResult> poll_events(std::shared_ptr<AppState> state, Clock::duration probe) {
  auto sc = session_client(*state);
  if (!sc) co_return kova::fail(std::move(sc).error());
  const auto start = Clock::now();

  // The captures live in the closure, not in the coroutine's frame, so the closure itself is
  // handed to within instead of an awaitable already made from it.
  auto step = [state, client = sc->client]() -> asio::awaitable<PollStep> {
    auto list = co_await ccapi::fetch_api_list(state->api_list_cache, client);
    if (!list) co_return kova::fail(std::move(list).error());
    auto path = ccapi::lookup_endpoint(*list, kEventEndpoint);
    // An empty optional is a success here, which keeps "no endpoint" apart from a camera error.
    if (!path) co_return std::optional<ccapi::EventBody>{};
    auto r = co_await ccapi::get(client, *path);
    if (!r) co_return kova::fail(std::move(r).error());
    auto body = ccapi::parse_event_body(ccapi::utf8_lossy(r->body));
    if (!body) co_return kova::fail(std::move(body).error());
    co_return std::optional<ccapi::EventBody>(std::move(body).value());
  };
  auto done = co_await within(probe, std::move(step));

  // Failures after the session check pass through here, so each leaves a warning with the time
  // spent.
  auto failed = [&](AppError e) -> EventResult {
    KOVA_WARN(log::kCommands, "探活失败", {"kind", log::Display{std::string(kind_name(e.kind))}}, {"elapsed_ms", whole_ms(Clock::now() - start)});
    return kova::fail(std::move(e));
  };
  // The result is unwrapped layer by layer: no value means the deadline passed, then comes the
  // camera's error, then the missing endpoint. Each test guards the dereference in the next.
  if (!done) co_return failed(probe_expired(probe));
  if (!*done) co_return failed(camera_app_error(done->error()));
  if (!done->value()) co_return unsupported_event();
  co_return build_camera_event(*state, std::move(*done->value()));
}

asio::awaitable<EventResult> watch_events(std::shared_ptr<AppState> state, std::chrono::milliseconds hold,
                                          Clock::duration probe) {
  auto sc = session_client(*state);
  if (!sc) co_return kova::fail(std::move(sc).error());
  // Kept in this frame because the release after the long poll still needs it; the lambdas carry
  // their own copies.
  const ccapi::CameraClient client = sc->client;

  auto fetch_list = [state, client]() { return ccapi::fetch_api_list(state->api_list_cache, client); };
  auto list = co_await within(probe, std::move(fetch_list));
  if (!list) co_return kova::fail(probe_expired(probe));
  if (!*list) co_return kova::fail(camera_app_error(list->error()));
  auto path = ccapi::lookup_endpoint(list->value(), kEventEndpoint);
  if (!path) co_return unsupported_event();

  auto long_poll = [client, endpoint = *path]() { return ccapi::get(client, endpoint, "continue=on"); };
  auto answer = co_await within(hold, std::move(long_poll));
  // Awaited before the answer is examined, so none of the returns below can skip it, including the
  // one for an expired hold.
  co_await release_event_state(client, *path);

  // An expired hold is a quiet period, not a failure: the default record says supported and
  // carries no changes.
  if (!answer) co_return CameraEventDto{};  // the hold ended first
  if (!*answer) co_return kova::fail(camera_app_error(answer->error()));
  auto body = ccapi::parse_event_body(ccapi::utf8_lossy(answer->value().body));
  if (!body) co_return kova::fail(camera_app_error(body.error()));
  co_return build_camera_event(*state, std::move(body).value());
}

asio::awaitable<void> poll_events_command(Call call) {
  reply_with(call.reply, co_await poll_events(call.state));
}

asio::awaitable<void> watch_events_command(Call call) {
  ArgReader args(call);
  auto hold = args.opt_uint("holdMs");
  // A bad argument ends the command before the camera is contacted.
  if (args.reject_if_failed()) co_return;
  reply_with(call.reply, co_await watch_events(call.state, watch_hold(hold)));
}

}  // namespace kova::app
