#pragma once
// An in-process camera for the export and deletion tests, plus the small
// helpers those tests share: running a coroutine to its end, a scratch
// folder, a channel that records its messages, and deterministic file data.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include "kova_export/events.hpp"
#include "kova_export/source.hpp"
#include "temp_dir.hpp"

namespace kova::test {

using exporter::Bytes;
using exporter::CameraError;
using exporter::CameraResult;
namespace asio = boost::asio;

inline void run(asio::io_context& io, asio::awaitable<void> task) {
  std::exception_ptr error;
  asio::co_spawn(io, std::move(task), [&](std::exception_ptr e) { error = e; });
  io.restart();
  io.run();
  if (error) std::rethrow_exception(error);
}

template <class T>
asio::awaitable<void> store_into(asio::awaitable<T> task, std::optional<T>& out) {
  out.emplace(co_await std::move(task));
}

// Runs the task to its end on `io` and gives its value.
template <class T>
T run(asio::io_context& io, asio::awaitable<T> task) {
  std::optional<T> out;
  run(io, store_into(std::move(task), out));
  return std::move(*out);
}

// Deterministic bytes: the same (seed, size) always gives the same content.
inline Bytes pattern(std::size_t size, std::uint64_t seed) {
  Bytes b(size);
  std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (std::size_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    b[i] = static_cast<std::uint8_t>(x);
  }
  return b;
}

// The shared temporary folder with the text paths the export engine takes.
class ScratchDir {
 public:
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  // Names of the entries in the folder, sorted.
  std::vector<std::string> entries() const { return dir_.names(); }
  bool has_temporary_files() const {
    auto names = entries();
    return std::any_of(names.begin(), names.end(), [](const std::string& n) { return n.rfind(".kova-part-", 0) == 0; });
  }

 private:
  kova::test::TempDir dir_{"kova-export-test"};
  std::string path_ = dir_.path().string();
};

inline Bytes read_file(const std::string& path) {
  Bytes out;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    std::uint8_t buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
    std::fclose(f);
  }
  return out;
}

inline void write_file(const std::string& path, const Bytes& data) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!data.empty()) std::fwrite(data.data(), 1, data.size(), f);
  std::fclose(f);
}

// Records every message sent on a channel, as the text the front end gets;
// `on_message` may react to one.
struct RecordingChannel {
  std::shared_ptr<std::vector<std::string>> messages = std::make_shared<std::vector<std::string>>();
  std::shared_ptr<std::function<void(const std::string&)>> on_message =
      std::make_shared<std::function<void(const std::string&)>>();

  exporter::EventChannel channel() const {
    return [m = messages, h = on_message](boost::json::value message) {
      m->push_back(boost::json::serialize(message));
      if (*h) (*h)(m->back());
    };
  }
  // The "event" names, in order.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& m : *messages) {
      auto a = m.find("\"event\":\"") + 9;
      out.push_back(m.substr(a, m.find('"', a) - a));
    }
    return out;
  }
};

struct FakeFile {
  Bytes data;
  std::optional<std::uint64_t> declared_size;  // the size the camera reports, when not the data's
  bool no_size = false;                        // information without a file size
  std::optional<CameraError> info_error;
  std::optional<CameraError> open_error;
  std::optional<std::uint64_t> drop_at;   // the connection breaks once this many bytes were sent
  std::optional<std::uint64_t> stall_at;  // the body stops (for an hour) once this many bytes were sent
  std::optional<CameraError> delete_error;
  // The information is answered only after this long; a cancelled wait ends
  // the request as a lost connection.
  std::optional<std::chrono::milliseconds> info_stall;
};

class FakeCameraSource final : public exporter::CameraSource {
 public:
  std::map<std::string, FakeFile> files;
  std::size_t chunk_size = 64 * 1024;
  // Each chunk read (the end of the body too) first waits this long: a slow link.
  std::chrono::milliseconds chunk_pause{0};
  // Called after each chunk is handed out, with the path and the bytes sent so far.
  std::function<void(const std::string&, std::uint64_t)> on_chunk;
  // Called before a request for a file is answered; may change how it is answered.
  std::function<void(const std::string&, FakeFile&)> before_info, before_download;
  // Called when a DELETE arrives, before it is answered.
  std::function<void(const std::string&)> on_delete;

