/*
 * Builds one status record out of several camera endpoints and the session, and stores which
 * storage the user picked. A command goes through `fetch_device_status`, which gets the client and
 * the API list, to `refresh_device_status`, which reads the endpoints in turn and merges them with
 * the session's camera and selection. Choosing a storage runs that whole path twice, once to check
 * the name and once to report the outcome. The session is the shared state: it is read on both
 * sides of the network waits and written when a selection is stored.
 */
#include "commands/status.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/json.hpp>

#include "commands/reply_with.hpp"
#include "commands/registry.hpp"
#include "router.hpp"
#include "state.hpp"

namespace kova::app {

namespace asio = boost::asio;
using ccapi::CameraError;

AppError status_error(const CameraError& e) {
  AppErrorKind kind = AppErrorKind::StatusFailed;
  if (e.is(CameraError::Kind::Retryable)) kind = AppErrorKind::DeviceBusy;
  else if (e.is(CameraError::Kind::ConnectionLost)) kind = AppErrorKind::ConnectionFailed;
  return app_error(kind, e.display());
}

BatteryDto battery_of(const ccapi::BatteryStatus& b) {
  BatteryDto out;
  out.name = b.name;
  // A battery reported without a level leaves `out.level` unset.
  if (b.level) out.level = std::string(ccapi::battery_level_word(*b.level));
  out.quality = b.quality;
  return out;
}

StorageInfoDto storage_info_of(const ccapi::StorageEntry& e, const std::optional<std::string>& current_path,
                               const std::optional<std::string>& selection) {
  StorageInfoDto out;
  out.name = e.name;
  out.path = e.path;
  out.read_write = ccapi::is_read_write(e);
  out.max_size = e.max_size;
  out.space_size = e.space_size;
  out.contents_number = e.contents_number;
  // With no current path this is false for every entry, so without a selection nothing is marked
  // at all.
  out.is_camera_current = current_path && *current_path == e.path;
  // A selection that matches no entry marks none; it does not fall back to the camera's current
  // storage. With card1 selected while the camera uses card2, card1 gets `is_selected` and card2
  // gets `is_camera_current`.
  out.is_selected = selection ? (*selection == e.name || *selection == e.path) : out.is_camera_current;
  return out;
}

std::vector<StorageInfoDto> storage_infos_of(const std::vector<ccapi::StorageEntry>& entries,
                                             const std::optional<std::string>& current_path,
                                             const std::optional<std::string>& selection) {
  std::vector<StorageInfoDto> out;
  out.reserve(entries.size());
  for (const auto& e : entries) out.push_back(storage_info_of(e, current_path, selection));
  return out;
}

namespace {

// The body of one published status endpoint, or nothing when it is not
// published or the request failed.
asio::awaitable<std::optional<std::string>> read_endpoint(const ccapi::CameraClient& client, const ccapi::ApiList& list,
                                                          std::string_view name) {
  auto path = ccapi::lookup_endpoint(list, name);
  if (!path) co_return std::nullopt;
  // The error is dropped here, so a caller cannot tell an endpoint that is not published from one
  // that failed.
  auto r = co_await ccapi::get(client, *path);
  if (!r) co_return std::nullopt;
  co_return ccapi::utf8_lossy(r->body);
}

// The camera's storage list. A camera that publishes it but fails to give it
// has not said that it holds no card: shown as empty, the user would take a
// failed read (a slow camera's time-out, a reply it cannot read) for a missing
// card, so such a read fails the status. Two answers are not failures: 404 is
// the camera's way of saying that no card is in, and a busy answer, where the
// caller allows it, leaves the list to the next status read or event poll
// (nothing: not read).
asio::awaitable<kova::Result<std::optional<std::vector<ccapi::StorageEntry>>, CameraError>> read_storages(
    const ccapi::CameraClient& client, const ccapi::ApiList& list, BusyStorage busy) {
  // An optional holding this empty list means "read, and no card"; `std::nullopt` means "not
  // read". The two must stay apart, because `storages_read` is derived from the difference.
  std::vector<ccapi::StorageEntry> none;
  auto path = ccapi::lookup_endpoint(list, "storage");
  if (!path) co_return std::optional(none);
  auto r = co_await ccapi::get(client, *path);
  if (!r) {
    if (r.error().is(CameraError::Kind::NotFound)) co_return std::optional(none);
    if (r.error().is(CameraError::Kind::Retryable) && busy == BusyStorage::LeavesItEmpty) co_return std::nullopt;
    co_return kova::fail(std::move(r).error());
  }
  auto parsed = ccapi::parse_storage_list(ccapi::utf8_lossy(r->body));
  // A body that cannot be parsed fails the read like a failed request, whatever `busy` says.
  if (!parsed) co_return kova::fail(std::move(parsed).error());
  co_return std::optional(std::move(parsed).value());
}

}  // namespace

asio::awaitable<StatusResult> refresh_device_status(std::shared_ptr<AppState> state, ccapi::CameraClient client,
                                                    ccapi::ApiList list, BusyStorage busy) {
  // Copied out before the first wait, so the status describes this camera even if the session's
  // camera is replaced during the reads.
  auto camera = state->session.with([](CameraSession& s) { return s.camera; });
  if (!camera) co_return kova::fail(app_error(AppErrorKind::NotConnected, std::string(kNotConnectedText)));

  ccapi::DeviceInformation info;
  if (auto body = co_await read_endpoint(client, list, "deviceinformation")) {
    // A body that does not parse leaves `info` as constructed, the same result as a failed read.
    if (auto parsed = ccapi::parse_device_information(*body)) info = std::move(parsed).value();
  }
  std::optional<BatteryDto> battery;
  if (auto body = co_await read_endpoint(client, list, "battery")) {
    if (auto parsed = ccapi::parse_battery_status(*body)) battery = battery_of(*parsed);
  }
  auto storages = co_await read_storages(client, list, busy);
  if (!storages) co_return kova::fail(status_error(storages.error()));
  std::optional<std::string> current;
  if (auto body = co_await read_endpoint(client, list, "currentstorage")) {
    if (auto parsed = ccapi::parse_current_storage(*body)) current = std::move(parsed->path);
  }

  // Read after the network waits, so a selection made while they ran is still taken into account.
  auto selection = selected_storage(*state);
  if (info.firmwareversion) update_camera_facts(*state, std::nullopt, info.firmwareversion);

  DeviceStatusDto status;
  status.camera = camera_info_of(*camera);
  status.firmware_version = info.firmwareversion;
  // The serial number already known from the session stands in when the device information gave
  // none.
  status.serial_number = info.serialnumber ? *info.serialnumber : camera->serial_number;
  status.battery = std::move(battery);
  // `*storages` is the inner optional: when the list was not read, `storages` stays empty and
  // `storages_read` is false.
  if (*storages) status.storages = storage_infos_of(**storages, current, selection);
  status.storages_read = storages->has_value();
  // `current` and `selection` are moved only now because `storage_infos_of` above still needed
  // them.
  status.current_storage = std::move(current);
  status.selected_storage = std::move(selection);
  co_return status;
}

asio::awaitable<StatusResult> fetch_device_status(std::shared_ptr<AppState> state) {
  auto sc = session_client(*state);
  if (!sc) co_return kova::fail(std::move(sc).error());
  auto list = co_await ccapi::fetch_api_list(state->api_list_cache, sc->client);
  if (!list) co_return kova::fail(status_error(list.error()));
  // `busy` keeps its default here, so a busy answer to the storage read ends as DeviceBusy through
  // `status_error`.
  co_return co_await refresh_device_status(state, sc->client, std::move(list).value());
}

asio::awaitable<StatusResult> select_storage(std::shared_ptr<AppState> state, std::string name) {
  // The name is checked against a list read just now, and a failed read ends the command with the
  // old selection untouched.
  auto first = co_await fetch_device_status(state);
  if (!first) co_return first;
  bool found = false;
  for (const auto& s : first->storages) {
    // The same test as in `storage_info_of`, so a name accepted here also marks its entry as
    // selected.
    if (s.name == name || s.path == name) {
      found = true;
      break;
    }
  }
  if (!found) co_return kova::fail(app_error(AppErrorKind::UnknownStorage, "相机上没有这块存储介质"));
  // Stored before the second read so that its reply shows the new selection. If that read fails,
  // the error is returned but the selection stays.
  state->session.with([&](CameraSession& s) { s.selected_storage = name; });
  co_return co_await fetch_device_status(state);
}

// `call` is taken by value: the coroutine keeps its own copy of the reply and the state while it
// is suspended.
asio::awaitable<void> get_device_status_command(Call call) {
  reply_with(call.reply, co_await fetch_device_status(call.state));
}

asio::awaitable<void> select_storage_command(Call call) {
  ArgReader args(call);
  auto name = args.text("name");
  // Checked before `name` is used, so a bad argument ends the command without a request to the
  // camera.
  if (args.reject_if_failed()) co_return;
  reply_with(call.reply, co_await select_storage(call.state, std::move(name)));
}

}  // namespace kova::app
