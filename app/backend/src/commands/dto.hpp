#pragma once
// The JSON records of the browsing commands. Every writer puts the keys in
// the order of the record's fields and writes absent values as null.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/fwd.hpp>

#include "kova_ccapi/device_description.hpp"
#include "session.hpp"

namespace kova::app {

struct CameraInfoDto {
  std::string udn;
  std::string friendly_name;
  std::string model_name;
  std::string serial_number;
  std::string access_url;
  std::optional<std::string> nickname;

  friend bool operator==(const CameraInfoDto&, const CameraInfoDto&) = default;
};

// The six fields of the same names; onService is left out.
CameraInfoDto camera_info_of(const ccapi::DiscoveredCamera& camera);
// From the session, with the friendly name derived: the nickname when there
// is one (even an empty one), else a non-empty model name, else the access URL.
CameraInfoDto camera_info_of(const SessionCamera& camera);

struct BatteryDto {
  std::optional<std::string> name;
  std::optional<std::string> level;  // the lower-case word of the level
  std::optional<std::string> quality;
};

struct StorageInfoDto {
  std::string name;
  std::string path;
  bool read_write = false;
  std::optional<std::uint64_t> max_size;
  std::optional<std::uint64_t> space_size;
  std::optional<std::uint64_t> contents_number;
  bool is_camera_current = false;
  bool is_selected = false;
};

struct DeviceStatusDto {
  CameraInfoDto camera;
  std::optional<std::string> firmware_version;
  std::string serial_number;
  std::optional<BatteryDto> battery;
  std::vector<StorageInfoDto> storages;
  std::optional<std::string> current_storage;
  std::optional<std::string> selected_storage;
  // False when the camera was too busy to give its storage list: `storages`
  // is then empty for now, not a camera without cards.
  bool storages_read = true;
};

struct CameraEventDto {
  bool supported = true;
  std::optional<BatteryDto> battery;
  std::optional<std::vector<StorageInfoDto>> storages;
  std::optional<std::string> current_storage;
  std::vector<std::string> added;
  std::vector<std::string> deleted;
  std::vector<std::string> updated;
};

enum class MediaType : std::uint8_t { Photo = 0, Video = 1, Audio = 2, Other = 3, Directory = 4 };

std::string_view media_type_name(MediaType type) noexcept;
// By the extension of the path's last segment; no extension means Directory.
MediaType media_type_of(std::string_view path) noexcept;

struct ContentEntryDto {
  std::string path;
  MediaType media_type = MediaType::Other;
  bool is_directory = false;
  std::optional<std::uint64_t> size;
  std::optional<std::string> last_modified;
};

std::vector<ContentEntryDto> content_entries_from_paths(std::vector<std::string> paths);

struct ContentsNumberDto {
  std::uint64_t contents_number = 0;
  std::uint64_t page_number = 0;
};

struct ContentInfoDto {
  std::string path;
  std::optional<std::uint64_t> size;
  std::optional<std::string> last_modified;
  std::optional<std::uint64_t> playtime;
};

// A camera rotation in degrees as counter-clockwise quarter turns:
// 90 -> 3, 180 -> 2, 270 -> 1, anything else -> 0 (taken modulo 360).
unsigned quarter_turns(unsigned degrees) noexcept;

boost::json::value to_json(const CameraInfoDto& v);
boost::json::value to_json(const BatteryDto& v);
boost::json::value to_json(const StorageInfoDto& v);
boost::json::value to_json(const DeviceStatusDto& v);
boost::json::value to_json(const CameraEventDto& v);
boost::json::value to_json(const ContentEntryDto& v);
boost::json::value to_json(const ContentsNumberDto& v);
boost::json::value to_json(const ContentInfoDto& v);

template <class T>
boost::json::value to_json_array(const std::vector<T>& items);

extern template boost::json::value to_json_array(const std::vector<CameraInfoDto>&);
extern template boost::json::value to_json_array(const std::vector<StorageInfoDto>&);
extern template boost::json::value to_json_array(const std::vector<ContentEntryDto>&);
extern template boost::json::value to_json_array(const std::vector<ContentInfoDto>&);

}  // namespace kova::app
