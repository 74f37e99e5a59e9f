#pragma once
// Start-up steps shared by the program and its headless stand-ins.

#include <filesystem>

namespace kova::app {

// Installs the log pipeline (standard error; the log file is attached by
// attach_log_file) and the panic hook. Safe to call more than once.
void start_headless();

// Opens kova.log in the application log folder and attaches it to the sink.
void attach_log_file();

// ${XDG_STATE_HOME:-$HOME/.local/state}/com.tebrin.kovaexport/logs
std::filesystem::path application_log_dir();

}  // namespace kova::app
