#pragma once
// The one object all commands share. Each field sits behind its own mutex,
// apart from the once-set busy hook and the two atomic flags. A lock is held
// only for a short step that never waits for the network, a timer or a user.
// The export and deletion fields are used through `registry()`, which states
// the order in which they are locked together.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "kova_ccapi/api_list.hpp"
#include "kova_base/cancel.hpp"
#include "kova_base/guarded.hpp"
#include "kova_export/job_model.hpp"
#include "kova_export/registry.hpp"
#include "session.hpp"

namespace kova::app {

// A callback that can be installed at most once.
template <class Fn>
class OnceCell {
 public:
  // False when a value was installed already.
  bool set(Fn fn) {
    bool installed = false;
    std::call_once(once_, [&] {
      value_ = std::move(fn);
      installed_.store(true, std::memory_order_release);
      installed = true;
    });
    return installed;
  }
  const Fn* get() const {
    return installed_.load(std::memory_order_acquire) ? &value_ : nullptr;
  }

 private:
  std::once_flag once_;
  std::atomic<bool> installed_{false};
  Fn value_{};
};

// Turns an export target into the destination of a round; never installed here.
class SafBridge {
 public:
  virtual ~SafBridge() = default;
};

using JobTable = exporter::JobTable;
using JobRecordMap = exporter::JobRecordMap;

struct AppState {
  Guarded<CameraSession> session;
  Guarded<std::optional<DiscoveryCache>> discovery_cache;
  Guarded<CameraFacts> camera_facts;
  Guarded<std::optional<SessionClientCache>> session_client_cache;
  Guarded<std::optional<ccapi::ApiListCache>> api_list_cache;
  Guarded<JobTable> jobs;
  OnceCell<std::function<void(bool)>> busy_hook;
  Guarded<JobRecordMap> job_records;
  Guarded<exporter::FinishedJobs> finished_jobs;
  Guarded<std::optional<CancelToken>> delete_cancel;
  Guarded<std::shared_ptr<SafBridge>> saf_bridge;
  Guarded<RotationCache> rotation_cache;
  std::atomic<bool> quit_confirmed{false};
  std::atomic<bool> exports_busy{false};

  exporter::ExportRegistry registry() noexcept { return {delete_cancel, jobs, finished_jobs, job_records}; }
};

// A fresh state with every field at its initial value.
std::shared_ptr<AppState> make_app_state();

}  // namespace kova::app
