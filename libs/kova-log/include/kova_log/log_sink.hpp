#pragma once
// The destination of every log line: standard error, plus the size-rotated
// log file `kova.log` (and the one older `kova.log.1`) once the setup hook
// has attached it. Also the ring of the last log events for panic reports.

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kova_base/result.hpp"

namespace kova::log {

inline constexpr std::string_view kAppVersion = "0.1.0";
// The program's name where the system asks for one: the application, the
// folders of its data, cache, state and log, its single-instance lock.
inline constexpr std::string_view kAppIdentifier = "com.tebrin.kovaexport";
inline constexpr std::string_view kLogFileName = "kova.log";
inline constexpr std::uint64_t kLogFileLimit = 2 * 1024 * 1024;

// The open log file, written at its end. Move-only; closes its descriptor.
class LogFile {
 public:
  // Opens `path` for appending (created with 0666 less the umask when
  // missing); `written` starts at the file's size. The error is the
  // system's text.
  static kova::Result<LogFile, std::string> open(std::filesystem::path path,
                                                  std::uint64_t limit = kLogFileLimit);

  LogFile(LogFile&& other) noexcept;
  LogFile& operator=(LogFile&& other) noexcept;
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;
  ~LogFile();

  const std::filesystem::path& path() const noexcept { return path_; }
  std::uint64_t written() const noexcept { return written_; }
  std::uint64_t limit() const noexcept { return limit_; }
  int descriptor() const noexcept { return fd_; }

 private:
  friend class LogSink;
  LogFile(std::filesystem::path path, std::uint64_t written, std::uint64_t limit, int fd)
      : path_(std::move(path)), written_(written), limit_(limit), fd_(fd) {}

  std::filesystem::path path_;
  std::uint64_t written_ = 0;
  std::uint64_t limit_ = kLogFileLimit;
  int fd_ = -1;
};

class LogSink {
 public:
  // `stderr_fd` is where the standard-error copy goes (-1: nowhere).
  explicit LogSink(int stderr_fd = 2) : stderr_fd_(stderr_fd) {}
  LogSink(const LogSink&) = delete;
  LogSink& operator=(const LogSink&) = delete;

  // Writes the bytes to standard error, then to the file (rotating first
  // when they would take a non-empty file past its limit). Never fails.
  void write(std::string_view bytes) noexcept;
  // One line ending in a newline: written to standard error in one piece
  // and to the file as its text and then its newline (the rotation rule is
  // applied to each), without another line getting in between.
  void write_line(std::string_view line) noexcept;

  // Replaces the current file, if any (its descriptor is closed).
  void attach(LogFile file) noexcept;
  bool has_file() const noexcept;
  // The current file's descriptor or -1; safe to read from a signal handler.
  int file_descriptor() const noexcept { return fd_.load(std::memory_order_relaxed); }

 private:
  enum class Rotation { Done, KeptOldFile };
  void write_file_locked(std::string_view bytes, std::string& warning);
  Rotation rotate_locked(std::string& warning);
  // Fills `warning` with the system text of `err` the first time a rotation
  // fails since the last one that worked.
  void warn_once_locked(int err, std::string& warning);

  int stderr_fd_;
  mutable std::mutex mutex_;
  std::optional<LogFile> file_;
  std::atomic<int> fd_{-1};
  bool rotation_warned_ = false;
};

// The process-wide slot through which the setup hook finds the sink. Only
// the first registration holds; it returns false for later ones.
bool register_sink(std::shared_ptr<LogSink> sink);
std::shared_ptr<LogSink> registered_sink();

// ${XDG_STATE_HOME:-$HOME/.local/state}/com.tebrin.kovaexport/logs (a relative
// XDG_STATE_HOME is ignored). Fails when neither variable gives a folder.
kova::Result<std::filesystem::path, std::string> app_log_dir();

// The setup hook: creates the log directory, opens `kova.log` in it and
// attaches it to the registered sink, then logs the start line. Any failure
// is reported on standard error and as a WARN event; the run goes on
// without a file.
void setup_log_file(const kova::Result<std::filesystem::path, std::string>& log_dir);
inline void setup_log_file() { setup_log_file(app_log_dir()); }

// What the program runs on: "linux", and the kernel release.
std::string_view os_name() noexcept;
std::string os_release();

// The ring of the last eight events of level INFO or higher, as short
// unredacted texts, oldest first.
class RecentEvents {
 public:
  static constexpr std::size_t kCapacity = 8;
  void record(std::string text);
  std::vector<std::string> snapshot() const;

 private:
  mutable std::mutex mutex_;
  std::deque<std::string> texts_;
};

// The process-wide ring, created on first use.
RecentEvents& recent_events();

}  // namespace kova::log
