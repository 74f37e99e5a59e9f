// The camera-client adapter is only compiled here (never called), so the
// tests do not need the transport; what it refuses is checked directly.
#include "kova_export/ccapi_source.hpp"

#include <gtest/gtest.h>

#include "kova_export/engine.hpp"

namespace kova::exporter {
namespace {

TEST(RequestPaths, RefusedPathsAreNeverALostConnection) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"/ccapi/ver110/contents/sd/100CANON/IMG_0001.JPG", true},
      {"/ccapi/ver110/contents/sd/100CANON/IMG_0001.JPG?kind=info", false},
      {"/ccapi/ver110/contents/sd/100CANON/IMG 0001.JPG", false},
      {"/ccapi/ver110/contents/sd/100CANON/IMG_0001.JPG#x", false},
      {"/ccapi/ver110/contents/sd/100CANON/IMG\r\n0001.JPG", false},
      {"ccapi/ver110/contents/sd/100CANON/IMG_0001.JPG", false},
      {"http://127.0.0.1/ccapi", false},
      {"", false},
  };
  for (const auto& [path, ok] : cases) {
    auto refused = refuse_request_path(path);
    EXPECT_EQ(!refused, ok) << path;
    if (refused) {
      EXPECT_EQ(refused->kind, CameraError::Kind::Protocol);
      // It fails the file with Other, which neither resume nor a stop mark picks up.
      EXPECT_EQ(camera_failure(path, *refused, 0).failure_reason, FailureReason::Other);
    }
  }
}

}  // namespace
}  // namespace kova::exporter
