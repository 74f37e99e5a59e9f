#pragma once
// One round of an export: for each camera path in order, the same-name
// decision, the camera's size for the file, the download streamed into a
// temporary file, the byte check and the publish; exactly one result per path
// in the round's ledger, everything reported through the sink.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "kova_base/cancel.hpp"
#include "kova_base/result.hpp"
#include "kova_export/conflict.hpp"
#include "kova_export/events.hpp"
#include "kova_export/job_model.hpp"
#include "kova_export/names.hpp"
#include "kova_export/source.hpp"

namespace kova::exporter {

// A local folder: the only destination on this platform.
struct Folder {
  std::string dir;
};

// A document tree reached through a storage-access bridge; the engine
// finishes files in a local staging folder and hands them over.
class SafTree {
 public:
  struct PublishOutcome {
    bool ok = false;
    std::optional<FailureReason> reason;  // a failure with a reason of its own
  };
  virtual ~SafTree() = default;
  virtual boost::asio::awaitable<bool> exists(std::string name) = 0;
  virtual std::string label() const = 0;
  virtual boost::asio::awaitable<PublishOutcome> publish_file(std::string local_file, std::string name,
                                                              bool overwrite) = 0;
};

struct StagedTree {
  std::string staging_dir;
  std::shared_ptr<SafTree> tree;
};

using ExportDestination = std::variant<Folder, StagedTree>;

// The failure reason of a camera error (Other carries kOtherCameraError).
FileResult camera_failure(std::string path, const CameraError& e, std::uint64_t bytes);

// Results of refusals that the engine makes itself (reason Other).
inline constexpr std::string_view kAppearedMeanwhile = "目标位置刚出现了同名文件，没有覆盖它";

struct ExportOptions {
  // File name -> camera path of the files the job published in earlier
  // rounds (published_names of the record); this round adds its own. A later
  // file from another camera path whose name stands for one of them in the
  // target (the same name, or another case of it where the target ignores
  // case) is skipped without a question: the one published first is kept.
  std::map<std::string, std::string> published_by_job;
  // The pool for blocking work. Given, a folder destination's file is made
  // durable and renamed there while the next file downloads; its result is
  // still reported only once that is done, and in order. Absent: inline.
  std::optional<boost::asio::any_io_executor> blocking;
};

// Runs the round to its end. Inside a coroutine, pass named values (for
// example a destination variable, not `Folder{dir}`): g++ 12 destroys class
// temporaries of a co_await expression twice. The error is the ledger's first refusal (the
// rest of the round has then been recorded as ended early, without
// `finished`).
boost::asio::awaitable<Result<ExportSummary, LedgerError>> run_export(CameraSource& source,
                                                                       ExportDestination destination,
                                                                       ResultsLedger& ledger,
                                                                       std::vector<std::string> paths,
                                                                       ConflictResolver& resolver, CancelToken token,
                                                                       ExportSink& sink, ExportOptions options = {});

}  // namespace kova::exporter
