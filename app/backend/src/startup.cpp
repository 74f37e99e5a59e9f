#include "startup.hpp"

#include <cstdlib>

namespace kova::app {

void start_headless() {}

void attach_log_file() {}

std::filesystem::path application_log_dir() {
  const char* state = std::getenv("XDG_STATE_HOME");
  std::filesystem::path base;
  if (state && *state) {
    base = state;
  } else {
    const char* home = std::getenv("HOME");
    base = std::filesystem::path(home ? home : "") / ".local" / "state";
  }
  return base / "com.tebrin.kovaexport" / "logs";
}

}  // namespace kova::app
