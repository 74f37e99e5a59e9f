#include "commands/connect.hpp"

#include <algorithm>

#include <boost/json.hpp>

#include "commands/reply_with.hpp"
#include "commands/registry.hpp"
#include "kova_ccapi/api_list.hpp"
#include "kova_ccapi/discovery.hpp"
#include "kova_log/logging.hpp"
#include "router.hpp"
#include "state.hpp"

namespace kova::app {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

// An empty string counts as blank. The range from tab to carriage return also covers newline,
// vertical tab and form feed.
bool is_blank(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

AppError camera_failure(AppErrorKind kind, const ccapi::CameraError& e) { return app_error(kind, e.display()); }

AppError invalid_camera(ccapi::DescriptionError e) {
  return app_error(AppErrorKind::InvalidCamera, std::string(ccapi::description_error_message(e)));
}

}  // namespace

std::chrono::milliseconds discovery_window(std::optional<std::uint64_t> timeout_ms) {
  if (!timeout_ms) return kConnectDiscoveryWindow;
  // The cap is applied to the unsigned 64-bit value before it becomes a duration, so a huge input
  // cannot turn negative: 9000 gives 6000, and 0 gives 1 on the next line.
  const auto capped = std::min<std::uint64_t>(*timeout_ms, kConnectDiscoveryWindow.count());
  return std::chrono::milliseconds(std::max<std::uint64_t>(capped, 1));
}

asio::awaitable<kova::Result<std::vector<CameraInfoDto>, AppError>> discover_cameras(std::shared_ptr<AppState> state,
                                                                                    std::chrono::milliseconds window) {
  auto found = co_await ccapi::discover(window);
  if (!found) co_return kova::fail(camera_failure(AppErrorKind::DiscoveryFailed, found.error()));
  std::vector<CameraInfoDto> out;
  out.reserve(found->size());
  // The replies are built before the store call, which takes the list by move.
  for (const auto& c : *found) out.push_back(camera_info_of(c));
  store_discovery(*state, std::move(found).value());
  co_return out;
}

asio::awaitable<StatusResult> connect_camera(std::shared_ptr<AppState> state, std::string udn) {
  clear_rotation_cache(*state);
  clear_api_list_cache(*state);

  auto candidates = fresh_discovery(*state);
  if (!candidates) {
    auto found = co_await ccapi::discover(kConnectDiscoveryWindow);
    if (!found) co_return kova::fail(camera_failure(AppErrorKind::DiscoveryFailed, found.error()));
    candidates = std::move(found).value();
  }
  auto chosen_it = std::find_if(candidates->begin(), candidates->end(), [&](const auto& c) { return c.udn == udn; });
  if (chosen_it == candidates->end())
    co_return kova::fail(app_error(AppErrorKind::CameraNotFound, "该相机已不在可连接列表中（请重新查找）"));
  const ccapi::DiscoveredCamera chosen = *chosen_it;

  auto probe = ccapi::build_camera_client(chosen.access_url, ccapi::ClientTimeouts::probe());
  if (!probe) co_return kova::fail(camera_failure(AppErrorKind::ConnectionFailed, probe.error()));
  const auto start = Clock::now();
  auto list = co_await ccapi::fetch_api_list(state->api_list_cache, probe.value());
  if (!list) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    KOVA_WARN(log::kCommands, "连接相机失败：相机没有回应能力查询", {"elapsed_ms", static_cast<std::uint64_t>(elapsed)},
              {"error_kind", ccapi::kind_label(list.error())});
    co_return kova::fail(camera_failure(AppErrorKind::ConnectionFailed, list.error()));
  }
  update_camera_facts(*state, ccapi::api_version(list.value()), std::nullopt);

  auto invalid = state->session.with([&](CameraSession& s) -> std::optional<AppError> {
    s.connection_state = ConnectionState::Connecting;
    if (s.camera && s.camera->udn != chosen.udn) {
      s.camera.reset();
      s.selected_storage.reset();
    }
    if (is_blank(chosen.udn)) return invalid_camera(ccapi::DescriptionError::MissingUdn);
    if (is_blank(chosen.access_url)) return invalid_camera(ccapi::DescriptionError::MissingAccessUrl);
    s.camera = SessionCamera{chosen.udn, chosen.model_name, chosen.serial_number, chosen.access_url, chosen.nickname};
    s.connection_state = ConnectionState::Connected;
    return std::nullopt;
  });
  if (invalid) co_return kova::fail(std::move(*invalid));
  KOVA_INFO(log::kCommands, "已连接相机", {"model", chosen.model_name});

  // The status is read with a client of its own; the browsing commands build
  // or reuse theirs through session_client.
  auto status_client = ccapi::default_camera_client(chosen.access_url);
  if (!status_client) co_return kova::fail(camera_failure(AppErrorKind::ConnectionFailed, status_client.error()));
  // A camera busy with its storage list at this moment is connected all the
  // same: the list comes with the next status read or event poll.
  auto status = co_await refresh_device_status(state, std::move(status_client).value(), std::move(list).value(),
                                               BusyStorage::LeavesItEmpty);
  // A connection whose status could not be read is not made: the page shows
  // the failure and the user connects again, to a clean session.
  if (!status) disconnect_camera(*state);
  co_return status;
}

// Both caches are cleared here as they are at the start of a connect, so rotations and endpoints
// of this camera are not carried over to the next.
void disconnect_camera(AppState& state) {
  clear_rotation_cache(state);
  clear_api_list_cache(state);
  state.session.with([](CameraSession& s) { clear_session(s); });
  // No socket to the camera stays open once it is disconnected: the idle
  // connections close now, those of requests still running age out after
  // they end. The client itself stays cached for a reconnect.
  state.session_client_cache.with([](std::optional<SessionClientCache>& c) {
    if (c) ccapi::close_idle_connections(c->client);
  });
}

asio::awaitable<void> discover_cameras_command(Call call) {
  ArgReader args(call);
  auto timeout = args.opt_uint("timeoutMs");
  args.opt_text("address");  // accepted, not used: discovery always runs the same way here
  // The arguments are all read before this one check, and the parsed values are used only once it
  // has passed.
  if (args.reject_if_failed()) co_return;
  reply_with(call.reply, co_await discover_cameras(call.state, discovery_window(timeout)));
}

asio::awaitable<void> connect_camera_command(Call call) {
  ArgReader args(call);
  auto udn = args.text("udn");
  args.opt_text("address");
  if (args.reject_if_failed()) co_return;
  reply_with(call.reply, co_await connect_camera(call.state, std::move(udn)));
}

// Nothing here suspends, so borrowing the call is enough; the coroutine commands above take it by
// value to keep it alive across their waits.
void disconnect_camera_command(Call& call) {
  disconnect_camera(*call.state);
  call.reply.ok_null();
}

}  // namespace kova::app
