#pragma once
// Starting and ending export rounds over the application state, and the
// pieces the export and deletion commands share. Starts are decided by the
// state's export registry.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "app_error.hpp"
#include "args.hpp"
#include "kova_base/result.hpp"
#include "kova_export/conflict.hpp"
#include "kova_export/events.hpp"
#include "kova_export/job_model.hpp"
#include "kova_export/source.hpp"
#include "router.hpp"

namespace kova::app {

struct AppState;

inline constexpr std::string_view kUnknownOrEndedJobText = "任务不存在或已结束";

struct RoundRequest {
  std::string job_id;
  exporter::ExportTarget target;
  std::vector<std::string> paths;
  exporter::SharedJobRecord job;
  ChannelPtr channel;
  std::shared_ptr<AppState> app;
  std::optional<exporter::ConflictPolicy> policy;  // none counts as ask
  boost::asio::any_io_executor executor;           // where the round task runs
  // The camera the export's start built for its checks; none: the round
  // builds a client of its own for the connected camera (retry, resume).
  std::shared_ptr<exporter::CameraSource> source;
};

// Checks, installs the round's fresh handle and spawns the round task; never
// waits. Gives the job id.
Result<std::string, AppError> start_round(RoundRequest request);

// The refusal of a second round beside a running one.
AppError round_running_error();

// The exports-busy flag follows the running-job count.
void update_exports_busy(AppState& state);

// The connected camera as the session holds it, read at once.
struct ConnectedCamera {
  std::string access_url;
  std::string udn;
};
// NotConnected without a camera.
Result<ConnectedCamera, AppError> connected_camera(AppState& state);

// The camera behind a new client for `access_url` (standard timeouts);
// ConnectionFailed with the client's error text when it cannot be built.
Result<std::shared_ptr<exporter::CameraSource>, AppError> camera_source_for(const std::string& access_url);
// The same for the connected camera; NotConnected without one.
Result<std::shared_ptr<exporter::CameraSource>, AppError> connected_source(AppState& state);

// A router channel as the export library's message channel: where the
// written messages leave.
exporter::EventChannel event_channel(ChannelPtr channel);

exporter::ExportTarget to_export_target(const ExportTargetArg& target);

}  // namespace kova::app
