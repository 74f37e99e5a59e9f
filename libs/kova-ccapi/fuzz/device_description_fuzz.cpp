// Any bytes a host on the network serves as its device description.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kova_ccapi/device_description.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto cam = kova::ccapi::read_device_description(text);
  if (cam && (cam->udn.empty() || cam->access_url.empty())) __builtin_trap();
  return 0;
}
