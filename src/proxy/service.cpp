/*
 * Starts, stops and reconfigures at most one published proxy server and keeps the stored settings
 * in step with it. Starts, stops and the applying of new settings queue on the lifecycle lock,
 * which stays held across their suspensions. The server slot has a plain mutex of its own, so
 * status and breaker calls read it without queueing. A server enters the slot only once it listens
 * and its port is saved, and leaves it before it is stopped. On exit, exit_cleanup chooses between
 * a plain stop and one that also restores the live configurations.
 */
#include "proxy/service.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <array>
#include <cstdlib>
#include <deque>

#include <openssl/rand.h>

#include "base/bytes.hpp"
#include "base/log.hpp"
#include "base/messages.hpp"
#include "base/time.hpp"
#include "core/credential_store.hpp"
#include "database/dao/proxy_config.hpp"
#include "database/dao/proxy_state.hpp"
#include "database/database.hpp"
#include "proxy/blocking.hpp"
#include "proxy/handlers/endpoints.hpp"
#include "proxy/failover_switch.hpp"
#include "proxy/messages.hpp"
#include "proxy/provider_router.hpp"
#include "proxy/io_pool.hpp"
#include "proxy/server.hpp"
#include "proxy/service_messages.hpp"
#include "proxy/takeover.hpp"

namespace velmora::proxy {

namespace asio = boost::asio;
using base::msg::fill;

// A lock that a task waits for without blocking its thread. Each waiter
// brings its own one-slot channel on its own executor and is handed the
// lock through it; the lock itself is bound to no I/O context, so it may
// outlive the context that ran the tasks (the shell tears the context down
// before the service).
class ProxyService::Lifecycle {
 public:
  using Turn = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

  // Returns at once when the lock is free; otherwise queues a channel and suspends until unlock()
  // sends on it. The lock is not recursive: a task that already holds it and calls this again
  // waits for itself forever.
  asio::awaitable<void> lock() {
    auto executor = co_await asio::this_coro::executor;
    std::shared_ptr<Turn> turn;
    {
      // The guard's scope ends before the co_await below, so the std::mutex is never held while
      // the task is suspended.
      std::lock_guard guard(mutex_);
      if (!held_) {
        held_ = true;
        co_return;
      }
      // The one-slot buffer covers an unlock() that runs after the push but before the receive has
      // begun: the send is stored and the receive then completes from it.
      turn = std::make_shared<Turn>(executor, 1);
      waiters_.push_back(turn);
    }
    co_await turn->async_receive(asio::use_awaitable);
  }

  // Hands the lock to the longest waiter and leaves held_ true, so a newcomer cannot slip in
  // between. With A holding and B and C queued, A's unlock wakes B while C stays queued; held_
  // turns false only when no live waiter is left.
  void unlock() {
    std::lock_guard guard(mutex_);
    while (!waiters_.empty()) {
      auto next = waiters_.front().lock();
      waiters_.pop_front();
      // A waiter whose task is gone is passed over.
      if (next && next->try_send(boost::system::error_code{})) return;
    }
    held_ = false;
  }

