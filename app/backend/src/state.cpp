/*
 * Builds a separate AppState on each call, owned jointly through the returned pointer.
 */
#include "state.hpp"

namespace kova::app {

std::shared_ptr<AppState> make_app_state() { return std::make_shared<AppState>(); }

}  // namespace kova::app
