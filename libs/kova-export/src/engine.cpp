#include "kova_export/engine.hpp"

#include <cerrno>

#include <sys/stat.h>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>

#include "kova_log/logging.hpp"
#include "kova_export/oneshot.hpp"
#include "kova_export/publish.hpp"
#include "lookahead.hpp"
#include "own_names.hpp"

namespace kova::exporter {

namespace asio = boost::asio;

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

// The result of a file whose publish (fsync, rename, folder sync) failed.
FileResult publish_failure(const std::string& p, std::uint64_t written, const PublishError& e) {
  switch (e.kind) {
    case PublishError::Kind::Exists:
      return FileResult::failed(p, FailureReason::Other, written, std::string(kAppearedMeanwhile));
    case PublishError::Kind::Failed: break;
    case PublishError::Kind::SyncFailed: return FileResult::failed(p, sync_reason(e.err));
  }
  return FileResult::failed(p, FailureReason::TargetUnwritable, written);
}

// Whether two names may stand for one file in the folder (a folder that
// ignores case takes both for the same file).
bool may_be_same_file(std::string_view a, std::string_view b) { return folded_name(a) == folded_name(b); }

using PublishOutcome = Result<void, PublishError>;

// A file whose bytes are complete and checked, being published on the pool
// for blocking work while the next file downloads.
struct PendingPublish {
  std::string path;
  std::string name;
  std::uint64_t written = 0;
  OneShotReceiver<PublishOutcome> outcome;
};

// What the round does after an earlier file's end was booked: go on with the
// file in hand, or stop (a stop mark, the token, or the ledger refusing).
enum class Flow { Go, Stop };

// One round. Files are processed in order; a file published on the pool for
// blocking work (folder destinations) is settled, that is, its result booked
// and reported, before the next file sends any message, asks anything, looks
// at the same name or publishes. The next file's work before that point runs
// ahead: when settling says the round stops there, that work is dropped (its
// temporary file removed) and the file is dealt with as left over, exactly
// as if it had never been started.
class Round {
 public:
  Round(CameraSource& source, const ExportDestination& dest, ResultsLedger& ledger, ConflictResolver& resolver,
        CancelToken token, ExportSink& sink, ExportOptions& options, std::uint64_t total)
      : source_(source), dest_(dest), ledger_(ledger), resolver_(resolver), token_(std::move(token)), sink_(sink),
        options_(options), total_(total), own_(std::move(options.published_by_job)) {}

  // Runs every path; false when the ledger refused a result (refusal()).
  asio::awaitable<bool> run(const std::vector<std::string>& paths);

  const StopMarks& marks() const noexcept { return marks_; }
  LedgerError refusal() const { return refusal_.value_or(LedgerError{}); }

 private:
  // A file's end: a result now, one that a pending publish gives later, or
  // nothing (the round stops before this file: it is left over).
  struct Published {};
  struct Dropped {};
  using Step = std::variant<FileResult, Published, Dropped>;

  asio::awaitable<Step> process(const std::string& p, std::uint64_t index);
  asio::awaitable<Decision> decide(bool exists, std::string target_for_user, std::string name);
  // The camera path of the file this job published that stands where `name`
  // from `p` would go; null when none does.
  const std::string* own_file_under(const std::string& name, const std::string& p);
  // Whether the destination takes names in another case for the same file.
  bool ignores_case();
  // Books and reports the pending publish's result (waiting for it).
  asio::awaitable<Flow> settle();
  // The same, only when that publish is done already; never waits.
  asio::awaitable<Flow> settle_if_done();
  // Books and reports one result; Stop when the round must not go on.
  Flow book(const FileResult& r);
  Flow flow() const { return refusal_ || token_.is_cancelled() || marks_.any() ? Flow::Stop : Flow::Go; }
  void start_publish(std::shared_ptr<TempFile> temp, std::string path, std::string name, std::string final_path,
                     PublishMode mode, std::uint64_t written);
  // Sends the camera requests of paths[next] early, when the round will
  // surely make them: see lookahead.hpp.
  void look_ahead(std::size_t next, std::string_view current_name, const asio::any_io_executor& ex);
  asio::awaitable<void> drop_look_ahead();

