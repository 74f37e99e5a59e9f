/*
 * Runs export and deletion commands against a simulated card kept in a folder of its own per test.
 * A test first puts files on the card, then calls start, which launches the simulator on that
 * folder, builds the host and marks its session connected. Commands go through the router and
 * block until they are answered, while progress messages collect in a Messages object the test can
 * wait on. Results are checked by comparing the target folder with the bytes remembered for each
 * card file.
 */
#pragma once
// What the export and deletion command tests share: a card of the simulated
// camera in a scratch folder, a host of the real router connected to it, and
// the calls those tests make.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <map>

#include "command_harness.hpp"

namespace kova::test {

inline constexpr const char* kContents = "/ccapi/ver120/contents/sd/100CANON/";

// Gives a JSON string literal, quotes and escapes included, for splicing into the argument texts
// below.
inline std::string quoted(const std::string& s) { return json::serialize(json::value(s)); }

inline std::atomic<int> fixture_counter{0};

// Tests derive from this and must call start before call, start_export, connect or disconnect, as
// host_ is null until then.
class CardCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // A missing camera-sim is a broken build, never a pass.
    ASSERT_TRUE(fs::exists(camera_sim_binary())) << "camera-sim is not built: " << camera_sim_binary();
    // The process id keeps test processes running side by side apart, the counter the fixtures
    // within one process. What an earlier process with the same id left behind is removed first.
    root_ = fs::temp_directory_path() /
            ("kova-export-test-" + std::to_string(::getpid()) + "-" + std::to_string(fixture_counter++));
    fs::remove_all(root_);
    fs::create_directories(root_ / "card/sd/DCIM/100CANON");
    // Only named, not created, so a test can also see what happens when the target folder does not
    // exist yet.
    out_ = root_ / "out";
  }
  void TearDown() override {
    // The host goes first, as it talks to the simulator, and the folder last, once neither uses it
    // any more.
    host_.reset();
    sim_.reset();
    fs::remove_all(root_);
  }

  // A file on the card; gives its camera path.
  std::string card_file(const std::string& name, std::size_t size) {
    std::string bytes(size, '\0');
    // The name seeds the bytes, so two files differ and the same name and size give the same
    // content within a build. The "| 1" keeps the seed from being zero, from which the xorshift
    // below would yield zeros forever.
    std::uint64_t x = std::hash<std::string>{}(name) | 1;
    for (auto& c : bytes) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      c = static_cast<char>(x);
    }
    std::ofstream(card_path(name), std::ios::binary) << bytes;
    // Kept as the expected content; writing the same name again replaces both the file and this
    // entry.
    content_[name] = bytes;
    // The camera path has no DCIM part: "A.JPG" lies in card/sd/DCIM/100CANON but is addressed as
    // /ccapi/ver120/contents/sd/100CANON/A.JPG.
    return kContents + name;
  }
  fs::path card_path(const std::string& name) const { return root_ / "card/sd/DCIM/100CANON" / name; }
  void manifest(const std::string& text) { std::ofstream(root_ / "card/.camera-sim.json") << text; }

  void start(const std::string& faults = {}) {
    std::vector<std::string> extra;
    if (!faults.empty()) {
      // Must be on disk before the simulator starts, since its path is handed over on the command
      // line.
      std::ofstream(root_ / "faults.json") << faults;
      extra = {"--faults", (root_ / "faults.json").string()};
    }
    sim_ = std::make_unique<SimCamera>(root_ / "card", extra);
    ASSERT_TRUE(sim_->running()) << "camera-sim did not start";
    host_ = std::make_unique<app::Host>(app_, 4);
    connect();
  }
  void connect() {
    // Writes the session directly, without running a connect command, so the simulator has seen no
    // request when a test begins.
    host_->state()->session.with([&](app::CameraSession& s) {
      s.camera = app::SessionCamera{"uuid:sim", "Sim", "0", sim_->url(), std::nullopt};
      s.connection_state = app::ConnectionState::Connected;
    });
  }
  void disconnect() {
    // Resets the whole session, not just its connection state.
    host_->state()->session.with([](app::CameraSession& s) { s = app::CameraSession{}; });
  }

  std::string call(const std::string& name, const std::string& args, std::shared_ptr<Messages> messages = nullptr) {
    // Without a Messages object invoke passes no channel factory, so one is made here even if
    // nobody reads it.
    if (!messages) messages = std::make_shared<Messages>();
    return text_of(invoke(*host_, name, args, std::move(messages)));
  }
  std::string export_args(const std::vector<std::string>& paths, const std::string& target = {}) {
    json::array a;
    for (const auto& p : paths) a.emplace_back(p);
    // A given target is inserted as raw JSON and must be a complete value; empty means the out_
    // folder by path.
    const std::string t = target.empty() ? R"({"kind":"path","path":)" + quoted(out_.string()) + "}" : target;
    return R"({"request":{"target":)" + t + R"(,"paths":)" + json::serialize(a) + R"(},"onEvent":"$channel"})";
  }
  // Starts an export and gives its job id (empty when refused).
  std::string start_export(const std::vector<std::string>& paths, const std::shared_ptr<Messages>& messages) {
    auto reply = invoke(*host_, "start_export", export_args(paths), messages);
    // A refusal is recorded as a failure but does not end the test, so the caller goes on with an
    // empty id.
    EXPECT_EQ(reply.kind, app::Reply::Kind::Json) << text_of(reply);
    if (reply.kind != app::Reply::Kind::Json) return {};
    return std::string(reply.json.at("jobId").as_string());
  }
  std::string job_args(const std::string& id, const std::string& more = {}) {
    // The extra text follows the id as it stands, so it has to begin with a comma.
    return R"({"jobId":)" + quoted(id) + more + "}";
  }

  // Names in the target folder, temporary files included.
  std::vector<std::string> target_names() const {
    std::vector<std::string> names;
    std::error_code ec;
    // With the error code a missing folder gives an empty list instead of an exception. Sorting is
    // needed because directory order is unspecified.
    for (const auto& e : fs::directory_iterator(out_, ec)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string target_content(const std::string& name) const {
    std::ifstream in(out_ / name, std::ios::binary);
    // A file that cannot be opened reads as empty, so check target_names where absence matters.
    return {std::istreambuf_iterator<char>(in), {}};
  }
  void put_target(const std::string& name, const std::string& text) {
    fs::create_directories(out_);
    std::ofstream(out_ / name) << text;
  }

  fs::path root_, out_;
  std::map<std::string, std::string> content_;
  std::shared_ptr<RecordingApp> app_ = std::make_shared<RecordingApp>();
  std::unique_ptr<SimCamera> sim_;
  std::unique_ptr<app::Host> host_;
};

}  // namespace kova::test
