#include "shell/startup_tasks.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "adapters/claude_desktop_config.hpp"
#include "base/exception_text.hpp"
#include "base/log.hpp"
#include "base/messages.hpp"
#include "commands/blocking.hpp"
#include "database/backup.hpp"
#include "database/dao/proxy_config.hpp"
#include "database/dao/settings.hpp"
#include "database/dao/usage_backfill.hpp"
#include "database/dao/usage_stats.hpp"
#include "database/database.hpp"
#include "proxy/service.hpp"
#include "proxy/takeover.hpp"
#include "records/enums.hpp"
#include "services/provider/snippets.hpp"

namespace velmora::shell {

namespace asio = boost::asio;
namespace msg = base::msg;
using records::AppType;

namespace {

constexpr std::string_view kTarget = "zembra_lib";
constexpr AppType kRestoredTools[] = {AppType::Claude, AppType::Codex, AppType::Gemini};

// Runs synchronous work on the blocking pool; an escaped exception is
// logged, so a periodic task outlives a fault of one pass. False, without
// running it, once the control is stopped; otherwise the control's stop
// waits until the work is over and this coroutine has resumed. The work is
// taken by reference and callers name it: g++ 12 destroys some
// temporaries of co_await expressions twice.
asio::awaitable<bool> on_blocking_pool(BackgroundControl& control, std::function<void()>& work) {
  if (!control.enter()) co_return false;
  // Also when the runtime is destroyed with this coroutine still waiting.
  struct Leave {
    BackgroundControl& control;
    ~Leave() { control.leave(); }
  } leave{control};
  auto body = [work = std::move(work)]() -> asio::awaitable<void> {
    try {
      work();
    } catch (...) {
      base::log::error(kTarget, base::exception_message(std::current_exception()).value_or("unknown failure"));
    }
    co_return;
  };
  auto spawned = asio::co_spawn(commands::blocking_pool(), std::move(body), asio::use_awaitable);
  co_await std::move(spawned);
  co_return true;
}

// A timer that ticks at whole multiples of its period from its creation:
// each deadline follows the last one, not the end of the work, so ticks
// missed while the work ran come back to back.
class PeriodicTimer {
 public:
  PeriodicTimer(const asio::any_io_executor& executor, std::chrono::seconds period)
      : timer_(executor), period_(period), next_(std::chrono::steady_clock::now()) {}
  asio::awaitable<void> tick() {
    next_ += period_;
    timer_.expires_at(next_);
    co_await timer_.async_wait(asio::use_awaitable);
  }

 private:
  asio::steady_timer timer_;
  std::chrono::seconds period_;
  std::chrono::steady_clock::time_point next_;
};

void log_import(std::string_view label, const commands::usage::SessionUsageImport& import, database::Database& db) {
  if (!import) return;  // not built in this program
  auto result = import(db);
  log_sync_result(label, result ? base::Result<void>{} : std::unexpected(result.error()));
}

struct ImportStep {
  const commands::usage::SessionUsageImport* import;
  std::string_view initial;
  std::string_view periodic;
};

std::vector<ImportStep> import_steps(const commands::usage::SessionUsageImporters& importers) {
  return {{&importers.claude, msg::kClaudeInitialSync, msg::kClaudePeriodicSync},
          {&importers.codex, msg::kCodexInitialSync, msg::kCodexPeriodicSync},
          {&importers.gemini, msg::kGeminiInitialSync, msg::kGeminiPeriodicSync},
          {&importers.opencode, msg::kOpenCodeInitialSync, msg::kOpenCodePeriodicSync}};
}

std::string quoted_list(const std::vector<std::string>& names) {
  std::string text = "[";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += ", ";
    text += '"' + names[i] + '"';
  }
  return text + "]";
}

}  // namespace

bool BackgroundControl::enter() {
  std::lock_guard lock(mutex_);
  if (stopping_) return false;
  ++busy_;
  return true;
}

void BackgroundControl::leave() {
  std::lock_guard lock(mutex_);
  if (--busy_ == 0) idle_.notify_all();
}

bool BackgroundControl::stopping() const {
  std::lock_guard lock(mutex_);
  return stopping_;
}

void BackgroundControl::stop() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  idle_.wait(lock, [this] { return busy_ == 0; });
}

void log_sync_result(std::string_view label, const base::Result<void>& result) {
  if (!result) base::log::warn(kTarget, msg::fill(msg::kSyncStepFailed, {std::string(label), result.error().to_string()}));
}

