/*
 * Hands blocking functions to a separate Asio thread pool, either awaited through a coroutine or
 * posted with no one waiting.
 */
#include "proxy/blocking.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>

#include "base/exception_text.hpp"
#include "base/log.hpp"

namespace velmora::proxy {

namespace asio = boost::asio;

struct BlockingPool::Impl {
  explicit Impl(std::size_t n) : pool(n) {}
  asio::thread_pool pool;
};

BlockingPool::BlockingPool(std::size_t threads) : impl_(std::make_unique<Impl>(threads)) {}

// join waits for the work already handed over, so destruction can block, and must not happen on
// one of the pool's own threads.
BlockingPool::~BlockingPool() { impl_->pool.join(); }

asio::awaitable<void> BlockingPool::run(std::function<void()> work) {
  auto body = [work = std::move(work)]() -> asio::awaitable<void> {
    work();
    co_return;
  };
  auto spawned = asio::co_spawn(impl_->pool, std::move(body), asio::use_awaitable);
  co_await std::move(spawned);
}

void BlockingPool::post(std::function<void()> work) {
  asio::post(impl_->pool, [work = std::move(work)] {
    // An exception that leaves a handler on a pool thread would terminate the process, so it stops
    // here.
    try {
      work();
    } catch (...) {
      base::log::error("zembra_lib::proxy", base::exception_message(std::current_exception()).value_or("unknown failure"));
    }
  });
}

}  // namespace velmora::proxy
