// What the front end does to an export job once it exists: cancel its round,
// answer a same-name question, read the latest round's results, run the
// failed files again, drop the job, or (a page that came back) take the job
// up again where it stands.

#include <utility>

#include <boost/asio/this_coro.hpp>
#include <boost/json/value.hpp>

#include "args.hpp"
#include "commands/export_rounds.hpp"
#include "commands/registry.hpp"
#include "commands/reply_with.hpp"
#include "kova_export/json.hpp"
#include "kova_export/round_events.hpp"
#include "router.hpp"
#include "state.hpp"

namespace kova::app {

namespace asio = boost::asio;
namespace json = boost::json;

namespace {

constexpr std::string_view kUnknownJobText = "任务不存在";
constexpr std::string_view kNothingToRetryText = "没有要重试的文件";
constexpr std::string_view kNoPendingConflictText = "该任务当前没有等待处理的同名冲突";

// The argument by which every job command names its job.
std::string job_id_arg(ArgReader& args) { return args.text("jobId"); }

AppError unknown_or_ended() { return app_error(AppErrorKind::UnknownJob, std::string(kUnknownOrEndedJobText)); }

Result<void, AppError> cancel_job(AppState& state, const std::string& id) {
  if (!state.registry().cancel_job(id)) return fail(unknown_or_ended());
  return {};
}

// A round still running notices the cancellation and ends on its own; until
// then it counts as running, so no deletion can start beside its downloads.
Result<void, AppError> discard_job(AppState& state, const std::string& id) {
  if (!state.registry().discard_job(id))
    return fail(app_error(AppErrorKind::UnknownJob, std::string(kUnknownJobText)));
  update_exports_busy(state);
  return {};
}

Result<void, AppError> resolve_conflict(AppState& state, const std::string& id, ConflictDecision decision,
                                        bool apply_to_all) {
  auto handle = state.registry().find_job(id);
  if (!handle) return fail(unknown_or_ended());
  const auto answer = exporter::answer_for(decision, apply_to_all);
  if (exporter::resolve_pending_conflict(*handle->pending_conflict, answer) != exporter::ResolveOutcome::Delivered)
    return fail(app_error(AppErrorKind::NoPendingConflict, std::string(kNoPendingConflictText)));
  return {};
}

Result<std::vector<exporter::FileResult>, AppError> export_results(AppState& state, const std::string& id) {
  auto handle = state.registry().find_job(id);
  if (!handle) return fail(unknown_or_ended());
  return exporter::job_results_snapshot(handle->results);
}

using exporter::RerunKind;

// A new round over the job's failed files (retry: any reason; resume: lost
// connections of a round that was not cancelled), every conflict asked.
Result<std::string, AppError> rerun_job(std::shared_ptr<AppState> state, const std::string& id, RerunKind which,
                                        ChannelPtr channel, asio::any_io_executor executor) {
  auto rerun = state->registry().pick_rerun(id, which);
  if (!rerun) return fail(unknown_or_ended());
  // Checked again when the round is installed; this answers before files
  // picked from a record that a running round still fills are looked at.
  if (state->registry().round_running(id)) return fail(round_running_error());
  if (rerun->paths.empty()) return fail(app_error(AppErrorKind::NothingSelected, std::string(kNothingToRetryText)));
  RoundRequest round;
  round.job_id = id;
  round.target = std::move(rerun->target);
  round.paths = std::move(rerun->paths);
  round.job = std::move(rerun->record);
  round.channel = std::move(channel);
  round.app = std::move(state);
  round.executor = std::move(executor);
  return start_round(std::move(round));
}

// The page's document can be replaced while a job runs (a reload, a crashed
// web process), and the new page starts knowing nothing. It asks here: the
// newest job (the only one whose record is kept) as it stands, and, while its
// round runs, the round's further messages on the new page's channel, so a
// same-name question the round waits on is shown again and can be answered.
// None when there is no job the page could show.
std::optional<exporter::JobAttachment> attach_export(AppState& state, ChannelPtr channel) {
  auto registry = state.registry();
  auto records = registry.job_records();
  if (records.empty()) return std::nullopt;
  // At most one record is kept; should there be more, a running one wins.
  auto chosen = records.begin();
  for (auto it = records.begin(); it != records.end(); ++it)
    if (registry.round_running(it->first)) chosen = it;
  const auto record = chosen->second;

  exporter::JobAttachment a;
  a.job_id = chosen->first;
  std::optional<exporter::RunState> last;
  auto look = [&] {
    record->with([&](exporter::JobRecord& r) {
      a.job = exporter::job_snapshot(r);
      last = r.last_state;
      a.target = r.target;
      a.camera_udn = r.camera_udn;
    });
  };
  auto handle = registry.find_job(a.job_id);
  if (handle && handle->events && registry.round_running(a.job_id)) {
    auto taken = handle->events->take_over(event_channel(std::move(channel)), look);
    a.running = !taken.ended;
    // Asked and still waited on: a question already answered or ended by a
    // cancel leaves nothing to answer.
    const bool waiting = handle->pending_conflict->with(
        [](std::optional<exporter::ConflictSender>& s) { return s && s->waiting(); });
    if (a.running && waiting) a.conflict = std::move(taken.question);
  } else {
    look();
  }
  // A job filed whose first round never ran has nothing to show.
  if (!last) return std::nullopt;
  if (!a.running) a.state = last;
  return a;
}

asio::awaitable<void> rerun_command(Call call, RerunKind which) {
  ArgReader args(call);
  auto id = job_id_arg(args);
  auto channel = args.channel("onEvent");
  if (args.reject_if_failed()) co_return;
  reply_with(call.reply, rerun_job(call.state, id, which, std::move(channel), co_await asio::this_coro::executor),
             exporter::job_id_json);
}

}  // namespace

void cancel_export_command(Call& call) {
  ArgReader args(call);
  auto id = job_id_arg(args);
  if (args.reject_if_failed()) return;
  reply_with(call.reply, cancel_job(*call.state, id));
}

void discard_job_command(Call& call) {
  ArgReader args(call);
  auto id = job_id_arg(args);
  if (args.reject_if_failed()) return;
  reply_with(call.reply, discard_job(*call.state, id));
}

void resolve_conflict_command(Call& call) {
  ArgReader args(call);
  auto id = job_id_arg(args);
  auto decision = args.record<ConflictDecision>("decision", read_conflict_decision);
  auto all = args.boolean("applyToAll");
  if (args.reject_if_failed()) return;
  reply_with(call.reply, resolve_conflict(*call.state, id, decision, all));
}

void get_export_results_command(Call& call) {
  ArgReader args(call);
  auto id = job_id_arg(args);
  if (args.reject_if_failed()) return;
  reply_with(call.reply, export_results(*call.state, id), exporter::file_results_json);
}

void attach_export_command(Call& call) {
  ArgReader args(call);
  auto channel = args.channel("onEvent");
  if (args.reject_if_failed()) return;
  const auto attached = attach_export(*call.state, std::move(channel));
  call.reply.ok(attached ? json::value(exporter::attachment_json(*attached)) : json::value(nullptr));
}

asio::awaitable<void> retry_job_command(Call call) {
  co_await rerun_command(std::move(call), RerunKind::Retry);
}

asio::awaitable<void> resume_job_command(Call call) {
  co_await rerun_command(std::move(call), RerunKind::Resume);
}

}  // namespace kova::app
