#pragma once
// The camera's event answer: battery, media and the content paths that changed.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kova_ccapi/battery.hpp"
#include "kova_ccapi/device.hpp"
#include "kova_ccapi/error.hpp"

namespace kova::ccapi {

// An absent field was not reported, or was reported in a form that cannot be
// read; one broken member never spoils the others.
struct EventBody {
  std::optional<BatteryStatus> battery;
  std::optional<std::vector<StorageEntry>> storages;
  std::optional<CurrentStorage> current_storage;
  std::vector<std::string> added;
  std::vector<std::string> deleted;
  std::vector<std::string> updated;

  friend bool operator==(const EventBody&, const EventBody&) = default;
};

CameraResult<EventBody> parse_event_body(std::string_view text);

// The non-blank string elements of an array member, trimmed, in order; empty
// when the member is missing or not an array.
std::vector<std::string> string_list_field(const boost::json::object& object, std::string_view key);

}  // namespace kova::ccapi
