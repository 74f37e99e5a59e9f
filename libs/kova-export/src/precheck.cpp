#include "kova_export/precheck.hpp"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>
#include <system_error>

#include <sys/statvfs.h>

#include <boost/asio/post.hpp>
#include <fmt/format.h>

#include "kova_ccapi/logging.hpp"
#include "kova_export/oneshot.hpp"

namespace kova::exporter {

namespace asio = boost::asio;

std::string PlatformError::display() const {
  switch (kind) {
    case Kind::UrlNotAllowed: return "平台不允许打开该 URL：" + detail;
    case Kind::CallFailed: return "平台调用失败：" + detail;
    case Kind::Unsupported: return "平台按设计不做这件事：" + detail;
  }
  return detail;
}

Result<void, std::string> create_target_folder(const std::string& path) {
  if (path.empty() || path.front() != '/') return fail(std::string("目标路径不是绝对路径"));
  // The system would read the path only up to the NUL: another folder.
  if (path.find('\0') != std::string::npos) return fail(std::string("目标路径里不能有空字符"));
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) return fail(ec.message());
  if (!std::filesystem::is_directory(path, ec)) return fail(ec ? ec.message() : std::string(std::strerror(ENOTDIR)));
  return {};
}

Result<std::uint64_t, PlatformError> free_space_bytes(const std::string& folder) {
  if (folder.empty() || folder.front() != '/')
    return fail(PlatformError{PlatformError::Kind::CallFailed, "目标路径不是绝对路径"});
  struct statvfs st {};
  if (::statvfs(folder.c_str(), &st) != 0)
    return fail(PlatformError{PlatformError::Kind::CallFailed, fmt::format("读取可用空间失败：{}", std::strerror(errno))});
  std::uint64_t avail = st.f_bavail;
  std::uint64_t unit = st.f_frsize ? st.f_frsize : st.f_bsize;
  if (unit != 0 && avail > std::numeric_limits<std::uint64_t>::max() / unit) return std::numeric_limits<std::uint64_t>::max();
  return avail * unit;
}

asio::awaitable<Result<std::uint64_t, PlatformError>> free_space_within(asio::any_io_executor blocking,
                                                                       std::string folder,
                                                                       std::chrono::nanoseconds bound) {
  using Reading = Result<std::uint64_t, PlatformError>;
  auto [sender, receiver] = make_oneshot<Reading>();
  asio::post(blocking, [s = std::make_shared<OneShotSender<Reading>>(std::move(sender)), folder] {
    s->send(free_space_bytes(folder));
  });
  std::optional<CancelToken> no_cancel;
  auto reading = co_await receiver.receive(std::move(no_cancel), bound);
  if (!reading) {
    co_return fail(PlatformError{PlatformError::Kind::CallFailed,
                                 fmt::format("读取可用空间超过 {} 毫秒没有结果",
                                             std::chrono::duration_cast<std::chrono::milliseconds>(bound).count())});
  }
  co_return std::move(*reading);
}

std::string human_size(std::uint64_t n) {
  const double d = static_cast<double>(n);
  if (n < 1024) return fmt::format("{} 字节", n);
  if (n < 1024ull * 1024) return fmt::format("{:.1f} KB", d / 1024.0);
  if (n < 1024ull * 1024 * 1024) return fmt::format("{:.1f} MB", d / (1024.0 * 1024.0));
  return fmt::format("{:.2f} GB", d / (1024.0 * 1024.0 * 1024.0));
}

std::string SpaceShortfall::message() const {
  return fmt::format("目标位置空间不足：需要 {}，只有 {}（还差 {}）", human_size(need), human_size(free),
                     human_size(need - free));
}

std::optional<SpaceShortfall> compare_space(const std::vector<std::optional<std::uint64_t>>& sizes,
                                            std::optional<std::uint64_t> free) {
  std::uint64_t need = 0;
  for (const auto& s : sizes) {
    if (!s) return std::nullopt;
    need = need > std::numeric_limits<std::uint64_t>::max() - *s ? std::numeric_limits<std::uint64_t>::max() : need + *s;
  }
  const std::uint64_t have = free.value_or(std::numeric_limits<std::uint64_t>::max());
  if (need > have) return SpaceShortfall{need, have};
  return std::nullopt;
}

asio::awaitable<std::optional<SpaceShortfall>> space_precheck(CameraSource& source, asio::any_io_executor blocking,
                                                              std::string folder, std::vector<std::string> paths,
                                                              std::chrono::nanoseconds bound) {
  if (paths.size() > kPrecheckMaxPaths) co_return std::nullopt;
  std::optional<std::uint64_t> free;
  auto reading = co_await free_space_within(std::move(blocking), std::move(folder), bound);
  if (reading) {
    free = *reading;
  } else {
    KOVA_WARN(log::kCommands, "空间预检读不到可用空间，已跳过预检", {"error", log::Display{reading.error().display()}});
  }
  std::vector<std::optional<std::uint64_t>> sizes;
  sizes.reserve(paths.size());
  for (auto& p : paths) {
    auto size = co_await source.file_size(std::move(p));
    sizes.push_back(size ? *size : std::nullopt);
  }
  co_return compare_space(sizes, free);
}

}  // namespace kova::exporter
