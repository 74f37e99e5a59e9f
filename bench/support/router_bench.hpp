#pragma once
// What the benchmarks that time calls through the real command router share:
// a host with no window, one call waited for, a millisecond clock and the
// "--name value" arguments.

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <string_view>

#include <boost/json.hpp>

#include "kova_app/host.hpp"

namespace kova::bench {

class BenchApp : public app::AppHandle {
 public:
  void exit(int) override {}
  void emit(std::string_view, boost::json::value) override {}
  std::filesystem::path log_dir() const override { return {}; }
};

inline app::Reply call(app::Host& host, std::string name, boost::json::object args) {
  auto done = std::make_shared<std::promise<app::Reply>>();
  auto future = done->get_future();
  app::ReplyHandle reply([done](app::Reply r) { done->set_value(std::move(r)); });
  host.invoke(std::move(name), std::move(args), reply);
  return future.get();
}

using Clock = std::chrono::steady_clock;

inline double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

inline std::string arg(int argc, char** argv, const char* name, const char* fallback) {
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == name) return argv[i + 1];
  return fallback;
}

}  // namespace kova::bench
