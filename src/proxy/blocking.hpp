#pragma once
// Blocking work (database statements, file reads) runs on a pool of its
// own, never on the threads that serve connections.

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <functional>
#include <memory>

namespace velmora::proxy {

class BlockingPool {
 public:
  explicit BlockingPool(std::size_t threads = 2);
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Runs `work` on the pool and resumes the caller on its own executor
  // once it is done; an exception of `work` reaches the caller.
  boost::asio::awaitable<void> run(std::function<void()> work);
  // Runs `work` on the pool without anyone waiting for it: nothing comes
  // back to the caller's executor, which may be gone by then. An
  // exception of `work` is logged.
  void post(std::function<void()> work);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// co_await run_blocking(pool, [&] { result = database::ProxyConfigStore(*db).get_proxy_config(); });
inline boost::asio::awaitable<void> run_blocking(BlockingPool& pool, std::function<void()> work) {
  return pool.run(std::move(work));
}

}  // namespace velmora::proxy