  CameraSource& source_;
  const ExportDestination& dest_;
  ResultsLedger& ledger_;
  ConflictResolver& resolver_;
  CancelToken token_;
  ExportSink& sink_;
  ExportOptions& options_;
  std::uint64_t total_;
  OwnNames own_;  // the names this job has published
  std::optional<bool> ignores_case_;  // found out once, when first needed
  StopMarks marks_;
  std::optional<LedgerError> refusal_;
  std::optional<PendingPublish> pending_;
  const std::vector<std::string>* paths_ = nullptr;
  LinkPace pace_;
  std::unique_ptr<LookAhead> ahead_;
  ChunkBuffer buffer_;  // one buffer for every chunk of the round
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

const std::string* Round::own_file_under(const std::string& name, const std::string& p) {
  if (const auto* kept = own_.exact(name, p)) return kept;
  const auto* kept = own_.other_case(name, p);
  return kept && ignores_case() ? kept : nullptr;
}

bool Round::ignores_case() {
  if (!ignores_case_) {
    // A document tree compares names its own way; a folder is asked. One that
    // cannot be asked (no file can be made there) counts as ignoring case, so
    // that a file of this job is never taken for someone else's and replaced.
    const auto* folder = std::get_if<Folder>(&dest_);
    auto probed = folder ? folder_folds_case(folder->dir) : Result<bool, int>(true);
    ignores_case_ = !probed || *probed;
  }
  return *ignores_case_;
}

Flow Round::book(const FileResult& r) {
  if (r.failure_reason == FailureReason::ConnectionLost) marks_.lost_connection = true;
  if (r.failure_reason == FailureReason::DiskFull) marks_.disk_full = true;
  if (r.failure_reason == FailureReason::PublishFailed) marks_.publish_failed = true;
  if (auto rec = ledger_.record(r); !rec) {
    refusal_ = std::move(rec).error();  // the refused result is not reported
    return Flow::Stop;
  }
  sink_.file_done(r);
  return flow();
}

asio::awaitable<Flow> Round::settle() {
  if (!pending_) co_return flow();
  auto done = std::move(*pending_);
  pending_.reset();
  auto outcome = co_await done.outcome.receive();
  // A pool that dropped the task removed the temporary file with it.
  FileResult r = !outcome    ? FileResult::failed(done.path, FailureReason::TargetUnwritable, done.written)
                 : !*outcome ? publish_failure(done.path, done.written, outcome->error())
                             : FileResult::succeeded(done.path, done.written);
  if (r.outcome == FileOutcome::Succeeded) own_.add(done.name, done.path);
  co_return book(r);
}

asio::awaitable<Flow> Round::settle_if_done() {
  if (!pending_ || !pending_->outcome.ready()) co_return Flow::Go;
  co_return co_await settle();
}

void Round::look_ahead(std::size_t next, std::string_view current_name, const asio::any_io_executor& ex) {
  const std::string& q = (*paths_)[next];
  const std::string name = export_name_of(q);
  const auto* folder = std::get_if<Folder>(&dest_);
  // Not where the round may end up sending nothing: a tree destination
  // (its check is the tree's), a name that is refused, the same file as
  // the one in hand or being published, a name this job published (in any
  // case), or a file standing under the name that the policy does not
  // overwrite.
  if (!folder || !usable_folder(folder->dir) || !usable_file_name(name)) return;
  if (may_be_same_file(name, current_name) || (pending_ && may_be_same_file(name, pending_->name))) return;
  if (own_.any_case(name)) return;
  struct stat st {};
  if (::stat(path_in_folder(folder->dir, name).c_str(), &st) == 0 && resolver_.policy != ConflictPolicy::Overwrite)
    return;
  if (flow() == Flow::Stop) return;
  ahead_ = std::make_unique<LookAhead>(next, q, source_, token_, ex);
}

asio::awaitable<void> Round::drop_look_ahead() {
  if (auto a = std::move(ahead_)) co_await a->drop();
}

void Round::start_publish(std::shared_ptr<TempFile> temp, std::string path, std::string name, std::string final_path,
                          PublishMode mode, std::uint64_t written) {
  auto [sender, receiver] = make_oneshot<PublishOutcome>();
  asio::post(*options_.blocking, [temp = std::move(temp), final_path = std::move(final_path), mode,
                                  s = std::make_shared<OneShotSender<PublishOutcome>>(std::move(sender))] {
    s->send(temp->publish(final_path, mode));
  });
  pending_.emplace(PendingPublish{std::move(path), std::move(name), written, std::move(receiver)});
}

asio::awaitable<Round::Step> Round::process(const std::string& p, std::uint64_t index) {
  // Named as the camera means it; a name that would not read as itself in
  // the folder, or that the folder cannot hold, is never written.
  const std::string name = export_name_of(p);
  switch (check_export_name(name)) {
    case NameCheck::Unsafe: co_return FileResult::failed(p, FailureReason::UnsafeName);
    case NameCheck::TooLong: co_return FileResult::failed(p, FailureReason::NameTooLong);
    case NameCheck::Usable: break;
  }

  const auto* folder = std::get_if<Folder>(&dest_);
  const auto* staged = std::get_if<StagedTree>(&dest_);
  const std::string& temp_dir = folder ? folder->dir : staged->staging_dir;
  if (!usable_folder(temp_dir) || (staged && !staged->tree))
    co_return FileResult::failed(p, FailureReason::TargetUnwritable);
  const std::string final_path = path_in_folder(temp_dir, name);

  // The same name as the file being published: its end decides what stands there.
  if (pending_ && may_be_same_file(pending_->name, name) && co_await settle() == Flow::Stop) co_return Dropped{};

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
  // Where the destination ignores case, "case.jpg" stands where "CASE.JPG" is.
  if (const auto* kept = exists ? own_file_under(name, p) : nullptr) {
    KOVA_WARN(log::kCommands, "同名文件已由这个任务从另一个相机目录导出，保留先导出的那个，跳过这个",
              {"kept", *kept}, {"skipped", p});
    co_return FileResult::skipped(p);
  }

  // A question is a message: the file before must have been reported first.
  if (exists && resolver_.policy == ConflictPolicy::Ask && co_await settle() == Flow::Stop) co_return Dropped{};
  auto decision = co_await decide(exists, std::move(target_for_user), name);
  switch (decision) {
    case Decision::Skip: co_return FileResult::skipped(p);
    case Decision::Cancel: co_return FileResult::cancelled(p);
    case Decision::Write:
    case Decision::Overwrite: break;
  }

  // The size and the download come from the requests sent while the file
  // before was arriving when both went well; otherwise they are made now.
  std::optional<EarlyRequests> early;
  if (ahead_ && ahead_->index() == index) {
    auto a = std::move(ahead_);
    early = co_await a->take();
    if (early && early->size && *early->size && early->stream && *early->stream) pace_.requests_took(early->took);
    else early.reset();
    // A cancel ended them: nothing more is asked of the camera for this file.
    if (!early && token_.is_cancelled()) co_return FileResult::cancelled(p);
  }

  // The file before is reported as soon as its publish is done, also while
  // the camera is slow to answer about this one.
  const auto asked = LinkClock::now();
  CameraResult<std::optional<std::uint64_t>> size = std::optional<std::uint64_t>{};
  if (early) size = std::move(early->size);
  else size = co_await source_.file_size(p);
  if (co_await settle_if_done() == Flow::Stop) co_return Dropped{};
  if (!size) co_return camera_failure(p, size.error(), 0);
  // The file is there, but without its size the bytes cannot be checked.
  if (!*size) co_return FileResult::failed(p, FailureReason::SizeUnknown);
  const std::uint64_t expected = **size;

  auto created = TempFile::create(temp_dir);
  if (!created) co_return FileResult::failed(p, FailureReason::TargetUnwritable);
  auto temp = std::make_shared<TempFile>(std::move(*created));

  std::uint64_t written = 0;
  bool progress_held = false;  // a progress not sent while the file before was being published
  {
    std::optional<CameraResult<std::unique_ptr<DownloadSource>>> opened;
    if (early) {
      opened.emplace(std::move(*early->stream));
    } else {
      auto fresh = co_await source_.open_download(p, token_);
      if (fresh) pace_.requests_took(LinkClock::now() - asked);
      opened.emplace(std::move(fresh));
    }
    auto& stream = *opened;
    if (co_await settle_if_done() == Flow::Stop) co_return Dropped{};
    if (!stream) {
      if (token_.is_cancelled()) co_return FileResult::cancelled(p);
      co_return camera_failure(p, stream.error(), 0);
    }
    const auto ex = co_await asio::this_coro::executor;
    pace_.body_opened(LinkClock::now());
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
      if (!ahead_ && index + 1 < paths_->size() && pace_.time_to_look_ahead(written, expected - written, LinkClock::now()))
        look_ahead(index + 1, name, ex);
      // Progress of this file only once the file before has been reported.
      if (co_await settle_if_done() == Flow::Stop) co_return Dropped{};
      progress_held = pending_.has_value();
      if (!progress_held) sink_.progress(index, total_, p, written, expected);
    }
  }

