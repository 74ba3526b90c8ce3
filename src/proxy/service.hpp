#pragma once
// The application service that owns the local proxy server: one instance
// for the whole run, created with the application state. Commands start,
// stop and query the server through it. What it holds here is what
// starting, stopping and the status need; takeover and provider switching
// build on it.

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "proxy/routes.hpp"
#include "proxy/server_state.hpp"
#include "proxy/service_records.hpp"
#include "proxy/status.hpp"
#include "services/provider/proxy_takeover.hpp"
#include "services/provider/switch_lock.hpp"

namespace boost::asio {
class io_context;
}

namespace velmora::core {
class UiEventSink;
}

namespace velmora::proxy {

class ProxyServer;
class IoPool;

class ProxyService final : public services::provider::ProxyTakeover {
 public:
  // Servers it starts run on `io`; blocking database work runs on a pool of
  // its own.
  ProxyService(std::shared_ptr<database::Database> db, boost::asio::io_context& io, ServerDeps deps = {},
               RouteHandlers handlers = {});
  ~ProxyService();
  ProxyService(const ProxyService&) = delete;
  ProxyService& operator=(const ProxyService&) = delete;

  // Starts the server with the stored settings (turning the master switch
  // on first); while one runs, answers its address and port. Errors are
  // texts.
  boost::asio::awaitable<std::expected<ProxyServerInfo, std::string>> start_proxy_service();
  // Stops the server and turns the master switch off.
  boost::asio::awaitable<std::expected<void, std::string>> stop_proxy_service();
  // Whether a started server is held.
  bool is_proxy_service_running() const override;
  // The running server's status; a record with `running` false without one.
  ProxyStatus proxy_status() const;

  // Stores new server settings (the takeover mark is kept as stored) and,
  // while a server runs, applies them: in place when the address and port
  // stay, else by a restart on the new address. True after a restart, when
  // the taken-over tools must be pointed at the new address.
  boost::asio::awaitable<std::expected<bool, std::string>> update_proxy_config(records::ProxyConfig config);
  // The takeover flag of each tool; a row that cannot be read counts as
  // off. Blocks on the database.
  ProxyTakeoverStatus get_takeover_status() const;
  // The breakers of the running server: one closed (none is created),
  // every one or one tool's given new thresholds. Nothing without a server.
  void reset_provider_breaker(std::string_view provider_id, std::string_view app_type) const;
  void update_breaker_configs(const records::CircuitBreakerConfig& config) const;
  void update_app_breaker_configs(std::string_view app_type, const records::CircuitBreakerConfig& config) const;
  // The exit's clean-up: with a tool taken over, its files are given back
  // while the takeover flags stay (the next start takes it over again);
  // otherwise a running server is stopped.
  boost::asio::awaitable<void> exit_cleanup();
  boost::asio::awaitable<std::expected<void, std::string>> stop_with_restore_keep_state();
  // Rebuilds the tray menu where the shell gave a way to; a failure there
  // is the tray's own business.
  void refresh_tray_menu() const;
  // What the failover switch needs of the desktop host; none without one.
  const FailoverHost* failover_host() const { return deps_.failover_host.get(); }

  // The takeover road of the provider service (service_takeover.cpp).
  services::provider::SwitchLockManager::Guard acquire_switch_lock(records::AppType app) override;
  Outcome switch_provider_in_takeover(records::AppType app, std::string_view provider_id) override;
  bool live_config_has_placeholder(records::AppType app) override;
  Outcome refresh_takeover_backup(records::AppType app, const records::Provider& provider) override;
  Outcome sync_claude_live_in_takeover(const records::Provider& provider) override;
  Outcome sync_codex_live_in_takeover(const records::Provider& provider) override;
  Outcome set_takeover_for_app(records::AppType app, bool enable) override;

  const std::shared_ptr<database::Database>& db() const { return db_; }
  BlockingPool& blocking() { return *deps_.blocking; }

  // The takeover's own needs (service_takeover.cpp): the running server,
  // start and stop run to completion on the calling thread (never an I/O
  // thread of `io`), and where UI events go (none until the shell sets it).
  std::shared_ptr<ProxyServer> running_server() const { return current(); }
  std::expected<ProxyServerInfo, std::string> start_proxy_service_blocking();
  std::expected<void, std::string> stop_proxy_service_blocking();
  // The same sink the shell gives every part that tells the pages.
  void set_event_sink(std::shared_ptr<core::UiEventSink> sink);
  void emit_event(std::string_view event, const boost::json::value& payload) const;

 private:
  class Lifecycle;

  std::shared_ptr<ProxyServer> current() const;
  std::shared_ptr<IoPool> io_pool();
  boost::asio::awaitable<std::expected<void, std::string>> save_dynamic_port(const records::ProxyConfig& config,
                                                                              std::uint16_t port);
  // The dependencies of a server for these settings: with the access token
  // when the address is off loopback and the user opted in.
  std::expected<ServerDeps, std::string> deps_for(const records::ProxyConfig& config) const;

  std::shared_ptr<database::Database> db_;
  boost::asio::io_context& io_;
  // The connections' threads, made at the first start and kept until the
  // service ends.
  std::shared_ptr<IoPool> io_pool_;
  ServerDeps deps_;
  RouteHandlers handlers_;
  // Starts, stops and restarts one at a time, so that no start replaces a
  // server another one left running.
  std::unique_ptr<Lifecycle> lifecycle_;
  mutable std::mutex mutex_;
  std::shared_ptr<ProxyServer> server_;
  // One lock per tool, created with the service.
  services::provider::SwitchLockManager switch_locks_;
  mutable std::mutex event_mutex_;
  std::shared_ptr<core::UiEventSink> event_sink_;
};

std::shared_ptr<ProxyService> new_proxy_service(std::shared_ptr<database::Database> db, boost::asio::io_context& io,
                                                ServerDeps deps = {});

}  // namespace velmora::proxy
