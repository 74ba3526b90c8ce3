#pragma once
// What the usage tests share: running a coroutine to its end, and a
// "blocking pool" that runs the work in place.

#include <boost/asio/awaitable.hpp>

#include <functional>

#include "proxy/clients_servers.hpp"

namespace velmora::services::usage::testing {

using velmora::testing::run_async;

inline boost::asio::awaitable<void> inline_blocking(std::function<void()> work) {
  work();
  co_return;
}

}  // namespace velmora::services::usage::testing
