// The browsing commands against the simulated camera with fault rules: a busy
// camera, a stalled reply, dropped connections and a broken JSON body, each
// reaching its command family's error kind.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "camera_sim.hpp"
#include "support/harness.hpp"
#include "support/image_fixtures.hpp"
#include "temp_dir.hpp"

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace kova::app;
using namespace kova::test;
using namespace std::chrono_literals;

namespace {

// Requests name the folder without the DCIM level that the card directory on disk has.
const std::string kDir = "/ccapi/ver120/contents/sd/100CANON";

// A tiny JPEG without an embedded thumbnail: the camera sends the file itself.
const std::string kJpeg = jpeg_picture(32, 24);

constexpr const char* kFaults = R"({"rules": [
  {"method": "GET", "path": "*/IMG_0001.JPG?kind=thumbnail", "action": "busy", "count": 1},
  {"method": "GET", "path": "*/IMG_0002.JPG?kind=thumbnail", "action": "busy", "count": -1},
  {"method": "GET", "path": "*/101CANON?kind=list&page=1", "action": "stall_head", "ms": 3000, "count": -1},
  {"method": "GET", "path": "*/102CANON?kind=number", "action": "close", "count": -1},
  {"method": "GET", "path": "*/IMG_0003.JPG?kind=main", "action": "close_body", "after_bytes": 100, "count": -1},
  {"method": "GET", "path": "*/event/polling", "action": "malformed_json", "count": 1, "after": 1}
]})";

// A card of a few folders with the fault rules above, served by camera-sim.
class SimulatedCamera {
 public:
  SimulatedCamera() {
    const fs::path& card = dir_.path();
    for (const char* d : {"sd/DCIM/100CANON", "sd/DCIM/101CANON", "sd/DCIM/102CANON"}) fs::create_directories(card / d);
    for (const char* f : {"IMG_0001.JPG", "IMG_0002.JPG", "IMG_0003.JPG"})
      std::ofstream(card / "sd/DCIM/100CANON" / f, std::ios::binary) << kJpeg;
    std::ofstream(card / "sd/DCIM/100CANON/IMG_0004.HIF", std::ios::binary) << ccapi_test_data("camera-8bit.hif");
    std::ofstream(card / "sd/DCIM/101CANON/IMG_0100.JPG", std::ios::binary) << kJpeg;
    std::ofstream(card / "faults.json") << kFaults;
    sim_.emplace(card, std::vector<std::string>{"--faults", (card / "faults.json").string()});
  }
  bool running() const { return sim_->running(); }
  const std::string& url() const { return sim_->url(); }

 private:
  TempDir dir_{"kova-sim-card"};
  std::optional<SimCamera> sim_;
};

Reply thumbnail(Host& host, const std::string& name) {
  return call(host, "get_thumbnail", json::serialize(json::object{{"path", kDir + "/" + name}}));
}

}  // namespace

TEST(CameraSim, FaultsReachTheirErrorKinds) {
  SimulatedCamera sim;
  // A missing camera-sim is a broken build, never a pass.
  ASSERT_TRUE(sim.running()) << "camera-sim did not start: " << camera_sim_binary();
  auto host = make_host();
  connect_to(*host->state(), sim.url(), quick_timeouts(1000ms));

  // Busy once: asked again after the pause, and the camera's bytes arrive unchanged.
  auto once = thumbnail(*host, "IMG_0001.JPG");
  ASSERT_EQ(once.kind, Reply::Kind::Frame) << text_of(once);
  EXPECT_EQ(split_frame(once.frame).image, kJpeg);
  auto always = thumbnail(*host, "IMG_0002.JPG");
  ASSERT_EQ(always.kind, Reply::Kind::Error);
  EXPECT_EQ(always.error, app_error(AppErrorKind::ThumbnailFailed, "相机暂时不可用：Device busy"));

  // The head of the HIF file supplies what its bare thumbnail needs.
  auto hif = thumbnail(*host, "IMG_0004.HIF");
  ASSERT_EQ(hif.kind, Reply::Kind::Frame) << text_of(hif);
  EXPECT_EQ(split_frame(hif.frame).header.at("mime"), "image/jpeg");

  struct Case {
    const char* command;
    std::string args;
    AppErrorKind kind;
  } cases[] = {
      {"list_contents", R"({"directory":"101CANON"})", AppErrorKind::ConnectionFailed},  // the head never comes in time
      {"contents_number", R"({"directory":"102CANON"})", AppErrorKind::ConnectionFailed},  // dropped
      {"get_full_image", json::serialize(json::object{{"path", kDir + "/IMG_0003.JPG"}, {"kind", "main"}}),
       AppErrorKind::ConnectionFailed},  // dropped within the body
  };
  for (const auto& c : cases) {
    auto r = call(*host, c.command, c.args);
    ASSERT_EQ(r.kind, Reply::Kind::Error) << c.command << ": " << text_of(r);
    EXPECT_EQ(r.error.kind, c.kind) << c.command << ": " << r.error.message;
  }

  auto first = call(*host, "poll_events");
  ASSERT_EQ(first.kind, Reply::Kind::Json) << text_of(first);
  auto broken = call(*host, "poll_events");
  ASSERT_EQ(broken.kind, Reply::Kind::Error);
  EXPECT_EQ(broken.error.kind, AppErrorKind::StatusFailed);
  EXPECT_TRUE(broken.error.message.starts_with("相机协议错误（HTTP 0）：事件体不是合法 JSON：")) << broken.error.message;
  EXPECT_EQ(call(*host, "poll_events").kind, Reply::Kind::Json);  // the rule fired once
}