  if (written != expected) co_return FileResult::failed(p, FailureReason::IntegrityMismatch, written);

  // One publish at a time, in order; the progress held back meanwhile follows
  // the report of the file before.
  if (co_await settle() == Flow::Stop) co_return Dropped{};
  if (progress_held) sink_.progress(index, total_, p, written, expected);
  const auto mode = folder && decision == Decision::Write ? PublishMode::NoReplace : PublishMode::Replace;
  if (folder && options_.blocking) {
    start_publish(std::move(temp), p, name, final_path, mode, written);
    co_return Published{};
  }
  if (auto published = temp->publish(final_path, mode); !published)
    co_return publish_failure(p, written, published.error());

  if (staged) {
    auto handed = co_await staged->tree->publish_file(final_path, name, decision == Decision::Overwrite);
    if (!handed.ok) co_return FileResult::failed(p, handed.reason.value_or(FailureReason::PublishFailed), written);
  }

  own_.add(name, p);
  co_return FileResult::succeeded(p, written);
}

asio::awaitable<bool> Round::run(const std::vector<std::string>& paths) {
  paths_ = &paths;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    // The stop marks and the token, as seen once the file before is booked.
    if (pending_ && token_.is_cancelled()) (void)co_await settle();
    if (flow() == Flow::Stop) break;
    // Early requests of a file that did not use them (it was skipped, say).
    if (ahead_ && ahead_->index() != i) co_await drop_look_ahead();
    auto step = co_await process(paths[i], i);
    if (std::holds_alternative<Dropped>(step)) break;
    const auto* r = std::get_if<FileResult>(&step);
    if (!r) continue;  // published on the pool: booked when settled
    // The file before is booked first; when it stops the round, this file
    // counts as never started.
    if (pending_ && co_await settle() == Flow::Stop) break;
    if (book(*r) == Flow::Stop && refusal_) break;
  }
  co_await drop_look_ahead();  // early requests of a file the round stopped before
  if (!refusal_) (void)co_await settle();  // the last file's publish
  co_return !refusal_;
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
  Round round(source, destination, ledger, resolver, token, sink, options, paths.size());

  // 1. Every path in order, until a stop mark or the token ends the loop.
  if (!co_await round.run(paths)) co_return fail(end_early(ledger, paths, sink, round.refusal()));

  // 2. The paths left over after a stop.
  const auto& marks = round.marks();
  for (const auto& p : paths) {
    if (ledger.has_result(p)) continue;
    auto r = left_over(p, marks);
    if (auto rec = ledger.record(r); !rec) co_return fail(end_early(ledger, paths, sink, std::move(rec).error()));
    sink.file_done(r);
  }

  // 3. The final state and the summary.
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
