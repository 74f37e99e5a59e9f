#pragma once
// The connected camera's status and the choice of the default storage medium.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app_error.hpp"
#include "kova_ccapi/api_list.hpp"
#include "kova_ccapi/battery.hpp"
#include "kova_ccapi/device.hpp"
#include "kova_ccapi/http.hpp"
#include "commands/dto.hpp"
#include "kova_base/result.hpp"

namespace kova::app {

struct AppState;

using StatusResult = kova::Result<DeviceStatusDto, AppError>;

// Retryable -> DeviceBusy, ConnectionLost -> ConnectionFailed, else StatusFailed;
// the camera error's text as message.
AppError status_error(const ccapi::CameraError& e);

BatteryDto battery_of(const ccapi::BatteryStatus& battery);

// isCameraCurrent: the current path equals the entry's path. isSelected: the
// selection equals the entry's name or path; without a selection, the same as
// isCameraCurrent.
StorageInfoDto storage_info_of(const ccapi::StorageEntry& entry, const std::optional<std::string>& current_path,
                               const std::optional<std::string>& selection);
std::vector<StorageInfoDto> storage_infos_of(const std::vector<ccapi::StorageEntry>& entries,
                                             const std::optional<std::string>& current_path,
                                             const std::optional<std::string>& selection);

// What a busy answer to the storage read does to the status: fails it (a
// status read asked for by the page, which keeps the list it shows), or leaves
// the list empty until the next read (a connection being made).
enum class BusyStorage { Fails, LeavesItEmpty };

// Reads the four status endpoints the API list publishes, one after the other.
// A failed read of the device information, the battery or the current storage
// only leaves its part empty; a failed read of a published storage list fails
// the status, except for a 404 (no card: an empty list) and, as `busy` says, a
// busy answer. No camera in the session: NotConnected.
boost::asio::awaitable<StatusResult> refresh_device_status(std::shared_ptr<AppState> state, ccapi::CameraClient client,
                                                           ccapi::ApiList list,
                                                           BusyStorage busy = BusyStorage::Fails);

// The session's client, the API list, then refresh_device_status.
boost::asio::awaitable<StatusResult> fetch_device_status(std::shared_ptr<AppState> state);

// Stores `name` as the selection when a storage of the camera has that name or path.
boost::asio::awaitable<StatusResult> select_storage(std::shared_ptr<AppState> state, std::string name);

}  // namespace kova::app
