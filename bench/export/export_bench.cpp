// Exports files streamed from an in-process camera that makes its bytes on
// the fly, and reports the throughput and how far the peak memory grew. A
// download must keep memory flat whatever the file's size.
//
//   kova_bench_export [folder] [MiB per file] [files]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <sys/resource.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "kova_export/engine.hpp"

namespace {

using namespace kova::exporter;
namespace asio = boost::asio;

// Yields exactly the given number of bytes, then reports the end. The position lives in left_ and
// seed_, so an object serves one pass and cannot be rewound.
class GeneratedDownload final : public DownloadSource {
 public:
  explicit GeneratedDownload(std::uint64_t size) : left_(size) {}
  asio::awaitable<CameraResult<bool>> next_chunk(kova::ChunkBuffer& out) override {
    // False means the end and leaves the buffer untouched; a download of zero bytes ends on its
    // first call.
    if (left_ == 0) co_return false;
    // Compared in 64 bits before the cast, so a large remainder is not truncated. 600 KiB would
    // come as 256, 256 and 88 KiB.
    const std::size_t n = left_ < kChunk ? static_cast<std::size_t>(left_) : kChunk;
    out.resize(n);
    // Keeps the low byte of a running sum whose unsigned overflow simply wraps: from 1 the first
    // bytes are 0x38 and 0x6F.
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(seed_ += 0x9E37u);
    left_ -= n;
    co_return true;
  }

 private:
  static constexpr std::size_t kChunk = 256 * 1024;
  std::uint64_t left_;
  std::uint32_t seed_ = 1;
};

// Ignores the path: every file has the same size and content, and each open starts a fresh
// generator.
class GeneratedCamera final : public CameraSource {
 public:
  explicit GeneratedCamera(std::uint64_t size) : size_(size) {}
  // Announces the same size_ that open_download delivers, so the two lengths agree.
  asio::awaitable<CameraResult<std::optional<std::uint64_t>>> file_size(std::string) override {
    co_return std::optional<std::uint64_t>{size_};
  }
  asio::awaitable<CameraResult<std::unique_ptr<DownloadSource>>> open_download(std::string, kova::CancelToken) override {
    co_return std::unique_ptr<DownloadSource>(std::make_unique<GeneratedDownload>(size_));
  }
  asio::awaitable<CameraResult<void>> remove(std::string) override { co_return CameraResult<void>{}; }

 private:
  std::uint64_t size_;
};

struct NullSink final : ExportSink {
  void started(std::uint64_t) override {}
  void progress(std::uint64_t, std::uint64_t, const std::string&, std::uint64_t, std::uint64_t) override {}
  void file_done(const FileResult& r) override { ok += r.verified; }
  void finished(RunState, const ExportSummary&) override {}
  std::uint64_t ok = 0;
};

// The reference parameters must outlive the coroutine; main keeps them on its stack until io.run()
// returns. The folder and paths are held by value.
asio::awaitable<void> round(CameraSource& cam, std::string folder, ResultsLedger& ledger, std::vector<std::string> paths,
                            ConflictResolver& resolver, ExportSink& sink) {
  kova::CancelToken token;
  ExportDestination destination = Folder{std::move(folder)};
  (void)co_await run_export(cam, std::move(destination), ledger, std::move(paths), resolver, std::move(token), sink);
}

// On Linux ru_maxrss is in KiB and is a high-water mark, so it never falls.
long peak_kib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  // An empty first argument also selects the default folder, so the later ones can be given
  // without naming one.
  std::string folder = argc > 1 && *argv[1] ? argv[1] : (std::filesystem::temp_directory_path() / "kova-bench-export").string();
  const std::uint64_t mib = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 256;
  const int files = argc > 3 ? std::atoi(argv[3]) : 4;
  std::filesystem::create_directories(folder);
  folder = std::filesystem::absolute(folder).string();

  std::vector<std::string> paths;
  // The index keeps the file names distinct, so the files of a run do not collide in the one
  // folder.
  for (int i = 0; i < files; ++i) paths.push_back("/ccapi/ver110/contents/sd/100CANON/BENCH_" + std::to_string(i) + ".MP4");
  GeneratedCamera cam(mib << 20);
  NullSink sink;
  ConflictResolver resolver{nullptr, ConflictPolicy::Overwrite};
  ResultsLedger ledger(paths.size());

  // Read after the setup, so the difference printed at the end covers only growth beyond this
  // peak.
  const long before = peak_kib();
  const auto t0 = std::chrono::steady_clock::now();
  asio::io_context io;
  // detached drops an exception from round; a run cut short that way shows only as too few
  // verified files, which the exit status reports.
  asio::co_spawn(io, round(cam, folder, ledger, paths, resolver, sink), asio::detached);
  io.run();
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

  // Runs after the clock has been read, so deleting the files does not lower the throughput.
  for (const auto& p : paths) std::filesystem::remove(folder + "/" + std::string(file_name_of(p)));
  const double total_mib = static_cast<double>(mib) * files;
  std::printf("files %d x %llu MiB, verified %llu, %.1f MiB/s (fsync included), peak memory grew by %ld KiB\n", files,
              static_cast<unsigned long long>(mib), static_cast<unsigned long long>(sink.ok), total_mib / secs,
              peak_kib() - before);
  return sink.ok == static_cast<std::uint64_t>(files) ? 0 : 1;
}
