#include "kova_export/precheck.hpp"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <limits>
#include <system_error>

#include <sys/statvfs.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "kova_log/logging.hpp"
#include "kova_export/engine.hpp"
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

namespace {

// Runs the blocking `work` on `blocking` and waits at most `bound` for its
// value; none when the bound passed or the pool dropped the task. The work
// itself is a single short system call that cannot be interrupted.
template <class T, class Work>
asio::awaitable<std::optional<T>> blocking_within(asio::any_io_executor blocking, Work work,
                                                  std::chrono::nanoseconds bound) {
  auto [sender, receiver] = make_oneshot<T>();
  asio::post(blocking, [s = std::make_shared<OneShotSender<T>>(std::move(sender)), work = std::move(work)] {
    s->send(work());
  });
  std::optional<CancelToken> no_cancel;
  co_return co_await receiver.receive(std::move(no_cancel), bound);
}

std::int64_t millis(std::chrono::nanoseconds d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }

}  // namespace

asio::awaitable<Result<std::uint64_t, PlatformError>> free_space_within(asio::any_io_executor blocking,
                                                                       std::string folder,
                                                                       std::chrono::nanoseconds bound) {
  using Reading = Result<std::uint64_t, PlatformError>;
  auto work = [folder = std::move(folder)] { return free_space_bytes(folder); };
  auto reading = co_await blocking_within<Reading>(std::move(blocking), std::move(work), bound);
  if (!reading)
    co_return fail(PlatformError{PlatformError::Kind::CallFailed,
                                 fmt::format("读取可用空间超过 {} 毫秒没有结果", millis(bound))});
  co_return std::move(*reading);
}

asio::awaitable<Result<void, std::string>> create_target_folder_within(asio::any_io_executor blocking,
                                                                       std::string path,
                                                                       std::chrono::nanoseconds bound) {
  using Outcome = Result<void, std::string>;
  auto work = [path = std::move(path)] { return create_target_folder(path); };
  auto made = co_await blocking_within<Outcome>(std::move(blocking), std::move(work), bound);
  if (!made) co_return fail(fmt::format("创建目录超过 {} 毫秒没有结果", millis(bound)));
  co_return std::move(*made);
}

namespace {

// n / 2^shift with `decimals` decimals, as the front end's toFixed writes it:
// the double quotient (exact: a power of two divides it), rounded to the
// nearest, an exact half away from zero (1.25 gives "1.3", where printf's
// rounding to even gives "1.2"). Worked in integers, so no second rounding
// creeps in.
std::string fixed_quotient(std::uint64_t n, unsigned shift, unsigned decimals) {
  const double x = static_cast<double>(n);  // the number the front end would hold
  const double unit = std::ldexp(1.0, static_cast<int>(shift));
  // Whole units and the rest below one unit, both exact in a double.
  const double whole_units = std::floor(x / unit);
  auto whole = static_cast<std::uint64_t>(whole_units);
  const auto rest = static_cast<std::uint64_t>(x - whole_units * unit);
  std::uint64_t scale = 1;
  for (unsigned i = 0; i < decimals; ++i) scale *= 10;
  std::uint64_t frac = (rest * scale + (std::uint64_t{1} << (shift - 1))) >> shift;
  if (frac == scale) {
    whole += 1;
    frac = 0;
  }
  return fmt::format("{}.{:0{}}", whole, frac, decimals);
}

}  // namespace

