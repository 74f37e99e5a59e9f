#include "kova_export/engine.hpp"

#include <cerrno>

#include <sys/stat.h>

#include "kova_ccapi/logging.hpp"
#include "kova_export/publish.hpp"

namespace kova::exporter {

namespace asio = boost::asio;

std::string_view file_name_of(std::string_view camera_path) noexcept {
  auto slash = camera_path.rfind('/');
  return slash == std::string_view::npos ? camera_path : camera_path.substr(slash + 1);
}

bool usable_file_name(std::string_view name) noexcept {
  if (name.empty() || name == "." || name == "..") return false;
  if (name.find('\0') != std::string_view::npos || name.find('/') != std::string_view::npos) return false;
  return !is_temporary_name(name);
}

FileResult camera_failure(std::string path, const CameraError& e, std::uint64_t bytes) {
  switch (e.kind) {
    case CameraError::Kind::Retryable: return FileResult::failed(std::move(path), FailureReason::DeviceBusy, bytes);
    case CameraError::Kind::ConnectionLost:
      return FileResult::failed(std::move(path), FailureReason::ConnectionLost, bytes);
    case CameraError::Kind::NotFound: return FileResult::failed(std::move(path), FailureReason::NotFound, bytes);
    default: break;
  }
  return FileResult::failed(std::move(path), FailureReason::Other, bytes, std::string(kOtherCameraError));
}

namespace {

// An absolute folder without a NUL byte (the system would stop reading at it).
bool usable_folder(const std::string& dir) {
  return !dir.empty() && dir.front() == '/' && dir.find('\0') == std::string::npos;
}

FailureReason sync_reason(int err) {
  return err == ENOSPC || err == EDQUOT ? FailureReason::DiskFull : FailureReason::TargetUnwritable;
}

enum class Decision { Write, Overwrite, Skip, Cancel };

class Round {
 public:
  Round(CameraSource& source, const ExportDestination& dest, ConflictResolver& resolver, CancelToken token,
        ExportSink& sink, ExportOptions& options, std::uint64_t total)
      : source_(source), dest_(dest), resolver_(resolver), token_(std::move(token)), sink_(sink),
        options_(options), total_(total) {}

  asio::awaitable<FileResult> process(const std::string& p, std::uint64_t index);

 private:
  asio::awaitable<Decision> decide(bool exists, std::string target_for_user, std::string name);

