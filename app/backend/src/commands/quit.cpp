// quit_app: the user confirmed quitting in the front end.

#include "commands/registry.hpp"
#include "quit_guard.hpp"
#include "router.hpp"

namespace kova::app {

void quit_app_command(Call& call) {
  // The reply goes out first; the exit request is carried out by the event loop.
  call.reply.ok_null();
  confirm_quit(*call.state, *call.app);
}

}  // namespace kova::app