  std::vector<std::string> info_requests, downloads, deletes;
  std::size_t info_cancelled = 0;  // stalled information requests ended by a cancellation
  std::set<std::string> completed_downloads;  // bodies delivered to their end
  std::set<std::string> deleted;

  void add(const std::string& path, Bytes data) { files[path].data = std::move(data); }

  asio::awaitable<CameraResult<std::optional<std::uint64_t>>> file_size(std::string path) override {
    info_requests.push_back(path);
    auto it = files.find(path);
    if (it == files.end()) co_return kova::fail(CameraError::not_found("no such file"));
    if (before_info) before_info(path, it->second);
    const auto& f = it->second;
    if (f.info_stall) {
      asio::steady_timer stall(co_await asio::this_coro::executor, *f.info_stall);
      auto [ec] = co_await stall.async_wait(asio::as_tuple(asio::use_awaitable));
      if (ec) {
        ++info_cancelled;
        co_return kova::fail(CameraError::connection_lost("request cancelled"));
      }
    }
    if (f.info_error) co_return kova::fail(*f.info_error);
    if (f.no_size) co_return std::optional<std::uint64_t>{};
    co_return std::optional<std::uint64_t>{f.declared_size.value_or(f.data.size())};
  }

  asio::awaitable<CameraResult<std::unique_ptr<exporter::DownloadSource>>> open_download(std::string path,
                                                                                       CancelToken cancel) override {
    downloads.push_back(path);
    if (cancel.is_cancelled()) co_return kova::fail(CameraError::connection_lost("请求被用户取消"));
    auto it = files.find(path);
    if (it == files.end()) co_return kova::fail(CameraError::not_found("no such file"));
    if (before_download) before_download(path, it->second);
    if (it->second.open_error) co_return kova::fail(*it->second.open_error);
    co_return std::unique_ptr<exporter::DownloadSource>(std::make_unique<Download>(*this, path, it->second));
  }

  asio::awaitable<CameraResult<void>> remove(std::string path) override {
    deletes.push_back(path);
    if (on_delete) on_delete(path);
    auto it = files.find(path);
    if (it != files.end() && it->second.delete_error) co_return kova::fail(*it->second.delete_error);
    if (it == files.end() || deleted.count(path)) co_return kova::fail(CameraError::not_found("gone"));
    deleted.insert(path);
    co_return CameraResult<void>{};
  }

 private:
  class Download final : public exporter::DownloadSource {
   public:
    Download(FakeCameraSource& cam, std::string path, const FakeFile& file) : cam_(cam), path_(std::move(path)), file_(file) {}
    asio::awaitable<CameraResult<bool>> next_chunk(ChunkBuffer& out) override {
      out.clear();
      if (cam_.chunk_pause.count() > 0) {
        asio::steady_timer pause(co_await asio::this_coro::executor, cam_.chunk_pause);
        co_await pause.async_wait(asio::use_awaitable);
      }
      const auto size = file_.data.size();
      if (file_.stall_at && pos_ >= *file_.stall_at) {
        asio::steady_timer stall(co_await asio::this_coro::executor, std::chrono::hours(1));
        co_await stall.async_wait(asio::use_awaitable);
      }
      if (file_.drop_at && pos_ >= *file_.drop_at) co_return kova::fail(CameraError::connection_lost("connection reset"));
      if (pos_ >= size) {
        cam_.completed_downloads.insert(path_);
        co_return false;
      }
      auto end = std::min<std::uint64_t>(size, pos_ + cam_.chunk_size);
      if (file_.drop_at) end = std::min<std::uint64_t>(end, std::max<std::uint64_t>(*file_.drop_at, pos_ + 1));
      out.assign(file_.data.begin() + static_cast<std::ptrdiff_t>(pos_), file_.data.begin() + static_cast<std::ptrdiff_t>(end));
      pos_ = end;
      if (cam_.on_chunk) cam_.on_chunk(path_, pos_);
      co_return true;
    }

   private:
    FakeCameraSource& cam_;
    std::string path_;
    const FakeFile& file_;
    std::uint64_t pos_ = 0;
  };
};

}  // namespace kova::test
