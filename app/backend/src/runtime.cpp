#include "runtime.hpp"

#include <algorithm>
#include <thread>

namespace kova::app {

namespace {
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

}  // namespace kova::app
