#pragma once
// Blocking work of the commands (file trees, database copies) runs on one
// small pool of its own, not on the threads that serve calls and events.
// Include only from the .cpp of a command that needs it: it pulls Asio's
// coroutine machinery in.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "base/app_error.hpp"
#include "base/exception_text.hpp"
#include "base/messages.hpp"

namespace velmora::commands {

boost::asio::thread_pool& blocking_pool();

// Runs `task` on the blocking pool and waits for it; its AppError becomes
// its text, and a task that ends by an exception gives `failed` with the
// exception's text. The caller's task is taken by reference and every
// object is named: g++ 12 destroys some temporaries of co_await
// expressions twice.
template <class T>
boost::asio::awaitable<std::expected<T, std::string>> run_blocking(std::function<base::Result<T>()>& task,
                                                                   std::string_view failed) {
  std::expected<T, std::string> outcome;
  try {
    auto body = [task = std::move(task)]() -> boost::asio::awaitable<base::Result<T>> { co_return task(); };
    auto spawned = boost::asio::co_spawn(blocking_pool(), std::move(body), boost::asio::use_awaitable);
    base::Result<T> done = co_await std::move(spawned);
    if (done) outcome = std::move(*done);
    else outcome = std::unexpected(done.error().to_string());
  } catch (...) {
    outcome = std::unexpected(
        base::msg::fill(failed, {base::exception_message(std::current_exception()).value_or("unknown failure")}));
  }
  co_return outcome;
}

// The same for work whose failures are already texts (shown as they are).
template <class T>
boost::asio::awaitable<std::expected<T, std::string>> run_blocking_text(std::function<std::expected<T, std::string>()>& work,
                                                                        std::string_view failed) {
  std::function<base::Result<T>()> task = [work = std::move(work)]() -> base::Result<T> {
    auto done = work();
    if (!done) return std::unexpected(base::AppError::message(std::move(done.error())));
    return std::move(*done);
  };
  auto outcome = co_await run_blocking(task, failed);
  co_return outcome;
}

}  // namespace velmora::commands
