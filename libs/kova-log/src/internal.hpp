#pragma once
// Helpers shared by the logging sources; not part of the interface.

#include <cstddef>
#include <string>
#include <string_view>

#include "kova_base/utf8.hpp"

namespace kova::log::detail {

using utf8::append_utf8;
using utf8::kReplacement;
using utf8::next_scalar;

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