 private:
  std::mutex mutex_;
  bool held_ = false;
  // Weak, because the waiting coroutine owns its channel: when its frame is destroyed the pointer
  // expires, and unlock() can tell that nobody is there.
  std::deque<std::weak_ptr<Turn>> waiters_;
};

namespace {

// The explicit opt-in to a listen address off loopback, and where the
// access token that peers off loopback must present is kept.
constexpr const char* kRemoteAccessVariable = "VELMORA_PROXY_REMOTE_ACCESS";
constexpr std::string_view kAccessTokenAccount = "proxy-access-token";

// Releases the lifecycle lock however the operation ends.
template <class L>
struct Unlock {
  L& lock;
  ~Unlock() { lock.unlock(); }
};

// Precondition: the result holds an error; calling error() on a successful one is undefined.
template <class T>
std::string error_of(const base::Result<T>& r) {
  return r.error().to_string();
}

}  // namespace

ProxyService::ProxyService(std::shared_ptr<database::Database> db, asio::io_context& io, ServerDeps deps,
                           RouteHandlers handlers)
    : db_(std::move(db)), io_(io), deps_(std::move(deps)), handlers_(std::move(handlers)),
      lifecycle_(std::make_unique<Lifecycle>()) {
  // Filled in before any server exists, so the service's own database work and every server,
  // through the copy made in deps_for, share one pool.
  if (!deps_.blocking) deps_.blocking = std::make_shared<BlockingPool>();
}

// Defined here because the unique_ptr needs the complete Lifecycle type to delete it.
ProxyService::~ProxyService() = default;

std::shared_ptr<IoPool> ProxyService::io_pool() {
  // Under the lifecycle lock: starts and restarts come one at a time.
  if (!io_pool_) io_pool_ = std::make_shared<IoPool>();
  // Made at the first start and then kept, so a restart reuses the same pool.
  return io_pool_;
}

// Hands out a shared reference, so a caller can go on using the server even if a stop empties the
// slot meanwhile.
std::shared_ptr<ProxyServer> ProxyService::current() const {
  std::lock_guard lock(mutex_);
  return server_;
}

bool ProxyService::is_proxy_service_running() const { return current() != nullptr; }

ProxyStatus ProxyService::proxy_status() const {
  auto server = current();
  return server ? get_proxy_server_status(*server) : ProxyStatus{};
}

asio::awaitable<std::expected<ProxyServerInfo, std::string>> ProxyService::start_proxy_service() {
  co_await lifecycle_->lock();
  Unlock<Lifecycle> unlock{*lifecycle_};
  using Outcome = std::expected<ProxyServerInfo, std::string>;

  // The outer optional records whether a step ran at all, the inner result how it went. An empty
  // `switched` means the switch was already on or the read before it failed.
  std::optional<base::Result<records::GlobalProxyConfig>> global;
  std::optional<base::Result<void>> switched;
  std::optional<base::Result<records::ProxyConfig>> config;
  co_await run_blocking(*deps_.blocking, [&] {
    database::ProxyConfigStore proxy_config{*db_};
    global = proxy_config.get_global_proxy_config();
    if (!*global) return;
    if (!(*global)->proxy_enabled) {
      auto on = **global;
      on.proxy_enabled = true;
      switched = proxy_config.update_global_proxy_config(on);
      if (!*switched) return;
    }
    config = proxy_config.get_proxy_config();
  });
  // These checks follow the order of the steps above: `config` is empty if an earlier step failed,
  // so it may be dereferenced only after the first two checks have passed.
  if (!*global) co_return Outcome(std::unexpect, fill(msg::kGetGlobalConfigFailed, {error_of(*global)}));
  if (switched && !*switched) co_return Outcome(std::unexpect, fill(msg::kUpdateMasterSwitchFailed, {error_of(*switched)}));
  if (!*config) co_return Outcome(std::unexpect, fill(msg::kGetConfigFailed, {error_of(*config)}));

  // Starting twice is no error: the caller gets the running server's address and port, with the
  // time of this call as the third field. The master switch has been turned on by then if it was
  // off.
  if (auto running = current()) {
    auto status = get_proxy_server_status(*running);
    co_return ProxyServerInfo{status.address, status.port, base::format_rfc3339(base::utc_now())};
  }

  auto deps = deps_for(**config);
  if (!deps) co_return Outcome(std::unexpect, fill(msg::kStartServerFailed, {deps.error()}));
  auto server = new_proxy_server(io_, **config, db_, std::move(*deps), handlers_, io_pool());
  ProxyResult<ProxyServerInfo> started = co_await start_proxy_server_core(*server);
  if (!started) co_return Outcome(std::unexpect, fill(msg::kStartServerFailed, {started.error().to_string()}));

  // The server is already listening here but not yet in the slot. If the port cannot be saved it
  // has to be stopped now, since no later stop could reach it.
  if (auto saved = co_await save_dynamic_port(**config, started->port); !saved) {
    ProxyResult<void> stopped = co_await stop_proxy_server_core(*server);
    (void)stopped;
    co_return Outcome(std::unexpect, std::move(saved.error()));
  }
  {
    std::lock_guard lock(mutex_);
    server_ = server;
  }
  base::log::info(msg::kServiceTarget, "{}", fill(msg::kServiceStarted, {started->address, std::to_string(started->port)}));
  co_return std::move(*started);
}

asio::awaitable<std::expected<void, std::string>> ProxyService::stop_proxy_service() {
  co_await lifecycle_->lock();
  Unlock<Lifecycle> unlock{*lifecycle_};
  using Outcome = std::expected<void, std::string>;
  std::shared_ptr<ProxyServer> server;
  {
    std::lock_guard lock(mutex_);
    // Moving out leaves the slot null, so the service reports itself as stopped even while the
    // accept loop is still ending, and also when the stop below fails.
    server = std::move(server_);
  }
  if (!server) co_return Outcome(std::unexpect, std::string(msg::kServiceNotRunning));
  ProxyResult<void> stopped = co_await stop_proxy_server_core(*server);
  if (!stopped) co_return Outcome(std::unexpect, fill(msg::kStopServerFailed, {stopped.error().to_string()}));

  std::optional<base::Result<records::GlobalProxyConfig>> global;
  std::optional<base::Result<void>> switched;
  co_await run_blocking(*deps_.blocking, [&] {
    database::ProxyConfigStore proxy_config{*db_};
    global = proxy_config.get_global_proxy_config();
    // Nothing is written when the switch is already off; `switched` then stays empty and the check
    // below passes over it.
    if (!*global || !(*global)->proxy_enabled) return;
    auto off = **global;
    off.proxy_enabled = false;
    switched = proxy_config.update_global_proxy_config(off);
  });
  if (!*global) co_return Outcome(std::unexpect, fill(msg::kGetGlobalConfigFailed, {error_of(*global)}));
  // The server is down by now, so a switch that could not be written is only logged and the stop
  // still succeeds.
  if (switched && !*switched)
    base::log::warn(msg::kServiceTarget, "{}", fill(msg::kUpdateMasterSwitchFailed, {error_of(*switched)}));
  base::log::info(msg::kServiceTarget, msg::kServiceStopped);
  co_return Outcome{};
}

std::expected<ServerDeps, std::string> ProxyService::deps_for(const records::ProxyConfig& config) const {
  ServerDeps deps = deps_;
  boost::system::error_code ec;
  auto address = asio::ip::make_address(config.listen_address, ec);
  // An unusable address is the server's to refuse; loopback needs nothing.
  if (ec || address.is_loopback()) return deps;
  const char* opted_in = std::getenv(kRemoteAccessVariable);
  // Only the exact text "1" opts in; "true" or "yes" counts as unset.
  if (!opted_in || std::string_view(opted_in) != "1") return deps;
  auto store = core::credential_store();
  auto kept = store->get(kAccessTokenAccount);
  // A store that cannot be read ends the start instead of leading to a new token, which would
  // replace one that peers may already use. An absent or empty entry falls through to generation.
  if (!kept) return std::unexpected(fill(msg::kAccessTokenUnavailable, {kept.error().message()}));
  if (*kept && !(*kept)->empty()) {
    deps.remote_access_token = **kept;
    return deps;
  }
  std::array<unsigned char, 32> bytes{};
  // RAND_bytes reports success with 1 only. The 32 bytes become 64 hexadecimal characters.
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
    return std::unexpected(fill(msg::kAccessTokenUnavailable, {"no random bytes"}));
  std::string token = base::hex_lower(bytes);
  // Stored before use, so that the token this server demands is also the one the next start finds.
  if (auto stored = store->set(kAccessTokenAccount, token); !stored)
    return std::unexpected(fill(msg::kAccessTokenUnavailable, {stored.error().message()}));
  deps.remote_access_token = std::move(token);
  return deps;
}

// A port the system chose is kept for the next start.
asio::awaitable<std::expected<void, std::string>> ProxyService::save_dynamic_port(const records::ProxyConfig& config,
                                                                                 std::uint16_t port) {
  // Only port 0 asks the system to choose. If it then binds 49731, the row is rewritten with
  // 49731; with a configured 8080 nothing is written.
  if (config.listen_port != 0) co_return std::expected<void, std::string>{};
  auto kept = config;
  kept.listen_port = port;
  std::optional<base::Result<void>> saved;
  co_await run_blocking(*deps_.blocking, [&] { saved = database::ProxyConfigStore(*db_).update_proxy_config(kept); });
  if (!*saved) co_return std::unexpected(fill(msg::kSaveDynamicPortFailed, {error_of(*saved)}));
  co_return std::expected<void, std::string>{};
}

// Saves first, then applies the settings to a running server. The value is true only after a
// restart; false means that no server ran or that the settings were applied in place.
asio::awaitable<std::expected<bool, std::string>> ProxyService::update_proxy_config(records::ProxyConfig config) {
  using Outcome = std::expected<bool, std::string>;
  std::optional<base::Result<records::ProxyConfig>> stored;
  std::optional<base::Result<void>> saved;
  co_await run_blocking(*deps_.blocking, [&] {
    database::ProxyConfigStore proxy_config{*db_};
    stored = proxy_config.get_proxy_config();
    if (!*stored) return;
    // The takeover flag is carried over from the stored row, so whatever the caller put in that
    // field is ignored.
    config.live_takeover_active = (*stored)->live_takeover_active;
    saved = proxy_config.update_proxy_config(config);
  });
  if (!*stored) co_return Outcome(std::unexpect, fill(msg::kGetConfigFailed, {error_of(*stored)}));
  if (!*saved) co_return Outcome(std::unexpect, fill(msg::kSaveConfigFailed, {error_of(*saved)}));

  // From here on the stored settings are the new ones, whatever follows.
  co_await lifecycle_->lock();
  Unlock<Lifecycle> unlock{*lifecycle_};
  auto running = current();
  if (!running) co_return false;
  if (config.listen_address == (*stored)->listen_address && config.listen_port == (*stored)->listen_port) {
    update_server_config(*running, config);
    base::log::info(msg::kServiceTarget, msg::kAppliedInPlace);
    co_return false;
  }

  // A restart on the new address; the slot stays empty when it fails.
  {
    std::lock_guard lock(mutex_);
    server_.reset();
  }
  ProxyResult<void> stopped = co_await stop_proxy_server_core(*running);
  // Drops this task's hold on the old server before its successor is built; a caller of current()
  // may still keep it alive.
  running.reset();
  if (!stopped) co_return Outcome(std::unexpect, fill(msg::kStopBeforeRestartFailed, {stopped.error().to_string()}));
  auto deps = deps_for(config);
  if (!deps) co_return Outcome(std::unexpect, fill(msg::kRestartFailed, {deps.error()}));
  auto server = new_proxy_server(io_, config, db_, std::move(*deps), handlers_, io_pool());
  ProxyResult<ProxyServerInfo> started = co_await start_proxy_server_core(*server);
  if (!started) co_return Outcome(std::unexpect, fill(msg::kRestartFailed, {started.error().to_string()}));
  if (auto kept = co_await save_dynamic_port(config, started->port); !kept) {
    ProxyResult<void> again = co_await stop_proxy_server_core(*server);
    (void)again;
    co_return Outcome(std::unexpect, std::move(kept.error()));
  }
  {
    std::lock_guard lock(mutex_);
    server_ = server;
  }
  base::log::info(msg::kServiceTarget, msg::kRestarted);
  co_return true;
}

// Reads the database on the calling thread, which is why exit_cleanup calls it inside
// run_blocking. A row that cannot be read counts as not taken over.
ProxyTakeoverStatus ProxyService::get_takeover_status() const {
  database::ProxyConfigStore proxy_config{*db_};
  auto flag = [&](std::string_view app) {
    auto row = proxy_config.get_app_proxy_config(app);
    return row && row->enabled;
  };
  ProxyTakeoverStatus status;
  status.claude = flag("claude");
  status.codex = flag("codex");
  status.gemini = flag("gemini");
  return status;
}

// Breakers live in the running server's router, so without a server there is nothing to reset. The
// local `server` keeps that router alive through the call, even if a stop happens meanwhile.
void ProxyService::reset_provider_breaker(std::string_view provider_id, std::string_view app_type) const {
  auto server = current();
  if (!server) return;
  if (const auto& router = server->state().provider_router) router->reset_breaker(provider_id, app_type);
  base::log::info(msg::kServiceTarget, "{}", fill(msg::kBreakerReset, {provider_id, app_type}));
}

// Reaches only the breakers of a running server and stores nothing itself; without one it leaves
// just a debug line.
void ProxyService::update_breaker_configs(const records::CircuitBreakerConfig& config) const {
  auto server = current();
  if (!server) {
    base::log::debug(msg::kServiceTarget, msg::kBreakersNextStart);
    return;
  }
  if (const auto& router = server->state().provider_router) router->update_all_breaker_configs(config);
  base::log::info(msg::kServiceTarget, msg::kBreakersUpdated);
}

void ProxyService::update_app_breaker_configs(std::string_view app_type,
                                              const records::CircuitBreakerConfig& config) const {
  auto server = current();
  if (!server) {
    base::log::debug(msg::kServiceTarget, "{}", fill(msg::kAppBreakersNextStart, {app_type}));
    return;
  }
  if (const auto& router = server->state().provider_router) router->update_app_breaker_configs(app_type, config);
  base::log::info(msg::kServiceTarget, "{}", fill(msg::kAppBreakersUpdated, {app_type}));
}

// Must be called without the lifecycle lock, since stop_proxy_service takes it. A failed stop is
// logged and the restore still goes ahead, so the live configurations do not stay redirected
// because of it.
asio::awaitable<std::expected<void, std::string>> ProxyService::stop_with_restore_keep_state() {
  if (is_proxy_service_running()) {
    auto stopping = stop_proxy_service();
    auto stopped = co_await std::move(stopping);
    if (!stopped) base::log::warn(msg::kServiceTarget, "{}", fill(msg::kStopContinuing, {stopped.error()}));
  } else {
    base::log::warn(msg::kServiceTarget, "{}", fill(msg::kStopContinuing, {msg::kServiceNotRunning}));
  }
  // Starts out as success; the first step that fails replaces it and skips the rest.
  std::expected<void, std::string> outcome;
  co_await run_blocking(*deps_.blocking, [&] {
    if (auto restored = restore_all_live_configs(*this); !restored) {
      outcome = std::unexpected(restored.error());
      return;
    }
    // Backups are deleted only after the restore has succeeded; after a failed one they are still
    // there for another attempt.
    database::ProxyStateStore proxy_state{*db_};
    if (auto deleted = proxy_state.delete_all_live_backups(); !deleted) {
      outcome = std::unexpected(fill(msg::kDeleteBackupsFailed, {error_of(deleted)}));
      return;
    }
    if (auto cleared = proxy_state.clear_all_provider_health(); !cleared) {
      outcome = std::unexpected(fill(msg::kResetHealthFailed, {error_of(cleared)}));
      return;
    }
    base::log::info(msg::kServiceTarget, msg::kStoppedKeepingState);
  });
  co_return outcome;
}

// Leftover backups count as a takeover even when all three flags are off, so an interrupted one is
// restored too. A failed backup query counts as none. Errors are logged or dropped, as nothing is
// returned to the caller.
asio::awaitable<void> ProxyService::exit_cleanup() {
  bool taken_over = false;
  co_await run_blocking(*deps_.blocking, [&] {
    auto flags = get_takeover_status();
    auto backups = database::ProxyStateStore(*db_).has_live_backups();
    taken_over = flags.claude || flags.codex || flags.gemini || (backups && *backups);
  });
  if (taken_over) {
    auto restoring = stop_with_restore_keep_state();
    auto restored = co_await std::move(restoring);
    if (!restored) base::log::error(msg::kServiceTarget, "{}", restored.error());
  } else if (is_proxy_service_running()) {
    auto stopping = stop_proxy_service();
    auto stopped = co_await std::move(stopping);
    (void)stopped;
  }
}

// Both the host and its callback are optional; without either this does nothing.
void ProxyService::refresh_tray_menu() const {
  if (deps_.failover_host && deps_.failover_host->refresh_tray) (void)deps_.failover_host->refresh_tray();
}

std::shared_ptr<ProxyService> new_proxy_service(std::shared_ptr<database::Database> db, asio::io_context& io,
                                                ServerDeps deps) {
  return std::make_shared<ProxyService>(std::move(db), io, std::move(deps), handlers::endpoint_route_handlers());
}

}  // namespace velmora::proxy