  CameraSource& source_;
  const ExportDestination& dest_;
  ConflictResolver& resolver_;
  CancelToken token_;
  ExportSink& sink_;
  ExportOptions& options_;
  std::uint64_t total_;
  Bytes buffer_;  // one buffer for every chunk of the round
};

asio::awaitable<Decision> Round::decide(bool exists, std::string target_for_user, std::string name) {
  if (!exists) co_return Decision::Write;
  switch (resolver_.policy) {
    case ConflictPolicy::Skip: co_return Decision::Skip;
    case ConflictPolicy::Overwrite: co_return Decision::Overwrite;
    case ConflictPolicy::Ask: break;
  }
  if (!resolver_.asker) co_return Decision::Skip;
  ConflictRequest request{std::move(target_for_user), std::move(name)};
  auto answer = co_await resolver_.asker->ask(std::move(request));
  switch (answer) {
    case ConflictAnswer::OverwriteOnce: co_return Decision::Overwrite;
    case ConflictAnswer::SkipOnce: co_return Decision::Skip;
    case ConflictAnswer::OverwriteAll: resolver_.policy = ConflictPolicy::Overwrite; co_return Decision::Overwrite;
    case ConflictAnswer::SkipAll: resolver_.policy = ConflictPolicy::Skip; co_return Decision::Skip;
    case ConflictAnswer::Cancel: break;
  }
  token_.cancel();
  co_return Decision::Cancel;
}

asio::awaitable<FileResult> Round::process(const std::string& p, std::uint64_t index) {
  const std::string name(file_name_of(p));
  if (!usable_file_name(name)) co_return FileResult::failed(p, FailureReason::Other, 0, std::string(kUnusableName));

  const auto* folder = std::get_if<Folder>(&dest_);
  const auto* staged = std::get_if<StagedTree>(&dest_);
  const std::string& temp_dir = folder ? folder->dir : staged->staging_dir;
  if (!usable_folder(temp_dir) || (staged && !staged->tree))
    co_return FileResult::failed(p, FailureReason::TargetUnwritable);
  const std::string final_path = path_in_folder(temp_dir, name);

  bool exists = false;
  std::string target_for_user;
  if (folder) {
    struct stat st {};
    exists = ::stat(final_path.c_str(), &st) == 0;
    target_for_user = final_path;
  } else {
    exists = co_await staged->tree->exists(name);
    auto label = staged->tree->label();
    target_for_user = label.empty() ? name : label + "/" + name;
  }
  // A file this job published from another camera folder is never replaced
  // and nobody is asked about it: the earlier one stays, this one is skipped.
  if (auto own = options_.published_by_job.find(name);
      exists && own != options_.published_by_job.end() && own->second != p) {
    KOVA_WARN(log::kCommands, "同名文件已由这个任务从另一个相机目录导出，保留先导出的那个，跳过这个",
              {"kept", own->second}, {"skipped", p});
    co_return FileResult::skipped(p);
  }

  auto decision = co_await decide(exists, std::move(target_for_user), name);
  switch (decision) {
    case Decision::Skip: co_return FileResult::skipped(p);
    case Decision::Cancel: co_return FileResult::cancelled(p);
    case Decision::Write:
    case Decision::Overwrite: break;
  }

  auto size = co_await source_.file_size(p);
  if (!size) co_return camera_failure(p, size.error(), 0);
  if (!*size) co_return FileResult::failed(p, FailureReason::NotFound);
  const std::uint64_t expected = **size;

  auto temp = TempFile::create(temp_dir);
  if (!temp) co_return FileResult::failed(p, FailureReason::TargetUnwritable);

  std::uint64_t written = 0;
  {
    auto stream = co_await source_.open_download(p, token_);
    if (!stream) {
      if (token_.is_cancelled()) co_return FileResult::cancelled(p);
      co_return camera_failure(p, stream.error(), 0);
    }
    for (;;) {
      if (token_.is_cancelled()) co_return FileResult::cancelled(p, written);
      auto more = co_await (*stream)->next_chunk(buffer_);
      if (!more) co_return camera_failure(p, more.error(), written);
      if (!*more) break;
      // A body longer than the camera's size can never match it; it is not
      // written past the size, so an endless body cannot fill the disk.
      if (buffer_.size() > expected - written)
        co_return FileResult::failed(p, FailureReason::IntegrityMismatch, written + buffer_.size());
      if (!temp->write_all(buffer_.data(), buffer_.size()))
        co_return FileResult::failed(p, FailureReason::DiskFull);
      written += buffer_.size();
      sink_.progress(index, total_, p, written, expected);
    }
  }

  if (written != expected) co_return FileResult::failed(p, FailureReason::IntegrityMismatch, written);

  const auto mode = folder && decision == Decision::Write ? PublishMode::NoReplace : PublishMode::Replace;
  if (auto published = temp->publish(final_path, mode); !published) {
    const auto& e = published.error();
    switch (e.kind) {
      case PublishError::Kind::Exists:
        co_return FileResult::failed(p, FailureReason::Other, written, std::string(kAppearedMeanwhile));
      case PublishError::Kind::Failed: co_return FileResult::failed(p, FailureReason::TargetUnwritable, written);
      case PublishError::Kind::SyncFailed: co_return FileResult::failed(p, sync_reason(e.err));
    }
  }

  if (staged) {
    auto handed = co_await staged->tree->publish_file(final_path, name, decision == Decision::Overwrite);
    if (!handed.ok) co_return FileResult::failed(p, handed.reason.value_or(FailureReason::PublishFailed), written);
  }

  options_.published_by_job.insert_or_assign(name, p);
  co_return FileResult::succeeded(p, written);
}

struct StopMarks {
  bool lost_connection = false;
  bool disk_full = false;
  bool publish_failed = false;
  bool any() const { return lost_connection || disk_full || publish_failed; }
};

FileResult left_over(const std::string& p, const StopMarks& marks) {
  if (marks.lost_connection) return FileResult::failed(p, FailureReason::ConnectionLost);
  if (marks.disk_full) return FileResult::failed(p, FailureReason::DiskFull);
  if (marks.publish_failed) return FileResult::failed(p, FailureReason::PublishFailed);
  return FileResult::cancelled(p);
}

// The ledger refused a result: the rest of the round is recorded as ended early.
LedgerError end_early(ResultsLedger& ledger, const std::vector<std::string>& paths, ExportSink& sink,
                      LedgerError first) {
  for (const auto& p : paths) {
    if (ledger.has_result(p)) continue;
    auto r = FileResult::failed(p, FailureReason::Other, 0, std::string(kRoundEndedEarly));
    if (!ledger.record(r)) break;
    sink.file_done(r);
  }
  return first;
}

}  // namespace

asio::awaitable<Result<ExportSummary, LedgerError>> run_export(CameraSource& source, ExportDestination destination,
                                                               ResultsLedger& ledger, std::vector<std::string> paths,
                                                               ConflictResolver& resolver, CancelToken token,
                                                               ExportSink& sink, ExportOptions options) {
  ledger.set_state(RunState::Running);
  sink.started(paths.size());
  StopMarks marks;
  Round round(source, destination, resolver, token, sink, options, paths.size());

  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (token.is_cancelled() || marks.any()) break;
    auto r = co_await round.process(paths[i], i);
    if (r.failure_reason == FailureReason::ConnectionLost) marks.lost_connection = true;
    if (r.failure_reason == FailureReason::DiskFull) marks.disk_full = true;
    if (r.failure_reason == FailureReason::PublishFailed) marks.publish_failed = true;
    if (auto rec = ledger.record(r); !rec) co_return fail(end_early(ledger, paths, sink, std::move(rec).error()));
    sink.file_done(r);
  }

  for (const auto& p : paths) {
    if (ledger.has_result(p)) continue;
    auto r = left_over(p, marks);
    if (auto rec = ledger.record(r); !rec) co_return fail(end_early(ledger, paths, sink, std::move(rec).error()));
    sink.file_done(r);
  }

  RunState state = RunState::Completed;
  if (token.is_cancelled()) state = RunState::Cancelled;
  else if (marks.lost_connection) state = RunState::Interrupted;
  else if (marks.disk_full || marks.publish_failed) state = RunState::Failed;
  ledger.set_state(state);

  auto summary = ledger.summary();
  if (!summary) co_return fail(std::move(summary).error());
  sink.finished(state, *summary);
  co_return *summary;
}

}  // namespace kova::exporter
