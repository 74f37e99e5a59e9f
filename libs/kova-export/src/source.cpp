/*
 * Refuses camera paths that would break or change the request they are put into.
 */
#include "kova_export/source.hpp"

namespace kova::exporter {

std::optional<CameraError> refuse_request_path(std::string_view path) {
  bool ok = !path.empty() && path.front() == '/';
  // Unsigned, so that UTF-8 bytes from 0x80 up do not compare as negative.
  for (unsigned char c : path)
    if (c <= 0x20 || c == 0x7f || c == '?' || c == '#') ok = false;
  if (ok) return std::nullopt;
  return CameraError::protocol(0, "相机路径不能用作请求路径");
}

}  // namespace kova::exporter
