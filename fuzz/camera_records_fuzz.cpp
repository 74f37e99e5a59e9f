// Any reply text through every JSON record parser of the camera client.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "kova_ccapi/battery.hpp"
#include "kova_ccapi/contents.hpp"
#include "kova_ccapi/device.hpp"
#include "kova_ccapi/event.hpp"
#include "kova_ccapi/http.hpp"
#include "kova_ccapi/info.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kova::ccapi;
  // Callers hand the parsers the body decoded as UTF-8 with replacement.
  const std::string decoded = utf8_lossy(data, size);
  const std::string_view text = decoded;
  (void)parse_device_information(text);
  (void)parse_battery_status(text);
  (void)parse_storage_list(text);
  (void)parse_current_storage(text);
  (void)parse_contents_list(text);
  (void)parse_content_info(text);
  if (auto e = parse_event_body(text)) {
    for (const auto* list : {&e->added, &e->deleted, &e->updated})
      for (const auto& p : *list)
        if (p.empty()) __builtin_trap();  // blank texts never make it into an event
  }
  if (auto info = parse_content_info(text); info && info->rotate && *info->rotate % 90 != 0) __builtin_trap();
  (void)normalize_ccapi_path(text);
  (void)segment_after_prefix(text, "/ccapi/ver110/contents");
  return 0;
}
