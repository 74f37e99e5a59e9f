#pragma once
// Before an export starts: the target folder, the free space of its volume
// and whether the selection fits.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "kova_base/result.hpp"
#include "kova_export/source.hpp"

namespace kova::exporter {

// The error of a call into a platform service.
struct PlatformError {
  enum class Kind : std::uint8_t { UrlNotAllowed, CallFailed, Unsupported };
  Kind kind = Kind::CallFailed;
  std::string detail;
  std::string display() const;
};

inline constexpr std::size_t kPrecheckMaxPaths = 200;
// The longest the precheck (free space and sizes together) and the folder
// creation may hold up a start; past it the export starts without a check
// (the folder creation fails).
inline constexpr std::chrono::seconds kPrecheckBound{10};
inline constexpr std::string_view kTargetUnwritableText = "目标目录不可用：没有写入权限，或者它已经被移走了";

// Creates the folder with every missing parent (an existing one is fine).
// Blocking: run it on a pool for blocking work. An empty or relative path,
// or one with a NUL byte, is refused. The error is the system's error text.
Result<void, std::string> create_target_folder(const std::string& path);

// create_target_folder run on `blocking`, waited for at most `bound`; past it
// (or when the pool drops the task) the creation counts as failed.
boost::asio::awaitable<Result<void, std::string>> create_target_folder_within(boost::asio::any_io_executor blocking,
                                                                              std::string path,
                                                                              std::chrono::nanoseconds bound);

// Bytes available to the user on the folder's volume (f_bavail * f_frsize,
// saturating). Blocking.
Result<std::uint64_t, PlatformError> free_space_bytes(const std::string& folder);

// free_space_bytes run on `blocking`, waited for at most `bound`; past it the
// reading counts as failed.
boost::asio::awaitable<Result<std::uint64_t, PlatformError>> free_space_within(boost::asio::any_io_executor blocking,
                                                                               std::string folder,
                                                                               std::chrono::nanoseconds bound);

// 1024-based size text: "1023 字节", "1.0 KB", "1.0 MB", "1.00 GB". Written
// exactly as the front end's byte texts (an exact half rounds up: 1280 bytes
// are "1.3 KB"), so one size reads the same in every message.
std::string human_size(std::uint64_t n);

struct SpaceShortfall {
  std::uint64_t need = 0;
  std::uint64_t free = 0;
  // "目标位置空间不足：需要 {}，只有 {}（还差 {}）"
  std::string message() const;
};

// need (the sum of the files' sizes, saturating) against free (absent:
// unlimited). A size that is missing ends the sum and the check passes.
std::optional<SpaceShortfall> compare_space(const std::vector<std::optional<std::uint64_t>>& sizes,
                                            std::optional<std::uint64_t> free);

// The whole precheck of a folder target: nothing for more than 200 paths;
// else the free space (an unreadable one is logged and counts as unlimited)
// and the files' sizes, one request after the other. Paths whose names the
// export refuses are neither asked about nor counted; the first missing size
// (an error, or none given) ends the asking. The whole precheck waits at most
// `bound`: past it, the pending request is cancelled, a warning is logged and
// the export starts unchecked. Only a proven shortfall is returned.
boost::asio::awaitable<std::optional<SpaceShortfall>> space_precheck(
    CameraSource& source, boost::asio::any_io_executor blocking, std::string folder,
    std::vector<std::string> paths, std::chrono::nanoseconds bound = kPrecheckBound);

}  // namespace kova::exporter
