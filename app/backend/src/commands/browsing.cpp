/*
 * Registers the browsing commands with the router by calling the registration function of each
 * command group in turn.
 */
#include "commands/browsing.hpp"

#include "commands/registry.hpp"

namespace kova::app {

void register_browsing_commands(Router& router) {
  register_connect_commands(router);
  register_status_commands(router);
  register_event_commands(router);
  register_listing_commands(router);
  register_content_info_commands(router);
  register_image_commands(router);
}

}  // namespace kova::app
