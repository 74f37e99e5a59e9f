#pragma once

namespace kova::app {

class Router;

// Registers every command whose body exists.
void register_commands(Router& router);

// One registration function per command family.
void register_capability_commands(Router& router);
void register_quit_commands(Router& router);
void register_file_commands(Router& router);
// The diagnostic report.
void register_diagnostic_commands(Router& router);
// Export jobs and camera-side deletion.
void register_export_commands(Router& router);
// discover, connect, status, events, listing, content information, images.
void register_browsing_commands(Router& router);

}  // namespace kova::app
