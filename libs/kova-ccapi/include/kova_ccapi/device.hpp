#pragma once
// The camera's device information, storage list and current storage answers.
// Parsers take the reply already decoded as UTF-8 (invalid sequences replaced).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kova_ccapi/error.hpp"

namespace boost::json {
class object;
}

namespace kova::ccapi {

struct DeviceInformation {
  std::optional<std::string> manufacturer;
  std::optional<std::string> productname;
  std::optional<std::string> serialnumber;
  std::optional<std::string> firmwareversion;
  std::optional<std::string> macaddress;
  std::optional<std::string> guid;

  friend bool operator==(const DeviceInformation&, const DeviceInformation&) = default;
};

// One storage medium.
struct StorageEntry {
  std::string name;
  std::string path;  // the medium's camera path
  std::optional<std::string> access_capability;
  std::optional<std::uint64_t> max_size;
  std::optional<std::uint64_t> space_size;
  std::optional<std::uint64_t> contents_number;

  friend bool operator==(const StorageEntry&, const StorageEntry&) = default;
};

// The medium the camera itself writes to.
struct CurrentStorage {
  std::string name;
  std::string path;

  friend bool operator==(const CurrentStorage&, const CurrentStorage&) = default;
};

// The member's string value trimmed of Unicode white space; absent when the
// member is missing, not a string, or blank.
std::optional<std::string> optional_text_field(const boost::json::object& object, std::string_view key);

CameraResult<DeviceInformation> parse_device_information(std::string_view text);
CameraResult<std::vector<StorageEntry>> parse_storage_list(std::string_view text);
CameraResult<CurrentStorage> parse_current_storage(std::string_view text);

// True only for an access capability of "readwrite" in any ASCII letter case.
bool is_read_write(const StorageEntry& entry) noexcept;

}  // namespace kova::ccapi
