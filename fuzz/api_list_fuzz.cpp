// Any reply text through the API-list parser and its lookups, and any bytes
// through the transport's text repair and request-path check.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "kova_ccapi/api_list.hpp"
#include "kova_ccapi/http.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kova::ccapi;
  const std::string text = utf8_lossy(data, size);
  // Repaired text needs no further repair.
  if (utf8_lossy(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()) != text) __builtin_trap();

  if (auto list = parse_api_list(text)) {
    if (list->groups.empty()) __builtin_trap();
    const auto version = api_version(*list);
    if (!version || !list->groups.count(*version)) __builtin_trap();
    for (const auto& [path, permitted] : list->endpoints) {
      const auto found = lookup_endpoint(*list, path);
      if (permitted && found != path) __builtin_trap();
      if (found && (!found->ends_with(path) || !list->endpoints.at(*found))) __builtin_trap();
    }
  }

  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  if (check_request_path(raw, true)) {
    for (unsigned char c : raw)
      if (c <= 0x20 || c == 0x7f || c == '#') __builtin_trap();
    if (!raw.empty() && raw.front() != '/') __builtin_trap();
  }
  (void)error_message_from_body(Bytes(data, data + size));
  return 0;
}
