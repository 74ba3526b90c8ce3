#pragma once
// The work setup leaves running once the program is up: the recovery of
// what the last run left behind (takeover residue, snippets, the proxy
// state the user left), one maintenance pass, and the two tasks that live
// as long as the process: the daily database maintenance and the usage
// sync (cost backfill once, then the tools' session-usage imports every
// minute). Synchronous work runs on the commands' blocking pool; the
// timers run on the runtime.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>

#include "base/result.hpp"
#include "commands/usage.hpp"

namespace velmora::database {
class Database;
}
namespace velmora::proxy {
class ProxyService;
}

namespace velmora::shell {

inline constexpr std::chrono::seconds kMaintenancePeriod{86'400};
inline constexpr std::chrono::seconds kUsageSyncPeriod{60};

struct StartupTasks {
  std::shared_ptr<database::Database> db;
  // None when the application state has no proxy service.
  std::shared_ptr<proxy::ProxyService> proxy;
  boost::asio::io_context* runtime = nullptr;
  // An importer left empty is not built in this program and is skipped.
  commands::usage::SessionUsageImporters importers;
  std::chrono::seconds maintenance_period = kMaintenancePeriod;
  std::chrono::seconds usage_sync_period = kUsageSyncPeriod;
};

// Starts the recovery task on the blocking pool and returns at once; the
// task starts the two periodic tasks on the runtime when it ends.
void start_takeover_recovery_task(StartupTasks tasks);

// The recovery's phases, in order, on the calling thread (which may block).
void run_takeover_recovery_task(const StartupTasks& tasks);
// Takes over again every tool whose proxy flag is still set and restarts
// the Claude Desktop route when it is wanted.
void restore_proxy_state(proxy::ProxyService& service, database::Database& db);

// A success says nothing; a failure is a warning with the label.
void log_sync_result(std::string_view label, const base::Result<void>& result);

boost::asio::awaitable<void> maintenance_timer_task(std::shared_ptr<database::Database> db,
                                                    std::chrono::seconds period);
boost::asio::awaitable<void> usage_sync_task(std::shared_ptr<database::Database> db,
                                             commands::usage::SessionUsageImporters importers,
                                             std::chrono::seconds period);

}  // namespace velmora::shell
