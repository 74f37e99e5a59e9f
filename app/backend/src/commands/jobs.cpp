// What the front end does to an export job once it exists: cancel its round,
// answer a same-name question, read the latest round's results, run the
// failed files again, drop the job, or (a page that came back) take the job
// up again where it stands.

#include <utility>

#include <boost/asio/this_coro.hpp>
#include <boost/json/object.hpp>

#include "args.hpp"
#include "commands/export_rounds.hpp"
#include "commands/registry.hpp"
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

Result<json::array, AppError> export_results(AppState& state, const std::string& id) {
  auto handle = state.registry().find_job(id);
  if (!handle) return fail(unknown_or_ended());
  return exporter::file_results_json(exporter::job_results_snapshot(handle->results));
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

json::object target_json(const exporter::ExportTarget& t) {
  if (t.kind == exporter::ExportTarget::Kind::Path) return {{"kind", "path"}, {"path", t.path}};
  return {{"kind", "tree"}, {"uri", t.uri}, {"name", t.name}};
}

// The page's document can be replaced while a job runs (a reload, a crashed
// web process), and the new page starts knowing nothing. It asks here: the
// newest job (the only one whose record is kept) as it stands, and, while its
// round runs, the round's further messages on the new page's channel, so a
// same-name question the round waits on is shown again and can be answered.
// Null when there is no job the page could show.
json::value attach_export(AppState& state, ChannelPtr channel) {
  auto registry = state.registry();
  auto records = registry.job_records();
  if (records.empty()) return nullptr;
  // At most one record is kept; should there be more, a running one wins.
  auto chosen = records.begin();
  for (auto it = records.begin(); it != records.end(); ++it)
    if (registry.round_running(it->first)) chosen = it;
  const std::string id = chosen->first;
  const auto record = chosen->second;

  exporter::JobSnapshot snapshot;
  std::optional<exporter::RunState> last;
  exporter::ExportTarget target;
  std::string camera;
  auto look = [&] {
    record->with([&](exporter::JobRecord& r) {
      snapshot = exporter::job_snapshot(r);
      last = r.last_state;
      target = r.target;
      camera = r.camera_udn;
    });
  };
  bool running = false;
  std::optional<exporter::PendingQuestion> question;
  auto handle = registry.find_job(id);
  if (handle && handle->events && registry.round_running(id)) {
    auto taken = handle->events->take_over(event_channel(std::move(channel)), look);
    running = !taken.ended;
    // Asked and still waited on: a question already answered or ended by a
    // cancel leaves nothing to answer.
    const bool waiting = handle->pending_conflict->with(
        [](std::optional<exporter::ConflictSender>& s) { return s && s->waiting(); });
    if (running && waiting) question = std::move(taken.question);
  } else {
    look();
  }
  // A job filed whose first round never ran has nothing to show.
  if (!last) return nullptr;

  json::object o;
  o.emplace("jobId", id);
  o.emplace("running", running);
  o.emplace("state", running ? json::value(nullptr) : json::value(exporter::state_name(*last)));
  o.emplace("job", exporter::snapshot_json(snapshot));
  if (question) {
    o.emplace("conflict", json::object{{"cameraFileName", question->camera_file_name},
                                       {"targetPath", question->target_path}});
  } else {
    o.emplace("conflict", nullptr);
  }
  o.emplace("target", target_json(target));
  o.emplace("cameraUdn", camera.empty() ? json::value(nullptr) : json::value(camera));
  return o;
}

void reply_void(Call& call, Result<void, AppError> outcome) {
  if (!outcome) call.reply.error(std::move(outcome).error());
  else call.reply.ok_null();
}

asio::awaitable<void> rerun_command(Call call, RerunKind which) {
  ArgReader args(call);
  auto id = args.text("jobId");
  auto channel = args.channel("onEvent");
  if (args.reject_if_failed()) co_return;
  auto started = rerun_job(call.state, id, which, std::move(channel), co_await asio::this_coro::executor);
  if (!started) call.reply.error(std::move(started).error());
  else call.reply.ok(json::object{{"jobId", *started}});
}

}  // namespace

void cancel_export_command(Call& call) {
  ArgReader args(call);
  auto id = args.text("jobId");
  if (args.reject_if_failed()) return;
  reply_void(call, cancel_job(*call.state, id));
}

void discard_job_command(Call& call) {
  ArgReader args(call);
  auto id = args.text("jobId");
  if (args.reject_if_failed()) return;
  reply_void(call, discard_job(*call.state, id));
}

void resolve_conflict_command(Call& call) {
  ArgReader args(call);
  auto id = args.text("jobId");
  auto decision = args.record<ConflictDecision>("decision", read_conflict_decision);
  auto all = args.boolean("applyToAll");
  if (args.reject_if_failed()) return;
  reply_void(call, resolve_conflict(*call.state, id, decision, all));
}

void get_export_results_command(Call& call) {
  ArgReader args(call);
  auto id = args.text("jobId");
  if (args.reject_if_failed()) return;
  auto results = export_results(*call.state, id);
  if (!results) call.reply.error(std::move(results).error());
  else call.reply.ok(std::move(*results));
}

void attach_export_command(Call& call) {
  ArgReader args(call);
  auto channel = args.channel("onEvent");
  if (args.reject_if_failed()) return;
  call.reply.ok(attach_export(*call.state, std::move(channel)));
}

asio::awaitable<void> retry_job_command(Call call) {
  co_await rerun_command(std::move(call), RerunKind::Retry);
}

asio::awaitable<void> resume_job_command(Call call) {
  co_await rerun_command(std::move(call), RerunKind::Resume);
}

}  // namespace kova::app
