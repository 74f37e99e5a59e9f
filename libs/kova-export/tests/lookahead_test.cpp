// The next file's camera requests sent while the file before still arrives
// (lookahead.cpp), seen through whole rounds of the engine.
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <gtest/gtest.h>

#include "kova_export/engine.hpp"
#include "kova_export/publish.hpp"
#include "support/engine_harness.hpp"
#include "support/fake_camera_source.hpp"

namespace kova::exporter {
namespace {

using harness::Harness;
using test::FakeFile;
using test::pattern;

// A camera that takes its time to answer each size request, over a link
// that brings a chunk every 2 ms: the next file's size and download requests
// leave while the file before still arrives. What the round does and
// reports stays what it is without them.
struct SlowCamera {
  const std::string a = "/ccapi/ver110/contents/sd/100CANON/IMG_0001.JPG";
  const std::string b = "/ccapi/ver110/contents/sd/100CANON/IMG_0002.JPG";
  const std::string c = "/ccapi/ver110/contents/sd/100CANON/IMG_0003.JPG";
  Harness h;
  // Per path: whether the download of the file before was still arriving
  // when its size was first asked.
  std::map<std::string, bool> asked_early;

  explicit SlowCamera(std::chrono::milliseconds answer = std::chrono::milliseconds(50)) {
    for (const auto& p : {a, b, c}) {
      h.cam.add(p, pattern(300000, p.back()));
      h.cam.files[p].info_stall = answer;
    }
    h.cam.chunk_pause = std::chrono::milliseconds(2);
    h.cam.before_info = [this](const std::string& path, FakeFile&) { note(path); };
  }
  void note(const std::string& path) {
    const std::string before = path == b ? a : path == c ? b : std::string();
    if (!before.empty() && !asked_early.count(path))
      asked_early[path] = !h.cam.downloads.empty() && h.cam.downloads.back() == before &&
                          !h.cam.completed_downloads.count(before);
  }
  std::vector<FileResult> all_succeeded() const {
    return {FileResult::succeeded(a, 300000), FileResult::succeeded(b, 300000), FileResult::succeeded(c, 300000)};
  }
};

TEST(LookAhead, TheNextRequestsLeaveWhileTheFileBeforeArrives) {
  SlowCamera s;
  auto& h = s.h;
  ASSERT_TRUE(h.export_paths({s.a, s.b, s.c}));
  EXPECT_EQ(h.sink.state, RunState::Completed);
  EXPECT_EQ(h.sink.done, s.all_succeeded());
  EXPECT_EQ(h.sink.order, (std::vector<std::string>{"progress " + s.a, "done " + s.a, "progress " + s.b,
                                                    "done " + s.b, "progress " + s.c, "done " + s.c}));
  EXPECT_EQ(s.asked_early, (std::map<std::string, bool>{{s.b, true}, {s.c, true}}));
  // Each file asked about and downloaded once.
  EXPECT_EQ(h.cam.info_requests, (std::vector<std::string>{s.a, s.b, s.c}));
  EXPECT_EQ(h.cam.downloads, (std::vector<std::string>{s.a, s.b, s.c}));
  for (const auto& p : {s.a, s.b, s.c})
    EXPECT_EQ(test::read_file(h.dir / std::string(file_name_of(p))), h.cam.files[p].data);
  EXPECT_FALSE(h.dir.has_temporary_files());
}

TEST(LookAhead, EarlyRequestsThatFailAreMadeAgainInTurn) {
  SlowCamera s;
  auto& h = s.h;
  // Busy while the file before arrives, fine when asked in turn: b's size, c's download.
  int b_asked = 0, c_opened = 0;
  h.cam.before_info = [&](const std::string& path, FakeFile& f) {
    s.note(path);
    if (path == s.b) f.info_error = ++b_asked == 1 ? std::optional(CameraError::retryable("busy")) : std::nullopt;
  };
  h.cam.before_download = [&](const std::string& path, FakeFile& f) {
    if (path == s.c) f.open_error = ++c_opened == 1 ? std::optional(CameraError::retryable("busy")) : std::nullopt;
  };
  ASSERT_TRUE(h.export_paths({s.a, s.b, s.c}));
  EXPECT_EQ(h.sink.done, s.all_succeeded());
  EXPECT_TRUE(s.asked_early[s.b]);
  EXPECT_EQ(b_asked, 2);
  EXPECT_EQ(c_opened, 2);
  EXPECT_FALSE(h.dir.has_temporary_files());
}

TEST(LookAhead, AStopWhileEarlyRequestsAreUnderWayEndsThem) {
  struct Case {
    const char* name;
    std::function<void(SlowCamera&)> setup;
    std::function<std::vector<FileResult>(const SlowCamera&)> done;
    RunState state;
  };
  const std::vector<Case> cases = {
      {"the connection drops", [](SlowCamera& s) { s.h.cam.files[s.a].drop_at = 200000; },
       [](const SlowCamera& s) {
         return std::vector<FileResult>{FileResult::failed(s.a, FailureReason::ConnectionLost, 200000),
                                        FileResult::failed(s.b, FailureReason::ConnectionLost),
                                        FileResult::failed(s.c, FailureReason::ConnectionLost)};
       },
       RunState::Interrupted},
      {"the user cancels",
       [](SlowCamera& s) {
         s.h.cam.on_chunk = [&s](const std::string& path, std::uint64_t sent) {
           if (path == s.a && sent == 4 * s.h.cam.chunk_size) s.h.token.cancel();
         };
       },
       [](const SlowCamera& s) {
         return std::vector<FileResult>{FileResult::cancelled(s.a, 4 * 65536), FileResult::cancelled(s.b),
                                        FileResult::cancelled(s.c)};
       },
       RunState::Cancelled},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    SlowCamera s;
    // The next file's answer would take far longer than the round has left.
    s.h.cam.files[s.b].info_stall = std::chrono::seconds(30);
    t.setup(s);
    ASSERT_TRUE(s.h.export_paths({s.a, s.b, s.c}));
    EXPECT_EQ(s.h.sink.done, t.done(s));
    EXPECT_EQ(s.h.sink.state, t.state);
    // The size request of the next file was under way, and ended with the round.
    EXPECT_TRUE(s.asked_early[s.b]);
    EXPECT_EQ(s.h.cam.info_cancelled, 1u);
    EXPECT_TRUE(s.h.cam.downloads == std::vector<std::string>{s.a});
    EXPECT_TRUE(s.h.dir.entries().empty());
    EXPECT_TRUE(live_temporary_files().empty());
  }
}

// The round waits for the next file's early requests once the file before
// is done; a cancel then ends them at once, and nothing more is asked.
TEST(LookAhead, ACancelWhileTheRoundWaitsForEarlyRequestsEndsThem) {
  SlowCamera s;
  auto& h = s.h;
  h.cam.files[s.b].info_stall = std::chrono::seconds(30);
  boost::asio::steady_timer later(h.io);
  h.cam.on_chunk = [&](const std::string& path, std::uint64_t sent) {
    if (path != s.a || sent != 300000) return;
    later.expires_after(std::chrono::milliseconds(50));
    later.async_wait([&](boost::system::error_code) { h.token.cancel(); });
  };
  ASSERT_TRUE(h.export_paths({s.a, s.b, s.c}));
  EXPECT_EQ(h.sink.done, (std::vector<FileResult>{FileResult::succeeded(s.a, 300000), FileResult::cancelled(s.b),
                                                  FileResult::cancelled(s.c)}));
  EXPECT_EQ(h.sink.state, RunState::Cancelled);
  EXPECT_EQ(h.cam.info_cancelled, 1u);
  EXPECT_EQ(std::count(h.cam.info_requests.begin(), h.cam.info_requests.end(), s.b), 1);
  EXPECT_EQ(h.cam.downloads, std::vector<std::string>{s.a});
  EXPECT_EQ(h.dir.entries(), std::vector<std::string>{"IMG_0001.JPG"});
}

TEST(LookAhead, AFileThatAppearsMeanwhileIsStillAskedAbout) {
  // The next name was free when its requests left; by its turn a file
  // stands there, so the user is asked, and a skip leaves that file alone.
  SlowCamera s;
  auto& h = s.h;
  h.cam.before_info = [&](const std::string& path, FakeFile&) {
    s.note(path);
    if (path == s.b) test::write_file(h.dir / "IMG_0002.JPG", {'m', 'i', 'n', 'e'});
  };
  h.asker.answers = {ConflictAnswer::SkipOnce};
  ASSERT_TRUE(h.export_paths({s.a, s.b, s.c}));
  EXPECT_EQ(h.sink.done, (std::vector<FileResult>{FileResult::succeeded(s.a, 300000), FileResult::skipped(s.b),
                                                  FileResult::succeeded(s.c, 300000)}));
  ASSERT_EQ(h.asker.asked.size(), 1u);
  EXPECT_EQ(h.asker.asked[0].camera_file_name, "IMG_0002.JPG");
  EXPECT_EQ(test::read_file(h.dir / "IMG_0002.JPG"), (Bytes{'m', 'i', 'n', 'e'}));
  EXPECT_TRUE(s.asked_early[s.b]);
  EXPECT_FALSE(h.dir.has_temporary_files());
}

}  // namespace
}  // namespace kova::exporter
