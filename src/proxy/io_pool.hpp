#pragma once
// The proxy's own threads: one io_context per thread, each run by that
// thread alone. A connection is served wholly on one of them, its upstream
// exchange included, so that a request crosses no thread and takes no
// strand on its way through.

#include <boost/asio/io_context.hpp>

#include <atomic>
#include <cstddef>
#include <memory>
#include <thread>
#include <vector>

namespace velmora::proxy {

class IoPool {
 public:
  // `threads` 0: one per CPU this process may run on, at least one and at
  // most eight.
  explicit IoPool(std::size_t threads = 0);
  // Stops the threads; connections still open on them end with it.
  ~IoPool();
  IoPool(const IoPool&) = delete;
  IoPool& operator=(const IoPool&) = delete;

  // The context of the next thread, in turn.
  boost::asio::io_context& next();
  std::size_t size() const noexcept { return contexts_.size(); }

 private:
  struct Worker;
  std::vector<std::unique_ptr<Worker>> contexts_;
  std::atomic<std::size_t> turn_{0};
};

// The CPUs this process may run on (its affinity), at least one.
std::size_t usable_cpu_count();

}  // namespace velmora::proxy
