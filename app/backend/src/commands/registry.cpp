/*
 * Fills the router passed in by handing it to one registration function per command group, one
 * after another.
 */
#include "commands/registry.hpp"

#include "router.hpp"

namespace kova::app {

void register_commands(Router& router) {
  register_capability_commands(router);
  register_quit_commands(router);
  register_file_commands(router);
  register_diagnostic_commands(router);
  register_export_commands(router);
  register_browsing_commands(router);
}

}  // namespace kova::app
