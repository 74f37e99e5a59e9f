#pragma once
// Helpers shared by the logging sources; not part of the interface.

#include <cstddef>
#include <string>
#include <string_view>

namespace kova::log::detail {

inline constexpr char32_t kReplacement = 0xFFFD;

// Decodes the scalar at `i` and advances `i`. An invalid sequence gives
// U+FFFD and consumes its longest prefix that could start a valid one
// (at least one byte), so each broken sequence becomes one U+FFFD.
char32_t next_scalar(std::string_view s, std::size_t& i) noexcept;
void append_utf8(std::string& out, char32_t c);
bool is_valid_utf8(std::string_view s) noexcept;

// Writes all bytes to `fd`, repeating after EINTR; stops at any other error.
// Async-signal-safe.
void write_all(int fd, const char* data, std::size_t size) noexcept;

// Writes to standard error under the process-wide standard-error lock.
void write_stderr(int fd, std::string_view bytes) noexcept;

// The descriptor of the pipeline sink's log file, or -1; signal-safe.
int pipeline_log_fd() noexcept;

// The system's text for an errno value.
std::string system_text(int err);

}  // namespace kova::log::detail
