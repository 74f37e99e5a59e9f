#include "host.hpp"

#include "commands/registry.hpp"
#include "kova_log/logging.hpp"

namespace kova::app {

Host::Host(std::shared_ptr<AppHandle> app, unsigned workers, std::function<void(Router&)> extra)
    : app_(std::move(app)),
      runtime_(std::make_unique<Runtime>(workers)),
      state_(make_app_state()),
      router_(std::make_unique<Router>(runtime_->executor())) {
  set_hosted_blocking_executor(runtime_->blocking_executor());
  register_commands(*router_);
  if (extra) extra(*router_);
}

Host::~Host() {
  // Tasks still running hold their own references to the state; the runtime
  // is stopped before the router they were started from goes away. The
  // cached camera client goes first: its connections belong to the runtime.
  release_camera_clients(*state_);
  set_hosted_blocking_executor(std::nullopt);
  runtime_.reset();
  KOVA_INFO(kova::log::kApp, "后端已停止，工作线程都已结束");
}

void Host::invoke(std::string name, boost::json::object args, ReplyHandle reply,
                  std::shared_ptr<ChannelFactory> channels) {
  // A name the router does not know is rejected and nothing is logged: the
  // page may send any text, of any length, as a name.
  if (!router_->has(name)) {
    reply.reject(not_found_text(name));
    return;
  }
  if (const auto* path = args.if_contains("path"); path && path->is_string()) {
    // The path is written redacted: a fingerprint that stays the same for one file.
    KOVA_DEBUG(kova::log::kCommands, "收到前端调用", {"command", name}, {"path", std::string(path->get_string())});
  } else {
    KOVA_DEBUG(kova::log::kCommands, "收到前端调用", {"command", name});
  }
  Call call{std::move(name), std::move(args), reply, state_, app_, std::move(channels)};
  router_->dispatch(std::move(call));
}

}  // namespace kova::app
