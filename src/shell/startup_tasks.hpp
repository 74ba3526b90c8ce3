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
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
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

// The background work's hold on the runtime and the blocking pool. Work on
// the pool finishes into the runtime, and the recovery starts the periodic
// tasks on it: all of that must be over before the runtime goes away.
class BackgroundControl {
 public:
  // Work may start only before `stop`; each granted start is ended by
  // `leave`.
  bool enter();
  void leave();
  bool stopping() const;
  // No work starts from now on; waits for the work under way to end. The
  // runtime must still run: the pool's work ends by resuming on it.
  void stop();

 private:
  mutable std::mutex mutex_;
  std::condition_variable idle_;
  bool stopping_ = false;
  int busy_ = 0;
};

struct StartupTasks {
  std::shared_ptr<database::Database> db;
  // None when the application state has no proxy service.
  std::shared_ptr<proxy::ProxyService> proxy;
  boost::asio::io_context* runtime = nullptr;
  // An importer left empty is not built in this program and is skipped.
  commands::usage::SessionUsageImporters importers;
  std::chrono::seconds maintenance_period = kMaintenancePeriod;
  std::chrono::seconds usage_sync_period = kUsageSyncPeriod;
  // Never null for the tasks started here.
  std::shared_ptr<BackgroundControl> control = std::make_shared<BackgroundControl>();
};

// Starts the recovery task on the blocking pool and returns at once; the
// task starts the two periodic tasks on the runtime when it ends, unless
// the control was stopped by then.
void start_takeover_recovery_task(StartupTasks tasks);

// The recovery's phases, in order, on the calling thread (which may block).
void run_takeover_recovery_task(const StartupTasks& tasks);
// Takes over again every tool whose proxy flag is still set and restarts
// the Claude Desktop route when it is wanted.
void restore_proxy_state(proxy::ProxyService& service, database::Database& db);

// A success says nothing; a failure is a warning with the label.
void log_sync_result(std::string_view label, const base::Result<void>& result);

// Both end at the first pass after the control is stopped.
boost::asio::awaitable<void> maintenance_timer_task(std::shared_ptr<database::Database> db,
                                                    std::chrono::seconds period,
                                                    std::shared_ptr<BackgroundControl> control);
boost::asio::awaitable<void> usage_sync_task(std::shared_ptr<database::Database> db,
                                             commands::usage::SessionUsageImporters importers,
                                             std::chrono::seconds period,
                                             std::shared_ptr<BackgroundControl> control);

}  // namespace velmora::shell
