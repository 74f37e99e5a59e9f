#include "runtime.hpp"

#include <mutex>

namespace kova::app {

namespace {
std::mutex hosted_mutex;
std::optional<boost::asio::any_io_executor> hosted;

// One thread runs every task, socket and timer. The work there is waiting on
// the camera; with several threads each completion woke another thread, and
// those hand-offs cost more than the requests themselves (a 160x120 JPEG
// thumbnail took twice as long as curl's). Decoding and file system steps go
// to the blocking pool, so nothing long holds this thread.
unsigned worker_count(unsigned asked) { return asked ? asked : 1; }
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
