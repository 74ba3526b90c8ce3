/*
 * Provides one two-thread pool, created on first use and then shared.
 */
#include "commands/blocking.hpp"

namespace velmora::commands {

boost::asio::thread_pool& blocking_pool() {
  static boost::asio::thread_pool pool(2);
  return pool;
}

}  // namespace velmora::commands
