#pragma once
// A round of the export engine into a scratch folder, against the in-process
// camera, with a sink that records what it is told and an asker that answers
// from a script: what the engine's tests drive.

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>

#include "kova_export/engine.hpp"
#include "fake_camera_source.hpp"

namespace kova::exporter::harness {

using test::FakeCameraSource;
using test::ScratchDir;

struct RecordingSink final : ExportSink {
  std::optional<std::uint64_t> started_total;
  struct Progress {
    std::uint64_t completed, total;
    std::string file;
    std::uint64_t bytes, file_bytes;
  };
  std::vector<Progress> progress_calls;
  std::vector<FileResult> done;
  std::optional<RunState> state;
  std::optional<ExportSummary> summary;
  // "progress NAME" (once per run of calls) and "done NAME", in the order reported.
  std::vector<std::string> order;

  void started(std::uint64_t total) override { started_total = total; }
  void progress(std::uint64_t c, std::uint64_t t, const std::string& f, std::uint64_t b, std::uint64_t fb) override {
    progress_calls.push_back({c, t, f, b, fb});
    auto line = "progress " + f;
    if (order.empty() || order.back() != line) order.push_back(std::move(line));
  }
  void file_done(const FileResult& r) override {
    done.push_back(r);
    order.push_back("done " + r.path);
  }
  void finished(RunState s, const ExportSummary& sum) override {
    state = s;
    summary = sum;
  }
};

struct ScriptedAsker final : ConflictAsker {
  std::deque<ConflictAnswer> answers;
  std::vector<ConflictRequest> asked;
  boost::asio::awaitable<ConflictAnswer> ask(ConflictRequest r) override {
    asked.push_back(std::move(r));
    if (answers.empty()) co_return ConflictAnswer::Cancel;
    auto a = answers.front();
    answers.pop_front();
    co_return a;
  }
};

// One round: export_paths runs it to its end and keeps the ledger's results and state.
struct Harness {
  boost::asio::io_context io;
  FakeCameraSource cam;
  ScratchDir dir;
  RecordingSink sink;
  CancelToken token;
  ScriptedAsker asker;
  ConflictResolver resolver{&asker, ConflictPolicy::Ask};

  Result<ExportSummary, LedgerError> export_paths(std::vector<std::string> paths, ExportOptions options = {},
                                                   std::optional<std::string> folder = std::nullopt) {
    ResultsLedger ledger(paths.size());
    auto r = test::run(io, run_export(cam, Folder{folder.value_or(dir.path())}, ledger, std::move(paths), resolver,
                                      token, sink, std::move(options)));
    ledger_results = ledger.results();
    ledger_state = ledger.state();
    return r;
  }
  std::vector<FileResult> ledger_results;
  RunState ledger_state = RunState::Idle;
};

}  // namespace kova::exporter::harness
