// Commands that save a file for the user: the exported log and the tip-code image.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json.hpp>

#include "app_error.hpp"
#include "args.hpp"
#include "assets.hpp"
#include "commands/registry.hpp"
#include "commands/reply_with.hpp"
#include "kova_log/log_export.hpp"
#include "router.hpp"

namespace kova::app {

namespace json = boost::json;

namespace {

// The exported log, written where the user said, else into the save folder.
kova::Result<std::string, AppError> save_log_file(const AppHandle& app, const std::optional<std::string>& path) {
  // An empty log directory ends the command as LogFailed before any export is tried. An absent
  // `path` is passed on as it is, so save_log_export makes the choice of destination.
  const auto dir = app.log_dir();
  if (dir.empty()) return kova::fail(app_error(AppErrorKind::LogFailed, "找不到应用的日志目录"));
  auto written = kova::log::save_log_export(dir, path);
  if (!written) return kova::fail(app_error(AppErrorKind::LogFailed, std::move(written).error()));
  return std::move(written).value();
}

// The tip-code image of the theme, written into the save folder.
kova::Result<std::string, AppError> save_donate_code(DonateTheme theme) {
  const auto folder = kova::log::save_folder();
  if (!folder) return kova::fail(app_error(AppErrorKind::SaveImageFailed, std::string(kova::log::kNoSaveFolder)));
  // Dark is the one theme tested for; whatever else `theme` holds gets the light image.
  const auto image = find_asset(theme == DonateTheme::Dark ? "/donate-dark.jpg" : "/donate-light.jpg");
  if (!image) return kova::fail(app_error(AppErrorKind::SaveImageFailed, "程序里缺少赞赏码图片"));
  const std::string name = std::string("kova-export-赞赏码-") + std::string(label_of(theme)) + "-" +
                           kova::log::file_name_timestamp(kova::log::utc_timestamp()) + ".jpg";
  // The view points into `image->bytes` without copying them, so `image` has to stay alive until
  // write_export_file has returned.
  const std::string_view bytes(reinterpret_cast<const char*>(image->bytes.data()), image->bytes.size());
  auto written = kova::log::write_export_file(*folder / name, bytes);
  if (!written) return kova::fail(app_error(AppErrorKind::SaveImageFailed, std::move(written).error()));
  return std::move(written).value();
}

}  // namespace

// Arguments are read first and checked once; after a rejection nothing more is sent from here. The
// save itself runs to its end without suspending, and its result is the reply.
boost::asio::awaitable<void> save_log_file_command(Call call) {
  ArgReader args(call);
  auto path = args.opt_text("path");
  if (args.reject_if_failed()) co_return;
  reply_with(call.reply, save_log_file(*call.app, path), kova::log::saved_path_json);
}

boost::asio::awaitable<void> save_donate_code_command(Call call) {
  ArgReader args(call);
  const auto theme = args.record<DonateTheme>("theme", read_donate_theme);
  if (args.reject_if_failed()) co_return;
  // Nothing in this command lets the user back out, so a successful reply carries `cancelled` as
  // false beside the written path.
  reply_with(call.reply, save_donate_code(theme), [](const std::string& path) {
    json::object reply;
    reply.emplace("cancelled", false);
    reply.emplace("path", path);
    return reply;
  });
}

// The theme is read only to validate it, and its value is dropped. A malformed call is therefore
// rejected for its arguments, while a well-formed one ends in ShareFailed.
boost::asio::awaitable<void> share_donate_code_command(Call call) {
  ArgReader args(call);
  args.record<DonateTheme>("theme", read_donate_theme);
  if (args.reject_if_failed()) co_return;
  call.reply.error(app_error(AppErrorKind::ShareFailed, "这个平台上没有分享通道"));
  co_return;
}

}  // namespace kova::app
