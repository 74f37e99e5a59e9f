#pragma once
// The body of a round task: the engine run with the round's sink, asker and
// ledger, the results stored in the job handle, and the guard that completes
// a round which did not end normally. The caller (the round starter) keeps
// only what touches the application state: the job table, the finished list
// and the busy flag, reached through `on_end`.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "kova_export/conflict.hpp"
#include "kova_export/engine.hpp"
#include "kova_export/events.hpp"
#include "kova_export/job_model.hpp"
#include "kova_export/source.hpp"

namespace kova::exporter {

// Completes the round when dropped while armed (the engine gave an error, or
// the task was dropped): every file of the job still without a result is
// failed as ended early, the job is marked Failed, the fileDone and finished
// messages are sent, then `on_end` runs.
class RoundGuard {
 public:
  RoundGuard(std::string job_id, SharedJobRecord job, ExportChannel channel, std::function<void()> on_end)
      : job_id_(std::move(job_id)), job_(std::move(job)), channel_(std::move(channel)), on_end_(std::move(on_end)) {}
  RoundGuard(const RoundGuard&) = delete;
  RoundGuard& operator=(const RoundGuard&) = delete;
  ~RoundGuard();
  void disarm() noexcept { disarmed_ = true; }

 private:
  std::string job_id_;
  SharedJobRecord job_;
  ExportChannel channel_;
  std::function<void()> on_end_;
  bool disarmed_ = false;
};

struct RoundContext {
  std::string job_id;
  SharedJobRecord job;
  ExportChannel channel;
  std::shared_ptr<CameraSource> source;
  ExportDestination destination;
  std::vector<std::string> paths;
  std::optional<ConflictPolicy> policy;  // none counts as Ask
  JobHandle handle;                       // the fresh handle of this round
  // Runs once after the round ended, normally or through its guard: remember
  // the job as finished, update the busy flag.
  std::function<void()> on_end;
  // The pool for blocking work, where finished files are published while
  // the next one downloads (absent: published inline).
  std::optional<boost::asio::any_io_executor> blocking;
  // What paces the progress messages (absent: the steady clock); tests pin it
  // so that a slow machine does not add messages between files.
  ChannelExportSink::Clock clock;
};

boost::asio::awaitable<void> run_round(RoundContext ctx);

}  // namespace kova::exporter
