#include "runtime.hpp"

#include <algorithm>
#include <mutex>
#include <thread>

namespace kova::app {

namespace {
std::mutex hosted_mutex;
std::optional<boost::asio::any_io_executor> hosted;

unsigned worker_count(unsigned asked) {
  if (asked) return asked;
  return std::clamp(std::thread::hardware_concurrency(), 2u, 8u);
}
}  // namespace

Runtime::Runtime(unsigned workers, unsigned blocking) : pool_(worker_count(workers)), blocking_(blocking) {}

Runtime::~Runtime() {
  stop();
  join();
}

void Runtime::join() {
  pool_.join();
  blocking_.join();
}

void Runtime::stop() {
  pool_.stop();
  blocking_.stop();
}

std::optional<boost::asio::any_io_executor> hosted_blocking_executor() {
  std::lock_guard lock(hosted_mutex);
  return hosted;
}

void set_hosted_blocking_executor(std::optional<boost::asio::any_io_executor> executor) {
  std::lock_guard lock(hosted_mutex);
  hosted = std::move(executor);
}

}  // namespace kova::app
