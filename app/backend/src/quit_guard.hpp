#pragma once
// Holding back quitting while export work is unfinished.

#include <cstdint>

namespace kova::app {

struct AppState;
class AppHandle;

// The window shell's restart code: an exit request carrying it is never prevented.
inline constexpr int kRestartExitCode = 2147483647;

std::uint64_t running_job_count(AppState& state);
std::uint64_t unfinished_file_count(AppState& state);
void cancel_all_jobs(AppState& state);
void emit_quit_requested(AppHandle& app, std::uint64_t running_jobs, std::uint64_t unfinished_files);

// The exit request of the event loop; true when the exit is to be prevented.
bool on_app_event_exit(AppState& state, AppHandle& app, int exit_code);
// The window's close request; true when the close is to be prevented.
bool on_close_requested(AppState& state, AppHandle& app);
// The menu item `kova-quit`.
void on_quit_menu(AppState& state, AppHandle& app);
// The confirmed quit: the body of `quit_app`.
void confirm_quit(AppState& state, AppHandle& app);

}  // namespace kova::app
