// Interim pipeline: writes every event of level INFO or higher to standard
// error until the full pipeline (filter, redaction, sink, ring) replaces it.
#include "kova_ccapi/logging.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace kova::log {

std::string_view level_name(Level level) noexcept {
  switch (level) {
    case Level::Trace: return "TRACE";
    case Level::Debug: return "DEBUG";
    case Level::Info: return "INFO";
    case Level::Warn: return "WARN";
    case Level::Error: return "ERROR";
  }
  return "INFO";
}

bool enabled(Level level, std::string_view) noexcept { return level >= Level::Info; }

void emit(Level level, std::string_view target, std::string_view message,
          std::initializer_list<Field>) noexcept {
  std::string line;
  line.append(level_name(level)).append(" ").append(target).append(": ").append(message).append("\n");
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace kova::log

namespace kova::log {
void panic(std::string_view text) noexcept {
  std::string line = "panic: ";
  line.append(text).append("\n");
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::_Exit(101);
}
}  // namespace kova::log
