// delete_contents and cancel_delete: one deletion at a time, never beside a
// running export.

#include <optional>
#include <utility>

#include "commands/export_rounds.hpp"
#include "commands/registry.hpp"
#include "commands/reply_with.hpp"
#include "kova_export/delete.hpp"
#include "router.hpp"
#include "state.hpp"

namespace kova::app {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kNothingTickedText = "没有勾选任何文件";
constexpr std::string_view kExportRunningText = "正在导出：相机会拒绝与下载并发的删除，等它跑完再删";
constexpr std::string_view kDeleteRunningText = "已经在删了：同一时刻只允许一个删除";

// Takes the state by reference, so the caller has to keep it alive across the wait; the command
// does so through the Call it holds by value. The checks run from an empty list to a refused claim
// to a missing connection, and the first that applies is the error returned.
asio::awaitable<Result<void, AppError>> delete_contents(AppState& state, std::vector<std::string> paths,
                                                        ChannelPtr channel) {
  if (paths.empty()) co_return fail(app_error(AppErrorKind::NothingSelected, std::string(kNothingTickedText)));
  // The claim stays a local of this coroutine for the whole run, because its lifetime is what
  // keeps the slot taken. The early return for a missing source gives it up as well.
  auto claim = state.registry().claim_delete();
  if (!claim)
    co_return fail(claim.error() == exporter::StartRefusal::ExportRunning
                       ? app_error(AppErrorKind::ExportRunning, std::string(kExportRunningText))
                       : app_error(AppErrorKind::DeleteRunning, std::string(kDeleteRunningText)));
  auto source = connected_source(state);
  if (!source) co_return fail(std::move(source).error());
  exporter::ChannelDeleteReporter reporter(event_channel(std::move(channel)));
  (void)co_await exporter::run_delete(**source, std::move(paths), claim->token(), reporter);
  // The result of the run is discarded, so success here means that the run came to its end, not
  // that each file was deleted.
  co_return Result<void, AppError>{};
}

}  // namespace

asio::awaitable<void> delete_contents_command(Call call) {
  ArgReader args(call);
  auto paths = args.texts("paths");
  auto channel = args.channel("onEvent");
  if (args.reject_if_failed()) co_return;
  // The slot is empty again before the reply goes out.
  reply_with(call.reply, co_await delete_contents(*call.state, std::move(paths), std::move(channel)));
}

// Answers at once with what the registry returns and does not wait for the deletion to end;
// delete_contents_command still sends its own reply.
void cancel_delete_command(Call& call) {
  call.reply.ok(call.state->registry().cancel_running_delete());
}

}  // namespace kova::app
