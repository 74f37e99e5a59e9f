// The log sink: standard error plus the size-rotated log file.

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "internal.hpp"
#include "kova_log/log_sink.hpp"
#include "kova_log/logging.hpp"

namespace kova::log {
namespace detail {

// The function-local mutex is one for the whole process, whatever `fd` is, so threads writing
// through different sinks take turns here. It is separate from LogSink::mutex_, and the sink
// methods are done with it before they take their own lock.
void write_stderr(int fd, std::string_view bytes) noexcept {
  static std::mutex stderr_lock;
  std::lock_guard guard(stderr_lock);
  write_all(fd, bytes.data(), bytes.size());
}

}  // namespace detail

namespace {

// O_APPEND puts each write at the current end of the file, and O_CLOEXEC keeps the descriptor out
// of programs started with exec. Rotation adds O_TRUNC to the same flags.
constexpr int kFileFlags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC;

std::mutex g_registry_lock;
std::shared_ptr<LogSink> g_registered;

}  // namespace

// ---- LogFile ------------------------------------------------------------

kova::Result<LogFile, std::string> LogFile::open(std::filesystem::path path, std::uint64_t limit) {
  int fd;
  do fd = ::open(path.c_str(), kFileFlags, 0666);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return kova::fail(detail::system_text(errno));
  struct stat st {};
  // Bytes left by an earlier run count towards the limit, so reopening a nearly full file rotates
  // it soon. If fstat fails the count starts at 0.
  std::uint64_t size = ::fstat(fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  return LogFile(std::move(path), size, limit, fd);
}

LogFile::LogFile(LogFile&& other) noexcept
    : path_(std::move(other.path_)), written_(other.written_), limit_(other.limit_), fd_(other.fd_) {
  // -1 marks the source as owning nothing; otherwise both destructors would close the same
  // descriptor.
  other.fd_ = -1;
}

LogFile& LogFile::operator=(LogFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    path_ = std::move(other.path_);
    written_ = other.written_;
    limit_ = other.limit_;
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

LogFile::~LogFile() {
  if (fd_ >= 0) ::close(fd_);
}

// ---- LogSink ------------------------------------------------------------

void LogSink::write(std::string_view bytes) noexcept {
  detail::write_stderr(stderr_fd_, bytes);
  // The warning text is gathered under mutex_ but logged after the lock is released: a log call
  // that came back to this sink while the lock was held would deadlock on the non-recursive mutex.
  std::string warning;
  {
    std::lock_guard guard(mutex_);
    write_file_locked(bytes, warning);
  }
  if (!warning.empty())
    KOVA_WARN(kApp, "日志文件轮换失败，继续写旧文件", {"error", Display{std::move(warning)}});
}

void LogSink::write_line(std::string_view line) noexcept {
  detail::write_stderr(stderr_fd_, line);
  // The file gets the text and its newline as two writes under one hold of mutex_, so no other
  // thread's line can fall between them. A line without a trailing newline leaves `newline` empty,
  // and the second call then does nothing.
  std::string_view text = line, newline;
  if (!text.empty() && text.back() == '\n') {
    newline = text.substr(text.size() - 1);
    text.remove_suffix(1);
  }
  std::string warning;
  {
    std::lock_guard guard(mutex_);
    write_file_locked(text, warning);
    write_file_locked(newline, warning);
  }
  if (!warning.empty())
    KOVA_WARN(kApp, "日志文件轮换失败，继续写旧文件", {"error", Display{std::move(warning)}});
}

// The caller must hold mutex_. With a limit of 100 and 90 bytes written, a 20-byte text gives 110
// > 100, so the file rotates first and the text starts the new one; 10 bytes would give exactly
// 100 and stay.
void LogSink::write_file_locked(std::string_view bytes, std::string& warning) {
  if (!file_) return;
  bool keep_old = false;
  while (!bytes.empty()) {
    // `written_ > 0` stops an empty file from being rotated, so a text longer than the limit can
    // still be written. `keep_old` stops the loop from trying a failed rotation again for the same
    // bytes; the next call tries afresh.
    if (!keep_old && file_->written_ > 0 && file_->written_ + bytes.size() > file_->limit_) {
      switch (rotate_locked(warning)) {
        case Rotation::Done: break;
        case Rotation::KeptOldFile: keep_old = true; break;
      }
    }
    std::size_t chunk = std::min<std::size_t>(bytes.size(), INT_MAX);
    ssize_t n = ::write(file_->fd_, bytes.data(), chunk);
    if (n < 0 && errno == EINTR) continue;
    // Any error other than EINTR drops the remaining bytes without a report.
    if (n <= 0) return;
    file_->written_ += static_cast<std::uint64_t>(n);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void LogSink::warn_once_locked(int err, std::string& warning) {
  // One warning per run of failures: the flag is cleared by a successful rotation or by attach, so
  // a full file does not add a warning for every line.
  if (rotation_warned_) return;
  rotation_warned_ = true;
  warning = detail::system_text(err);
}

LogSink::Rotation LogSink::rotate_locked(std::string& warning) {
  const std::filesystem::path& path = file_->path_;
  std::filesystem::path older = path;
  older += ".1";
  // rename replaces an older kova.log.1 in one step. When it fails (an
  // append-only file, a folder turned read-only) the current file stays in
  // use: its lines are worth more than the size limit.
  if (::rename(path.c_str(), older.c_str()) != 0) {
    warn_once_locked(errno, warning);
    return Rotation::KeptOldFile;
  }
  int fd;
  // O_TRUNC matters when something has created the path again since the rename: the new file must
  // be empty to agree with `written_ = 0`.
  do fd = ::open(path.c_str(), kFileFlags | O_TRUNC, 0666);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // Without a new file the current one must not stay under the older name,
    // where the next rotation would replace it: put it back and keep writing.
    int err = errno;
    ::rename(older.c_str(), path.c_str());
    // `err` was saved before the rename back, which may change errno itself.
    warn_once_locked(err, warning);
    return Rotation::KeptOldFile;
  }
  ::close(file_->fd_);
  file_->fd_ = fd;
  file_->written_ = 0;
  // fd_ repeats the descriptor held in file_, so both have to change together, here and in attach.
  fd_.store(fd, std::memory_order_relaxed);
  rotation_warned_ = false;
  return Rotation::Done;
}

void LogSink::attach(LogFile file) noexcept {
  std::lock_guard guard(mutex_);
  // Read the descriptor before the move: moving from `file` sets its fd_ to -1.
  fd_.store(file.fd_, std::memory_order_relaxed);
  file_ = std::move(file);  // closes the descriptor of the one replaced
  rotation_warned_ = false;
}

bool LogSink::has_file() const noexcept {
  std::lock_guard guard(mutex_);
  return file_.has_value();
}

// ---- Registry and setup hook ---------------------------------------------

bool register_sink(std::shared_ptr<LogSink> sink) {
  // The first sink stays registered for good; a second one, or a null pointer, is refused with
  // false.
  std::lock_guard guard(g_registry_lock);
  if (g_registered || !sink) return false;
  g_registered = std::move(sink);
  return true;
}

// Returns a shared_ptr copy, so the caller's sink stays alive after the lock is released.
std::shared_ptr<LogSink> registered_sink() {
  std::lock_guard guard(g_registry_lock);
  return g_registered;
}

kova::Result<std::filesystem::path, std::string> app_log_dir() {
  std::filesystem::path state;
  const char* xdg = std::getenv("XDG_STATE_HOME");
  // An empty or relative XDG_STATE_HOME is ignored and the folder under HOME is used instead.
  if (xdg && *xdg && std::filesystem::path(xdg).is_absolute()) {
    state = xdg;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || !*home) return kova::fail(std::string("找不到日志目录：HOME 和 XDG_STATE_HOME 都没有设置"));
    state = std::filesystem::path(home) / ".local" / "state";
  }
  return state / kAppIdentifier / "logs";
}

std::string_view os_name() noexcept { return "linux"; }

std::string os_release() {
  struct utsname u {};
  if (::uname(&u) != 0) return "unknown";
  return u.release;
}

// The sink must be registered before this runs. Each failure returns early with the sink still
// without this file, so logging goes on without it.
void setup_log_file(const kova::Result<std::filesystem::path, std::string>& log_dir) {
  if (!log_dir) {
    KOVA_WARN(kApp, "拿不到日志目录，这一次不落盘", {"error", Display{log_dir.error()}});
    return;
  }
  const std::filesystem::path path = *log_dir / kLogFileName;
  auto sink = registered_sink();
  if (!sink) {
    detail::write_stderr(2, fmt::format("日志落盘要先用 logging::init() 装好落点（{} 没打开）\n", path.string()));
    KOVA_WARN(kApp, "日志落盘没打开", {"path", path.string()});
    return;
  }
  // The error_code overload reports failure without throwing, and a folder that already exists is
  // no error.
  std::error_code ec;
  std::filesystem::create_directories(*log_dir, ec);
  std::string error = ec ? ec.message() : std::string();
  std::optional<LogFile> file;
  if (!ec) {
    auto opened = LogFile::open(path);
    if (opened) file.emplace(std::move(*opened));
    else error = opened.error();
  }
  if (!file) {
    detail::write_stderr(2, fmt::format("日志落盘打不开 {}：{}\n", path.string(), error));
    KOVA_WARN(kApp, "日志落盘没打开", {"path", path.string()});
    return;
  }
  // Attach comes before the start line, so that lines the sink receives from here on also go to
  // the file.
  sink->attach(std::move(*file));
  KOVA_INFO(kApp, "应用启动", {"version", kAppVersion}, {"os", os_name()}, {"os_version", os_release()});
}

}  // namespace kova::log
