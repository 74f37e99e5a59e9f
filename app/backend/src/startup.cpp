#include "startup.hpp"

#include <memory>

#include "kova_log/log_sink.hpp"
#include "kova_log/logging.hpp"

namespace kova::app {

void start_headless() {
  // In this order: the shared sink (no file yet), the pipeline, the panic
  // hook. Each is guarded so that a second call changes nothing.
  auto sink = std::make_shared<kova::log::LogSink>();
  kova::log::register_sink(sink);
  kova::log::init(kova::log::registered_sink() ? kova::log::registered_sink() : sink);
  kova::log::install_panic_hook();
}

void attach_log_file() { kova::log::setup_log_file(); }

std::filesystem::path application_log_dir() {
  auto dir = kova::log::app_log_dir();
  return dir ? std::move(dir).value() : std::filesystem::path();
}

}  // namespace kova::app
