// start_export: the user's selection becomes an export job whose first round
// is started at once.

#include <memory>
#include <utility>

#include <boost/asio/this_coro.hpp>

#include "args.hpp"
#include "commands/export_rounds.hpp"
#include "commands/registry.hpp"
#include "commands/reply_with.hpp"
#include "kova_log/logging.hpp"
#include "kova_export/json.hpp"
#include "kova_export/precheck.hpp"
#include "router.hpp"
#include "runtime.hpp"
#include "state.hpp"

namespace kova::app {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kNothingSelectedText = "没有选中任何文件";

asio::awaitable<Result<std::string, AppError>> start_export(ExportRequestArgs request, ChannelPtr channel,
                                                            std::shared_ptr<AppState> state) {
  // The camera's address and its udn are read together, before the checks
  // below wait: a page that takes the job up later (after a reload) learns
  // which camera its files are on, and resumes it only there.
  auto camera = connected_camera(*state);
  if (!camera) co_return fail(std::move(camera).error());
  if (request.paths.empty()) co_return fail(app_error(AppErrorKind::NothingSelected, std::string(kNothingSelectedText)));
  // The one client of the start: the space check asks it, the round uses it.
  auto source = camera_source_for(camera->access_url);
  if (!source) co_return fail(std::move(source).error());

  const auto executor = co_await asio::this_coro::executor;
  const auto blocking = hosted_blocking_executor().value_or(executor);
  if (const auto* folder = std::get_if<PathTarget>(&request.target)) {
    // Made on the blocking pool, and never waited for without a bound.
    auto made = co_await exporter::create_target_folder_within(blocking, folder->path, exporter::kPrecheckBound);
    if (!made) {
      KOVA_WARN(log::kCommands, "目标目录不可用", {"error", log::Display{made.error()}});
      co_return fail(app_error(AppErrorKind::TargetUnwritable, std::string(exporter::kTargetUnwritableText)));
    }
    auto shortfall = co_await exporter::space_precheck(**source, blocking, folder->path, request.paths);
    if (shortfall) co_return fail(app_error(AppErrorKind::InsufficientSpace, shortfall->message()));
  }

  auto id = exporter::make_job_id();
  auto target = to_export_target(request.target);
  auto record = exporter::make_job_record(id, target, request.paths);
  record->with([&](exporter::JobRecord& r) { r.camera_udn = camera->udn; });
  state->registry().file_job_record(record);  // only the newest job keeps its record

  RoundRequest round;
  round.job_id = std::move(id);
  round.target = std::move(target);
  round.paths = std::move(request.paths);
  round.job = std::move(record);
  round.channel = std::move(channel);
  round.app = state;
  if (request.on_conflict) round.policy = *request.on_conflict;
  round.executor = executor;
  round.source = std::move(*source);
  co_return start_round(std::move(round));
}

}  // namespace

asio::awaitable<void> start_export_command(Call call) {
  ArgReader args(call);
  auto request = args.record<ExportRequestArgs>("request", read_export_request);
  auto channel = args.channel("onEvent");
  if (args.reject_if_failed()) co_return;
  reply_with(call.reply, co_await start_export(std::move(request), std::move(channel), call.state),
             exporter::job_id_json);
}

}  // namespace kova::app
