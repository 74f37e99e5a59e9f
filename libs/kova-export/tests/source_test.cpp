// The camera-client adapter is only compiled here (never called), so the
// tests do not need the transport; what it refuses is checked directly.
#include "kova_export/ccapi_source.hpp"

#include <gtest/gtest.h>

#include "kova_export/engine.hpp"

namespace kova::exporter {
namespace {

TEST(RequestPaths, RefusedPathsAreNeverALostConnection) {
  // The camera client's request-path check, which every camera request of
  // the adapter passes, with no query of the camera's own allowed.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"/ccapi/ver110/contents/sd/100CANON/IMG_0001.JPG", true},
      {"/ccapi/ver110/contents/sd/100CANON/IMG_0001.JPG?kind=info", false},
      {"/ccapi/ver110/contents/sd/100CANON/IMG 0001.JPG", false},
      {"/ccapi/ver110/contents/sd/100CANON/IMG_0001.JPG#x", false},
      {"/ccapi/ver110/contents/sd/100CANON/IMG\r\n0001.JPG", false},
      {"/ccapi/ver110/contents/sd/../../devicestatus/IMG_0001.JPG", false},
      {"ccapi/ver110/contents/sd/100CANON/IMG_0001.JPG", false},
      {"http://127.0.0.1/ccapi", false},
  };
  for (const auto& [path, ok] : cases) {
    auto checked = ccapi::check_request_path(path, false);
    EXPECT_EQ(bool(checked), ok) << path;
    if (!checked) {
      EXPECT_EQ(checked.error().kind, CameraError::Kind::Protocol);
      // It fails the file with Other, which neither resume nor a stop mark picks up.
      EXPECT_EQ(camera_failure(path, checked.error(), 0).failure_reason, FailureReason::Other);
    }
  }
}

}  // namespace
}  // namespace kova::exporter
