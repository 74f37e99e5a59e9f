#pragma once
// The asynchronous runtime: one thread for tasks, timers and sockets, and a
// separate small pool for blocking work (file system calls, picture decoding).

#include <memory>
#include <optional>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/thread_pool.hpp>

namespace kova::app {

class Runtime {
 public:
  explicit Runtime(unsigned workers = 0, unsigned blocking = 4);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  boost::asio::any_io_executor executor() { return pool_.get_executor(); }
  boost::asio::any_io_executor blocking_executor() { return blocking_.get_executor(); }

  // Waits for every task to end (used at exit and by test programs).
  void join();
  void stop();

 private:
  boost::asio::thread_pool pool_;
  boost::asio::thread_pool blocking_;
};

// The blocking pool of the runtime that hosts the commands (set by the host
// for its lifetime), for command steps that wait on the file system.
// Empty when no host runs.
std::optional<boost::asio::any_io_executor> hosted_blocking_executor();
void set_hosted_blocking_executor(std::optional<boost::asio::any_io_executor> executor);

}  // namespace kova::app
