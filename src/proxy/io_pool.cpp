#include "proxy/io_pool.hpp"

#include <boost/asio/executor_work_guard.hpp>

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <optional>
#include <string>

#include "base/exception_text.hpp"
#include "base/log.hpp"

namespace velmora::proxy {

namespace asio = boost::asio;

struct IoPool::Worker {
  // A hint of one thread lets the context skip waking other threads.
  asio::io_context io{1};
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard{io.get_executor()};
  std::thread thread;
};

std::size_t usable_cpu_count() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<std::size_t>(n);
  }
  return std::max<std::size_t>(1, std::thread::hardware_concurrency());
}

IoPool::IoPool(std::size_t threads) {
  if (threads == 0) threads = std::clamp<std::size_t>(usable_cpu_count(), 1, 8);
  contexts_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) {
    auto worker = std::make_unique<Worker>();
    auto* w = worker.get();
    w->thread = std::thread([w, i] {
      std::string name = "proxy-io-" + std::to_string(i);
      ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
      for (;;) {
        try {
          w->io.run();
          return;
        } catch (...) {
          // A handler that throws must not take the thread and every
          // connection on it down: log it and go on serving.
          base::log::error("zembra_lib::proxy::server",
                           base::exception_message(std::current_exception()).value_or("unknown failure"));
        }
      }
    });
    contexts_.push_back(std::move(worker));
  }
}

IoPool::~IoPool() {
  for (auto& w : contexts_) {
    w->guard.reset();
    w->io.stop();
  }
  for (auto& w : contexts_) {
    if (w->thread.get_id() == std::this_thread::get_id()) {
      // Ended from one of its own threads: that thread still has to return
      // through its context, which must outlive it.
      w->thread.detach();
      (void)w.release();
    } else if (w->thread.joinable()) {
      w->thread.join();
    }
  }
}

asio::io_context& IoPool::next() {
  return contexts_[turn_.fetch_add(1, std::memory_order_relaxed) % contexts_.size()]->io;
}

}  // namespace velmora::proxy
