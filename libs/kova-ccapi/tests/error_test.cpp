// Camera errors: the status mapping, the texts users see, the debug form and the labels.

#include <gtest/gtest.h>

#include "kova_ccapi/error.hpp"

namespace {

using kova::ccapi::CameraError;
using kova::ccapi::error_from_status;
using Kind = CameraError::Kind;

// Errors are built with the CameraError factory functions and compared with what
// error_from_status, display, debug and kind_label produce. Each test walks a table of its own and
// shares no state with the others. The expected texts are written out in full, so any change to a
// message, an escape or a label shows up here.
TEST(CameraError, StatusMapping) {
  struct Case {
    std::uint16_t status;
    CameraError want;
  };
  // Statuses without a kind of their own, here 400, 500, 502 and even 200, become Protocol and
  // keep their number.
  const std::vector<Case> cases{
      {401, CameraError::authentication_required()},  // the message is dropped
      {404, CameraError::not_found("m")},
      {409, CameraError::storage_unavailable("m")},  // even "file protected": only DELETE tells them apart
      {503, CameraError::retryable("m")},
      {400, CameraError::protocol(400, "m")},
      {502, CameraError::protocol(502, "m")},
      {500, CameraError::protocol(500, "m")},
      {200, CameraError::protocol(200, "m")},
  };
  for (const auto& c : cases) EXPECT_EQ(error_from_status(c.status, "m"), c.want) << c.status;
  // The message does not influence the kind, even when it speaks of a protected file.
  EXPECT_EQ(error_from_status(409, "file protected").kind, Kind::StorageUnavailable);
}

TEST(CameraError, DisplayTexts) {
  struct Case {
    CameraError error;
    const char* text;
  };
  // The message is appended unchanged, so an empty one leaves the text ending in its colon. Status
  // 0 is printed like any other number.
  const std::vector<Case> cases{
      {CameraError::retryable(""), "相机暂时不可用："},
      {CameraError::retryable("Device busy"), "相机暂时不可用：Device busy"},
      {CameraError::connection_lost("等待相机响应超时"), "与相机的连接中断：等待相机响应超时"},
      {CameraError::not_found("Not Found"), "读不到相机上的内容（路径不存在，或存储卡不在）：Not Found"},
      {CameraError::storage_unavailable("Card is locked"), "存储介质不可用：Card is locked"},
      {CameraError::content_protected("File Protected"), "相机上的这个内容受保护：File Protected"},
      {CameraError::protocol(502, "bad gateway"), "相机协议错误（HTTP 502）：bad gateway"},
      {CameraError::protocol(0, "能力清单为空"), "相机协议错误（HTTP 0）：能力清单为空"},
      {CameraError::discovery_failed("x"), "未发现可连接的相机：x"},
      {error_from_status(401, "ignored"), "相机启用了摘要认证，第一版不支持"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.display(), c.text);
}

TEST(CameraError, DebugFormAndLabels) {
  // Kept as an array so that sizeof sees past the embedded NUL; a string built from the bare
  // pointer would end after "nul". The - 1 further down drops the terminator. The bytes C2 85 are
  // the UTF-8 form of U+0085.
  static constexpr char kControls[] = "nul\0esc\x1b del\x7f c1\xC2\x85 中";
  struct Case {
    CameraError error;
    const char* debug;
    const char* label;
  };
  const std::vector<Case> cases{
      {CameraError::retryable("a"), R"(Retryable { message: "a" })", "retryable"},
      {CameraError::connection_lost("d"), R"(ConnectionLost { detail: "d" })", "connection_lost"},
      {CameraError::not_found("p\"q"), R"(NotFound { detail: "p\"q" })", "not_found"},
      {CameraError::storage_unavailable("a\\b"), R"(StorageUnavailable { message: "a\\b" })", "storage_unavailable"},
      {CameraError::content_protected("l1\nl2\t"), R"(ContentProtected { message: "l1\nl2\t" })", "content_protected"},
      {CameraError::protocol(0, std::string(kControls, sizeof(kControls) - 1)),
       R"(Protocol { status: 0, message: "nul\0esc\u{1b} del\u{7f} c1\u{85} 中" })", "protocol"},
      {CameraError::discovery_failed(""), R"(DiscoveryFailed { detail: "" })", "discovery_failed"},
      {CameraError::authentication_required(), "AuthenticationRequired", "authentication_required"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.debug(), c.debug);
    EXPECT_EQ(kova::ccapi::kind_label(c.error), c.label);
  }
}

}  // namespace
