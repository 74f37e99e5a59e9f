// Saved files: the save folder, time stamps, safe writing and the log export.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <random>

#include "internal.hpp"
#include "kova_log/log_export.hpp"
#include "kova_log/log_format.hpp"
#include "kova_log/log_sink.hpp"

namespace kova::log {
namespace {

using Text = kova::Result<std::string, std::string>;

// A file's whole content; nullopt when it does not exist.
kova::Result<std::optional<std::string>, std::string> read_file(const std::filesystem::path& path) {
  int fd;
  // A signal arriving during open makes it fail with EINTR, so the call is repeated instead of
  // being reported as an error.
  do fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // A missing file is a normal result, not an error, so an export works when only one of the two
    // log files exists.
    if (errno == ENOENT) return std::optional<std::string>();
    return kova::fail(detail::system_text(errno));
  }
  std::string data;
  char buf[64 * 1024];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // close may overwrite errno, so the read error is kept first.
      int err = errno;
      ::close(fd);
      return kova::fail(detail::system_text(err));
    }
    if (n == 0) break;
    data.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return std::optional<std::string>(std::move(data));
}

std::string temp_name() {
  static constexpr char chars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937 rng{std::random_device{}()};
  // sizeof counts the terminating NUL: 62 characters give 63, and 63 - 2 = 61 is the last valid
  // index.
  std::uniform_int_distribution<std::size_t> pick(0, sizeof chars - 2);
  std::string name = ".kova-save-";
  for (int k = 0; k < 6; ++k) name.push_back(chars[pick(rng)]);
  return name;
}

// write may accept only part of the bytes, so the loop continues with the rest. On false, errno
// holds the reason, which write_export_file reports.
bool write_fd(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      errno = EIO;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

// HOME is consulted only when USERPROFILE is unset; an empty value in the chosen variable gives
// nullopt.
std::optional<std::filesystem::path> save_folder() {
  const char* home = std::getenv("USERPROFILE");
  if (!home) home = std::getenv("HOME");
  if (!home || !*home) return std::nullopt;
  std::filesystem::path folder(home);
  std::error_code ec;
  auto downloads = folder / "Downloads";
  if (std::filesystem::is_directory(downloads, ec)) return downloads;
  return folder;
}

// Times before 1970 are clamped to 0, which gives "1970-01-01T00:00:00Z". The first 19 characters
// end at the seconds, so the fraction is cut off.
std::string utc_timestamp_at(std::int64_t unix_seconds) {
  if (unix_seconds < 0) unix_seconds = 0;
  char buf[kRfc3339MicrosSize];
  format_rfc3339_micros(buf, unix_seconds * 1'000'000);
  std::string out(buf, 19);
  out.push_back('Z');
  return out;
}

std::string utc_timestamp() {
  using namespace std::chrono;
  return utc_timestamp_at(duration_cast<seconds>(system_clock::now().time_since_epoch()).count());
}

// Windows forbids colons in file names: "2024-05-01T12:30:00Z" becomes "2024-05-01T12-30-00Z".
std::string file_name_timestamp(std::string_view timestamp) {
  std::string out(timestamp);
  for (char& c : out)
    if (c == ':') c = '-';
  return out;
}

std::string log_export_file_name() {
  return "kova-export-日志-" + file_name_timestamp(utc_timestamp()) + ".log";
}

// Writes to a temporary file beside the target and renames it into place, so an existing file
// keeps its old content until the new one is complete. Returns the path on success.
Text write_export_file(const std::filesystem::path& path, std::string_view bytes) {
  // c_str() would end at the NUL and the system calls would act on a shorter path.
  if (path.native().find('\0') != std::string::npos) return kova::fail(std::string(kPathWithNul));
  if (!path.is_absolute()) return kova::fail(std::string("保存路径必须是绝对路径"));
  auto name = path.filename();
  if (name.empty() || name == "." || name == "..") return kova::fail(std::string("保存路径没有文件名"));
  auto folder = path.parent_path();
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return kova::fail(detail::system_text(errno));
  if (!S_ISDIR(st.st_mode)) return kova::fail(detail::system_text(ENOTDIR));
  // A failing stat is accepted here, since the target usually does not exist yet.
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return kova::fail(detail::system_text(EISDIR));

  std::filesystem::path temp;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    temp = folder / temp_name();
    do fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    while (fd < 0 && errno == EINTR);
    // Only a name collision is worth another random name; any other error ends the loop with errno
    // intact for the message below.
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return kova::fail(detail::system_text(errno));
  // The data is flushed before the rename, so that after a crash the final name does not refer to
  // unwritten content.
  bool ok = write_fd(fd, bytes) && ::fsync(fd) == 0;
  int err = errno;
  // A close error counts only when the earlier steps succeeded; otherwise the first error is the
  // one reported.
  if (::close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  // Both names share a folder, since rename cannot move a file across file systems.
  if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    ::unlink(temp.c_str());
    return kova::fail(detail::system_text(err));
  }
  return path.string();
}

Text log_export_content(const std::filesystem::path& log_dir) {
  auto current_path = log_dir / kLogFileName;
  auto older_path = current_path;
  // Appends to the name itself, giving "kova.log.1"; operator/ would add a path component.
  older_path += ".1";
  auto older = read_file(older_path);
  if (!older) return kova::fail(std::move(older.error()));
  auto current = read_file(current_path);
  if (!current) return kova::fail(std::move(current.error()));
  std::string content = older->value_or(std::string());
  // The older text comes first to keep the lines in time order. The separator is added even when
  // the current file exists but is empty.
  if (!content.empty() && current->has_value()) content.append(kExportSeparator);
  if (current->has_value()) content.append(**current);
  if (content.empty()) return kova::fail(std::string(kNothingToExport));
  return content;
}

Text save_log_export(const std::filesystem::path& log_dir, const std::optional<std::string>& path) {
  // The content is built before any path is chosen, so an empty log creates no file.
  auto content = log_export_content(log_dir);
  if (!content) return content;
  if (path) return write_export_file(*path, *content);
  auto folder = save_folder();
  if (!folder) return kova::fail(std::string(kNoSaveFolder));
  return write_export_file(*folder / log_export_file_name(), *content);
}

boost::json::object saved_path_json(std::string_view path) {
  boost::json::object reply;
  reply["path"] = boost::json::string_view(path.data(), path.size());
  return reply;
}

}  // namespace kova::log
