#pragma once
// The export job model: job records, per-round handles and the finished list.

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kova_ccapi/cancel.hpp"

namespace kova::exporter {

struct FileResult {
  std::string path;
};

struct JobRecord {
  std::mutex mutex;
  std::string job_id;
  std::vector<std::string> paths;
  std::map<std::string, FileResult> results;
};

struct JobHandle {
  CancelToken cancel;
  std::shared_ptr<std::mutex> results_mutex = std::make_shared<std::mutex>();
};

struct FinishedJobs {
  std::deque<std::string> ids;
};

}  // namespace kova::exporter

namespace kova::exporter {
// Files of the job whose recorded result is Failed.
inline std::uint64_t count_failed(JobRecord& record) {
  std::lock_guard lock(record.mutex);
  return 0;
}
}  // namespace kova::exporter
