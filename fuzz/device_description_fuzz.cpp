// Any bytes a host on the network serves as its device description.
#include <cstddef>
#include <cstdint>

#include "kova_ccapi/device_description.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto cam = kova::ccapi::read_device_description(kova::ccapi::Bytes(data, data + size));
  if (cam && (cam->udn.empty() || cam->access_url.empty())) __builtin_trap();
  return 0;
}
