#pragma once
// The camera as the export engine and the deletion run see it: a file's size,
// a streamed download read chunk by chunk into one reused buffer, and a
// delete. The program adapts the camera client to it (ccapi_source.hpp);
// tests use an in-process fake.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "kova_base/cancel.hpp"
#include "kova_base/chunk_buffer.hpp"
#include "kova_ccapi/error.hpp"

namespace kova::exporter {

using ccapi::CameraError;
using ccapi::CameraResult;
using Bytes = std::vector<std::uint8_t>;

class DownloadSource {
 public:
  virtual ~DownloadSource() = default;  // dropping it early abandons the body
  // Replaces `out` with the next chunk; false at the end of the body. Waits
  // at most the stream's chunk wait.
  virtual boost::asio::awaitable<CameraResult<bool>> next_chunk(ChunkBuffer& out) = 0;
};

class CameraSource {
 public:
  virtual ~CameraSource() = default;
  // The size the camera gives for the file (its content information, with
  // the busy retry); absent when the information has none.
  virtual boost::asio::awaitable<CameraResult<std::optional<std::uint64_t>>> file_size(std::string path) = 0;
  // Opens the download; gives up when `cancel` fires before the reply head.
  virtual boost::asio::awaitable<CameraResult<std::unique_ptr<DownloadSource>>> open_download(std::string path,
                                                                                            CancelToken cancel) = 0;
  virtual boost::asio::awaitable<CameraResult<void>> remove(std::string path) = 0;
};

}  // namespace kova::exporter
