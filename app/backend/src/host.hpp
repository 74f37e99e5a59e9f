#pragma once
// Everything a window shell (or a headless stand-in) hosts: the runtime, the
// shared state and the router with every command registered.

#include <functional>
#include <memory>
#include <string>

#include <boost/json/object.hpp>

#include "router.hpp"
#include "runtime.hpp"
#include "state.hpp"

namespace kova::app {

class Host {
 public:
  // `extra` registers further commands (test programs use it).
  explicit Host(std::shared_ptr<AppHandle> app, unsigned workers = 0, std::function<void(Router&)> extra = nullptr);
  ~Host();

  // Routes one call. A name the router does not know is rejected with
  // "Command {} not found" and nothing else happens.
  void invoke(std::string name, boost::json::object args, ReplyHandle reply,
              std::shared_ptr<ChannelFactory> channels = nullptr);

  const std::shared_ptr<AppState>& state() const { return state_; }
  Runtime& runtime() { return *runtime_; }
  const Router& router() const { return *router_; }

 private:
  std::shared_ptr<AppHandle> app_;
  std::unique_ptr<Runtime> runtime_;
  std::shared_ptr<AppState> state_;
  std::unique_ptr<Router> router_;
};

}  // namespace kova::app
