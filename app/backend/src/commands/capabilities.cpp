// What this platform offers the front end: constants, and one self-test.

#include <boost/asio/awaitable.hpp>
#include <boost/json.hpp>

#include "app_error.hpp"
#include "args.hpp"
#include "commands/registry.hpp"
#include "kova_ccapi/heic_builder.hpp"
#include "imaging/heic_display.hpp"
#include "router.hpp"

namespace kova::app {

namespace json = boost::json;

void discovery_capabilities_command(Call& call) {
  call.reply.ok(json::object{{"auto", true}});
}

void donate_capabilities_command(Call& call) {
  json::object o;
  o.emplace("share", false);
  o.emplace("save", "downloads");
  call.reply.ok(std::move(o));
}

void preview_codec_status_command(Call& call) {
  // The self-test: the built-in sample wrapped into a HEIC must also come
  // out of the display step, since the web view here shows HEIC only
  // through it.
  const auto sample = kova::ccapi::builtin_heic_sample();
  const auto heic = kova::ccapi::build_heic(sample.parts, sample.picture);
  const bool can_decode = heic && heic_to_jpeg(*heic).has_value();
  json::object o;
  o.emplace("platform", "linux");
  o.emplace("canDecodeHeif", can_decode);
  o.emplace("heifInstalled", nullptr);
  o.emplace("hevcInstalled", nullptr);
  call.reply.ok(std::move(o));
}

void open_codec_page_command(Call& call) {
  ArgReader args(call);
  args.record<CodecComponent>("component", read_codec_component);
  args.record<CodecChannel>("channel", read_codec_channel);
  if (args.reject_if_failed()) return;
  call.reply.error(app_error(AppErrorKind::BadRequest, "本平台不需要安装照片预览组件"));
}

boost::asio::awaitable<void> pick_export_directory_command(Call call) {
  json::object o;
  o.emplace("available", false);
  o.emplace("picked", nullptr);
  call.reply.ok(std::move(o));
  co_return;
}

}  // namespace kova::app
