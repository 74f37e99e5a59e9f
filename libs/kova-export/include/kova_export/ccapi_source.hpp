#pragma once
// The camera source over the camera client. Header-only on purpose: only the
// program includes it, so the library and its tests do not need the
// transport's symbols.
//
// The file size comes from the content-information request, which belongs to
// the camera client (with its busy retry and parser); the program passes that
// function in. Camera paths are checked by the camera client's one
// request-path rule set: a path that is no plain request path fails with a
// Protocol error (status 0) before anything is sent, never as a lost
// connection.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "kova_ccapi/http.hpp"
#include "kova_export/source.hpp"

namespace kova::exporter {

class CcapiDownload final : public DownloadSource {
 public:
  explicit CcapiDownload(ccapi::DownloadStream stream) : stream_(std::move(stream)) {}
  boost::asio::awaitable<CameraResult<bool>> next_chunk(ChunkBuffer& out) override {
    co_return co_await ccapi::next_chunk(stream_, out);
  }

 private:
  ccapi::DownloadStream stream_;
};

class CcapiCameraSource final : public CameraSource {
 public:
  using SizeFetch = std::function<boost::asio::awaitable<CameraResult<std::optional<std::uint64_t>>>(
      const ccapi::CameraClient&, std::string path)>;

  CcapiCameraSource(ccapi::CameraClient client, SizeFetch size_fetch)
      : client_(std::move(client)), size_fetch_(std::move(size_fetch)) {}

  boost::asio::awaitable<CameraResult<std::optional<std::uint64_t>>> file_size(std::string path) override {
    co_return co_await size_fetch_(client_, std::move(path));
  }

  boost::asio::awaitable<CameraResult<std::unique_ptr<DownloadSource>>> open_download(std::string path,
                                                                                    CancelToken cancel) override {
    // The transport refuses a path that is no plain request path (Protocol,
    // status 0) before anything is sent.
    auto stream = co_await ccapi::get_stream(client_, std::move(path), std::move(cancel));
    if (!stream) co_return fail(std::move(stream).error());
    co_return std::unique_ptr<DownloadSource>(std::make_unique<CcapiDownload>(std::move(*stream)));
  }

  boost::asio::awaitable<CameraResult<void>> remove(std::string path) override {
    co_return co_await ccapi::http_delete(client_, std::move(path));
  }

 private:
  ccapi::CameraClient client_;
  SizeFetch size_fetch_;
};

}  // namespace kova::exporter
