// One export job through the real router: start_export with the given camera
// paths into a folder, waited for to its "finished" message, then sync.
// Prints one JSON line: the time of the start (reply), of the round, of the
// sync, and the process's peak resident memory.
//
//   kova_bench_export_jobs --url URL --out DIR --paths FILE

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "kova_app/host.hpp"
#include "kova_app/router.hpp"
#include "kova_app/state.hpp"

namespace json = boost::json;
using namespace kova::app;
using Clock = std::chrono::steady_clock;

namespace {

class QuietApp : public AppHandle {
 public:
  void exit(int) override {}
  void emit(std::string_view, json::value) override {}
  std::filesystem::path log_dir() const override { return {}; }
};

// Meeting point of main and the two callbacks, guarded by m. An empty optional means that part has
// not arrived; its time point has meaning only once it is set.
struct Finished {
  std::mutex m;
  std::condition_variable cv;
  std::optional<json::value> message;
  std::optional<Reply> reply;
  Clock::time_point reply_at, finished_at;
};

// Lets every message but the final one pass unrecorded, without taking the lock.
class FinishChannel : public Channel {
 public:
  explicit FinishChannel(std::shared_ptr<Finished> f) : f_(std::move(f)) {}
  void send(json::value message) override {
    if (message.at("event") != "finished") return;
    std::lock_guard lock(f_->m);
    // Stamped here, not in main, so the delay until the waiting thread wakes is not counted in the
    // round.
    f_->finished_at = Clock::now();
    f_->message = std::move(message);
    f_->cv.notify_all();
  }

 private:
  std::shared_ptr<Finished> f_;
};

// Ignores the argument's value: whatever channel a command asks for reports into the same
// Finished.
class Channels : public ChannelFactory {
 public:
  explicit Channels(std::shared_ptr<Finished> f) : f_(std::move(f)) {}
  kova::Result<ChannelPtr, std::string> from_arg(const json::value&) override {
    return ChannelPtr(std::make_shared<FinishChannel>(f_));
  }

 private:
  std::shared_ptr<Finished> f_;
};

// The prefix is six characters long; stoull skips the blanks after it and stops at the unit, so
// "VmHWM:   5120 kB" gives 5120. Without such a line the result is 0.
std::uint64_t peak_rss_kib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6));
  return 0;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  std::string url, out, paths_file;
  // Reads flags in pairs. The bound guarantees a value after each flag, so a last flag without one
  // is ignored, as is an unknown flag with its value.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--url") url = argv[i + 1];
    else if (a == "--out") out = argv[i + 1];
    else if (a == "--paths") paths_file = argv[i + 1];
  }
  if (url.empty() || out.empty() || paths_file.empty()) {
    std::fprintf(stderr, "usage: kova_bench_export_jobs --url URL --out DIR --paths FILE\n");
    return 2;
  }
  json::array paths;
  {
    std::ifstream in(paths_file);
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) paths.emplace_back(line);
  }

  Host host(std::make_shared<QuietApp>());
  // Marks the session as connected directly, with no discovery or connect command, so neither is
  // part of the run. It has to come before start_export.
  host.state()->session.with([&](CameraSession& s) {
    s.camera = SessionCamera{"bench", "", "", url, std::nullopt};
    s.connection_state = ConnectionState::Connected;
  });

  auto f = std::make_shared<Finished>();
  // The paths are copied, not moved, because their count is printed at the end.
  json::object args{{"request", json::object{{"target", json::object{{"kind", "path"}, {"path", out}}}, {"paths", paths}}},
                    {"onEvent", "$channel"}};
  const auto t0 = Clock::now();
  host.invoke("start_export", std::move(args), ReplyHandle([f](Reply r) {
                std::lock_guard lock(f->m);
                f->reply_at = Clock::now();
                f->reply = std::move(r);
                f->cv.notify_all();
              }),
              std::make_shared<Channels>(f));
  {
    std::unique_lock lock(f->m);
    // A failed reply ends the wait at once; a JSON reply also needs the finished message. The two
    // may come in either order, and the predicate covers one that arrived before the wait began.
    f->cv.wait(lock, [&] { return f->reply && (f->reply->kind != Reply::Kind::Json || f->message); });
  }
  if (f->reply->kind != Reply::Kind::Json) {
    std::fprintf(stderr, "kova_bench_export_jobs: start_export failed: %s\n",
                 json::serialize(app_error_to_json(f->reply->error)).c_str());
    return 1;
  }
  // sync flushes the whole system's pending writes, so other programs' output counts here too.
  const auto t_sync = Clock::now();
  ::sync();
  const auto t_end = Clock::now();

  const auto& data = f->message->at("data");
  // The total also holds main's short wake-up before the sync: 0.05 s start, 2.00 s round and 0.30
  // s sync give slightly over 2.35 s.
  json::object line{{"state", data.at("state")},
                    {"succeeded", data.at("summary").at("succeeded")},
                    {"files", paths.size()},
                    {"start_s", seconds(f->reply_at - t0)},
                    {"round_s", seconds(f->finished_at - f->reply_at)},
                    {"sync_s", seconds(t_end - t_sync)},
                    {"total_s", seconds(t_end - t0)},
                    {"peak_rss_kib", peak_rss_kib()}};
  std::printf("%s\n", json::serialize(line).c_str());
  // The JSON line is printed for any final state; only "Completed" exits with 0.
  return data.at("state") == "Completed" ? 0 : 1;
}
