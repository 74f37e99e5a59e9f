#pragma once
// The UPnP device description a camera names in its SSDP answer, and the
// camera record that discovery returns.

#include <optional>
#include <string>
#include <string_view>

#include "kova_ccapi/error.hpp"
#include "kova_ccapi/http.hpp"

namespace pugi {
class xml_document;
}

namespace kova::ccapi {

// A camera found by discovery. Texts are kept as the description gives them,
// trimmed; the access URL is normalised only when a client is built from it.
struct DiscoveredCamera {
  std::string udn;
  std::string friendly_name;
  std::string model_name;
  std::string serial_number;
  std::string access_url;  // never empty
  std::optional<std::string> nickname;
  bool on_service = false;

  friend bool operator==(const DiscoveredCamera&, const DiscoveredCamera&) = default;
};

// The faults that make a camera record unusable for a session.
enum class DescriptionError { MissingUdn, MissingAccessUrl };

std::string_view description_error_message(DescriptionError e) noexcept;

// Reads a description from its text.
CameraResult<DiscoveredCamera> read_device_description(std::string_view text);
// Reads a description body, decoded as UTF-8 with invalid sequences replaced.
inline CameraResult<DiscoveredCamera> read_device_description(const Bytes& body) {
  return read_device_description(std::string_view(utf8_lossy(body)));
}

// The trimmed text of the first element (in document order) whose local name
// is `name`; absent when that element does not start with text, or the text is blank.
std::optional<std::string> element_text(const pugi::xml_document& document, std::string_view name);

}  // namespace kova::ccapi
