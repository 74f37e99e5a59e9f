/*
 * Creates the shared state and reports changes of the busy flag to the hook.
 */
#include "state.hpp"

namespace kova::app {

std::shared_ptr<AppState> make_app_state() { return std::make_shared<AppState>(); }

void update_busy(AppState& state, bool busy) {
  // The atomic exchange means that of two threads setting the same new value, just one sees a
  // change and calls the hook.
  const bool old = state.exports_busy.exchange(busy);
  if (old == busy) return;
  // An installed but empty std::function would throw when called, hence the second check.
  if (const auto* hook = state.busy_hook.get(); hook && *hook) (*hook)(busy);
}

}  // namespace kova::app
