/*
 * Starts export rounds and supplies the pieces that other commands share for reaching the
 * connected camera. start_round runs its refusals first, installs a handle in the state's
 * registry, fills a RoundContext and spawns the round without waiting for it. The round's end
 * callback later files the job as finished and refreshes the busy flag. The registry is the state
 * shared between starts, deletions and running rounds, and it decides whether a round may begin.
 */
#include "commands/export_rounds.hpp"

#include <utility>

#include <boost/asio/co_spawn.hpp>

#include "kova_ccapi/http.hpp"
#include "kova_ccapi/info.hpp"
#include "kova_log/logging.hpp"
#include "kova_export/ccapi_source.hpp"
#include "kova_export/delete.hpp"
#include "kova_export/round.hpp"
#include "kova_export/round_events.hpp"
#include "commands/registry.hpp"
#include "runtime.hpp"
#include "state.hpp"

namespace kova::app {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kNoTreeBridgeText = "这个平台上没有 SAF 落点（Android 才有）";
constexpr std::string_view kDeleteRunningText = "正在删除相机上的文件：等它跑完再导出";
constexpr std::string_view kRoundRunningText = "这个任务的一轮导出还没结束：等它跑完再重试";

// Given to the camera source as its way to look up a file's size. A successful answer may still
// lack a size, so callers must tell an empty optional from an error.
asio::awaitable<ccapi::CameraResult<std::optional<std::uint64_t>>> content_size(const ccapi::CameraClient& client,
                                                                                std::string path) {
  auto info = co_await ccapi::fetch_content_info(client, std::move(path));
  if (!info) co_return fail(std::move(info).error());
  co_return info->filesize;
}

}  // namespace

exporter::ExportTarget to_export_target(const ExportTargetArg& target) {
  exporter::ExportTarget t;
  if (const auto* p = std::get_if<PathTarget>(&target)) {
    t.kind = exporter::ExportTarget::Kind::Path;
    t.path = p->path;
  } else {
    // Anything but a path is taken to be a tree; with a further alternative in the variant,
    // std::get would throw here.
    const auto& tree = std::get<TreeTarget>(target);
    t.kind = exporter::ExportTarget::Kind::Tree;
    t.uri = tree.uri;
    t.name = tree.name;
  }
  return t;
}

AppError round_running_error() { return app_error(AppErrorKind::ExportRunning, std::string(kRoundRunningText)); }

// Without a hook, an empty std::function is passed on, so the registry can be called the same way
// in both cases.
void update_exports_busy(AppState& state) {
  const auto* hook = state.busy_hook.get();
  state.registry().update_exports_busy(state.exports_busy, hook ? *hook : std::function<void(bool)>{});
}

Result<ConnectedCamera, AppError> connected_camera(AppState& state) {
  // The address and udn are copied out in one visit to the session, so they belong to the same
  // camera even if another is connected right afterwards.
  auto camera = state.session.with([](CameraSession& s) -> std::optional<ConnectedCamera> {
    if (!s.camera) return std::nullopt;
    return ConnectedCamera{s.camera->access_url, s.camera->udn};
  });
  if (!camera) return fail(app_error(AppErrorKind::NotConnected, std::string(kNotConnectedText)));
  return std::move(*camera);
}

// Builds the client without taking anything from the session, which lets a caller read the camera
// once and keep using that address.
Result<std::shared_ptr<exporter::CameraSource>, AppError> camera_source_for(const std::string& access_url) {
  auto client = ccapi::build_camera_client(access_url, ccapi::ClientTimeouts::standard());
  if (!client) return fail(app_error(AppErrorKind::ConnectionFailed, client.error().display()));
  return std::shared_ptr<exporter::CameraSource>(
      std::make_shared<exporter::CcapiCameraSource>(std::move(*client), content_size));
}

Result<std::shared_ptr<exporter::CameraSource>, AppError> connected_source(AppState& state) {
  auto camera = connected_camera(state);
  if (!camera) return fail(std::move(camera).error());
  return camera_source_for(camera->access_url);
}

exporter::EventChannel event_channel(ChannelPtr channel) {
  // A missing channel becomes an empty function; wrapping it would put off a null dereference
  // until the first message.
  if (!channel) return {};
  return [channel = std::move(channel)](boost::json::value message) { channel->send(std::move(message)); };
}

// Every return with an error lies before the point where the handle is installed. A new check that
// can refuse belongs there too, because after the installation only the round's end callback does
// the cleanup.
Result<std::string, AppError> start_round(RoundRequest request) {
  AppState& state = *request.app;

  // The destination: a folder; a tree target needs a bridge this platform
  // never installs.
  if (request.target.kind == exporter::ExportTarget::Kind::Tree)
    return fail(app_error(AppErrorKind::TargetNotReady, std::string(kNoTreeBridgeText)));
  exporter::ExportDestination destination = exporter::Folder{request.target.path};

  // An early answer that saves building a client. The installation below can refuse for a deletion
  // as well, so it has the final say.
  if (state.registry().delete_running())
    return fail(app_error(AppErrorKind::DeleteRunning, std::string(kDeleteRunningText)));

  // The camera: the start's own, else a new client for the connected one.
  auto source = request.source ? Result<std::shared_ptr<exporter::CameraSource>, AppError>(std::move(request.source))
                               : connected_source(state);
  if (!source) return fail(std::move(source).error());

  // A refusal is either a running deletion or, for any other reason, reported as a round still
  // running for this job.
  auto handle = state.registry().install_round_handle(request.job_id);
  if (!handle)
    return fail(handle.error() == exporter::StartRefusal::DeleteRunning
                    ? app_error(AppErrorKind::DeleteRunning, std::string(kDeleteRunningText))
                    : round_running_error());
  // Refreshed only once the handle is installed; the end callback makes the matching second call.
  update_exports_busy(state);

  // Logged while request.paths still holds the files, since it is moved into the context below.
  KOVA_INFO(log::kCommands, "开始一轮导出", {"job", log::Display{request.job_id}}, {"files", request.paths.size()});

  exporter::RoundContext ctx;
  ctx.job_id = request.job_id;
  ctx.job = std::move(request.job);
  // The round's messages go through the handle's message path, which a page
  // that comes back can take over.
  auto events = handle->events;
  // Bound before the round is spawned, so its first message already has a channel to leave by.
  events->bind(event_channel(std::move(request.channel)));
  ctx.channel = exporter::ExportChannel([events](exporter::ExportEvent message) { events->send(std::move(message)); });
  ctx.source = std::move(*source);
  ctx.destination = std::move(destination);
  ctx.paths = std::move(request.paths);
  ctx.policy = request.policy;
  ctx.handle = *handle;
  ctx.blocking = hosted_blocking_executor();
  // The callback owns a reference to the application state, which therefore outlives the round.
  // The job is filed as finished before the busy flag is refreshed, and the message path is closed
  // last.
  ctx.on_end = [app = request.app, id = request.job_id, own = handle->cancel, events] {
    app->registry().remember_finished_job(id, own);
    update_exports_busy(*app);
    events->end();
  };
  // An exception escaping the round is a broken invariant: reported through
  // the panic path, as one escaping a command's task is.
  asio::co_spawn(request.executor, exporter::run_round(std::move(ctx)), [](std::exception_ptr e) {
    if (e) kova::log::panic(kova::log::exception_text(e));
  });
  // The context and the callback hold their own copies of the id, so it can be moved out here
  // while the round is still running.
  return std::move(request.job_id);
}

}  // namespace kova::app