void restore_proxy_state(proxy::ProxyService& service, database::Database& db) {
  std::vector<AppType> restore;
  std::vector<std::string> names;
  for (AppType app : kRestoredTools) {
    auto config = database::ProxyConfigStore(db).get_app_proxy_config(records::as_str(app));
    if (!config || !config->enabled) continue;
    restore.push_back(app);
    names.emplace_back(records::as_str(app));
  }
  auto route = adapters::is_claude_desktop_route_enabled(db);
  bool route_wanted = route && *route;
  if (restore.empty() && !route_wanted) {
    base::log::debug(kTarget, msg::kNoProxyStateToRestore);
    return;
  }
  base::log::info(kTarget, msg::fill(msg::kProxyStateToRestore, {quoted_list(names)}));
  for (AppType app : restore) {
    std::string name(records::as_str(app));
    auto taken = service.set_takeover_for_app(app, true);
    if (taken) {
      base::log::info(kTarget, msg::fill(msg::kTakeoverRestored, {name}));
      continue;
    }
    base::log::error(kTarget, msg::fill(msg::kTakeoverRestoreFailed, {name, taken.error()}));
    // Released, so the next start does not try again with a broken tool.
    if (auto released = service.set_takeover_for_app(app, false); !released)
      base::log::error(kTarget, msg::fill(msg::kTakeoverClearFailed, {name, released.error()}));
  }
  if (!route_wanted) return;
  auto started = service.start_proxy_service_blocking();
  if (started) {
    base::log::info(kTarget, msg::kDesktopRouteRestored);
    return;
  }
  base::log::error(kTarget, msg::fill(msg::kDesktopRouteRestoreFailed, {started.error()}));
  if (auto cleared = database::SettingsStore(db).set_setting(adapters::kClaudeDesktopRouteEnabledKey, "false"); !cleared)
    base::log::error(kTarget, msg::fill(msg::kDesktopRouteClearFailed, {cleared.error().to_string()}));
}

void run_takeover_recovery_task(const StartupTasks& tasks) {
  if (tasks.proxy) {
    // The tools' files back first: the snippets are read from them.
    proxy::run_takeover_recovery(*tasks.proxy);
    services::provider::ServiceContext snippets{*tasks.db, *tasks.proxy, nullptr, {}, {}, {}};
    services::provider::seed_common_config_snippets(snippets);
    services::provider::migrate_legacy_common_config(snippets);
    restore_proxy_state(*tasks.proxy, *tasks.db);
  }
  // No tray in this program: nothing to refresh.
  if (auto maintained = database::BackupStore(*tasks.db).periodic_maintenance(); !maintained)
    base::log::warn(kTarget, msg::fill(msg::kStartupMaintenanceFailed, {maintained.error().to_string()}));
  // The statistics read hourly sums built once per process from the whole
  // log (seconds on a large one): built here, that pass is not the wait of
  // the first statistic the user asks for.
  if (auto summed = database::UsageStatsStore(*tasks.db).prepare_sums(); !summed)
    base::log::warn(kTarget, msg::fill(msg::kStartupUsageSumsFailed, {summed.error().to_string()}));
}

void start_takeover_recovery_task(StartupTasks tasks) {
  auto control = tasks.control;
  if (!control->enter()) return;
  asio::post(commands::blocking_pool(), [tasks = std::move(tasks)] {
    try {
      run_takeover_recovery_task(tasks);
    } catch (...) {
      base::log::error(kTarget, base::exception_message(std::current_exception()).value_or("unknown failure"));
    }
    // Still counted as under way: a stop waits, so the runtime is there.
    if (tasks.runtime && !tasks.control->stopping()) {
      asio::co_spawn(*tasks.runtime, maintenance_timer_task(tasks.db, tasks.maintenance_period, tasks.control),
                     asio::detached);
      asio::co_spawn(*tasks.runtime,
                     usage_sync_task(tasks.db, tasks.importers, tasks.usage_sync_period, tasks.control),
                     asio::detached);
    }
    tasks.control->leave();
  });
}

asio::awaitable<void> maintenance_timer_task(std::shared_ptr<database::Database> db, std::chrono::seconds period,
                                             std::shared_ptr<BackgroundControl> control) {
  // The first tick is the start itself; the start-up pass stands in for it.
  PeriodicTimer timer(co_await asio::this_coro::executor, period);
  while (true) {
    co_await timer.tick();
    std::function<void()> pass = [db] {
      if (auto maintained = database::BackupStore(*db).periodic_maintenance(); !maintained)
        base::log::warn(kTarget, msg::fill(msg::kMaintenanceTimerFailed, {maintained.error().to_string()}));
    };
    if (!co_await on_blocking_pool(*control, pass)) co_return;
  }
}

asio::awaitable<void> usage_sync_task(std::shared_ptr<database::Database> db,
                                      commands::usage::SessionUsageImporters importers, std::chrono::seconds period,
                                      std::shared_ptr<BackgroundControl> control) {
  auto steps = import_steps(importers);
  std::function<void()> first = [db, &steps] {
    // The lock is held for the whole backfill, as every writer of costs does.
    auto backfilled = db->with_lock([](database::Connection& conn) -> base::Result<void> {
      auto priced = database::backfill_missing_costs(conn, std::nullopt);
      if (!priced) return std::unexpected(priced.error());
      return {};
    });
    log_sync_result(msg::kStartupBackfillLabel, backfilled);
    for (const auto& step : steps) log_import(step.initial, *step.import, *db);
  };
  if (!co_await on_blocking_pool(*control, first)) co_return;
  bool any = false;
  for (const auto& step : steps) any = any || static_cast<bool>(*step.import);
  if (!any) co_return;  // no import is built: nothing to repeat
  PeriodicTimer timer(co_await asio::this_coro::executor, period);
  while (true) {
    co_await timer.tick();
    std::function<void()> pass = [db, &steps] {
      for (const auto& step : steps) log_import(step.periodic, *step.import, *db);
    };
    if (!co_await on_blocking_pool(*control, pass)) co_return;
  }
}

}  // namespace velmora::shell
