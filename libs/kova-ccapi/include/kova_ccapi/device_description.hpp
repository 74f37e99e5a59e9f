#pragma once
// A camera found by discovery, as its device description tells it.

#include <optional>
#include <string>

namespace kova::ccapi {

struct DiscoveredCamera {
  std::string udn;
  std::string friendly_name;
  std::string model_name;
  std::string serial_number;
  std::string access_url;
  std::optional<std::string> nickname;
  bool on_service = false;

  friend bool operator==(const DiscoveredCamera&, const DiscoveredCamera&) = default;
};

}  // namespace kova::ccapi