std::string human_size(std::uint64_t n) {
  if (n < 1024) return fmt::format("{} 字节", n);
  if (n < 1024ull * 1024) return fixed_quotient(n, 10, 1) + " KB";
  if (n < 1024ull * 1024 * 1024) return fixed_quotient(n, 20, 1) + " MB";
  return fixed_quotient(n, 30, 2) + " GB";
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

namespace {

using Sizes = std::vector<std::optional<std::uint64_t>>;

// The sizes one after the other, up to the first that is missing: past it
// the sum can no longer be made, so asking on would only cost time (against
// a silent camera, a request timeout per file). Names the export refuses are
// skipped: those files are never written.
asio::awaitable<Sizes> ask_sizes(CameraSource& source, std::vector<std::string> paths) {
  // A cancelled request ends with its error; nothing here throws for it.
  co_await asio::this_coro::throw_if_cancelled(false);
  Sizes sizes;
  for (auto& p : paths) {
    if (!usable_file_name(export_name_of(p))) continue;
    if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none) break;
    auto size = co_await source.file_size(std::move(p));
    sizes.push_back(size ? *size : std::nullopt);
    if (!sizes.back()) break;
  }
  co_return sizes;
}

// ask_sizes within `bound`. When the bound wins, the pending request is
// cancelled (its connection closed) and its end is awaited, so nothing of
// the precheck goes on unseen after the start.
asio::awaitable<std::optional<Sizes>> sizes_within(CameraSource& source, std::vector<std::string> paths,
                                                   std::chrono::nanoseconds bound) {
  using Strand = asio::strand<asio::any_io_executor>;
  // The timer, the signal and the outcome are touched only on one strand.
  struct Race {
    explicit Race(const Strand& s) : strand(s), timer(s) {}
    Strand strand;
    asio::steady_timer timer;
    asio::cancellation_signal signal;
    bool ended = false;
    std::optional<Sizes> sizes;
  };
  auto race = std::make_shared<Race>(asio::make_strand(co_await asio::this_coro::executor));
  auto ask = [&source, paths = std::move(paths)]() mutable { return ask_sizes(source, std::move(paths)); };
  auto done = [race](std::exception_ptr e, Sizes sizes) {
    race->ended = true;
    if (!e) race->sizes = std::move(sizes);
    race->timer.cancel();
  };
  asio::co_spawn(race->strand, std::move(ask),
                 asio::bind_cancellation_slot(race->signal.slot(), asio::bind_executor(race->strand, std::move(done))));

  auto wait = [race, bound]() -> asio::awaitable<std::optional<Sizes>> {
    if (!race->ended) {
      race->timer.expires_after(bound);
      co_await race->timer.async_wait(asio::as_tuple(asio::use_awaitable));
    }
    if (race->ended) co_return std::move(race->sizes);
    race->signal.emit(asio::cancellation_type::terminal);
    race->timer.expires_at(asio::steady_timer::time_point::max());
    while (!race->ended) co_await race->timer.async_wait(asio::as_tuple(asio::use_awaitable));
    co_return std::nullopt;
  };
  co_return co_await asio::co_spawn(race->strand, std::move(wait), asio::use_awaitable);
}

}  // namespace

asio::awaitable<std::optional<SpaceShortfall>> space_precheck(CameraSource& source, asio::any_io_executor blocking,
                                                              std::string folder, std::vector<std::string> paths,
                                                              std::chrono::nanoseconds bound) {
  if (paths.size() > kPrecheckMaxPaths) co_return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + bound;

  // 1. The free space; an unreadable one counts as unlimited.
  std::optional<std::uint64_t> free;
  auto reading = co_await free_space_within(std::move(blocking), std::move(folder), bound);
  if (reading) {
    free = *reading;
  } else {
    KOVA_WARN(log::kCommands, "空间预检读不到可用空间，已跳过预检", {"error", log::Display{reading.error().display()}});
  }

  // 2. The sizes, in the time left; without them there is no check.
  const auto left = std::max(std::chrono::nanoseconds::zero(), deadline - std::chrono::steady_clock::now());
  auto sizes = co_await sizes_within(source, std::move(paths), left);
  if (!sizes) {
    KOVA_WARN(log::kCommands, "空间预检等不到相机给出文件大小，已跳过预检", {"timeout_ms", millis(bound)});
    co_return std::nullopt;
  }

  // 3. Only a proven shortfall stops the start.
  co_return compare_space(*sizes, free);
}

}  // namespace kova::exporter
