// What this platform offers the front end: constants, and one self-test.

#include <boost/asio/awaitable.hpp>
#include <boost/json.hpp>

#include "app_error.hpp"
#include "args.hpp"
#include "commands/registry.hpp"
#include "kova_ccapi/heic_builder.hpp"
#include "platform/heic_display.hpp"
#include "router.hpp"

namespace kova::app {

namespace json = boost::json;

void register_capability_commands(Router& router) {
  router.add_sync("discovery_capabilities", [](Call& call) { call.reply.ok(json::object{{"auto", true}}); });

  router.add_sync("donate_capabilities", [](Call& call) {
    json::object o;
    o.emplace("share", false);
    o.emplace("save", "downloads");
    call.reply.ok(std::move(o));
  });

  router.add_sync("preview_codec_status", [](Call& call) {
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
  });

  router.add_sync("open_codec_page", [](Call& call) {
    ArgReader args(call);
    args.record<CodecComponent>("component", read_codec_component);
    args.record<CodecChannel>("channel", read_codec_channel);
    if (args.reject_if_failed()) return;
    call.reply.error(app_error(AppErrorKind::BadRequest, "本平台不需要安装照片预览组件"));
  });

  router.add_async("pick_export_directory", [](Call call) -> boost::asio::awaitable<void> {
    json::object o;
    o.emplace("available", false);
    o.emplace("picked", nullptr);
    call.reply.ok(std::move(o));
    co_return;
  });
}

}  // namespace kova::app
