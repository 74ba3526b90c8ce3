#include "proxy/service.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/log.hpp"
#include "base/messages.hpp"
#include "base/time.hpp"
#include "database/dao/proxy_config.hpp"
#include "database/database.hpp"
#include "proxy/blocking.hpp"
#include "proxy/handlers/endpoints.hpp"
#include "proxy/messages.hpp"
#include "proxy/server.hpp"

namespace velmora::proxy {

namespace asio = boost::asio;
using base::msg::fill;

// A lock that a task waits for without blocking its thread: a channel
// with room for one token.
class ProxyService::Lifecycle {
 public:
  explicit Lifecycle(asio::io_context& io) : tokens_(io, 1) {}
  asio::awaitable<void> lock() { co_await tokens_.async_send(boost::system::error_code{}, asio::use_awaitable); }
  void unlock() {
    tokens_.try_receive([](boost::system::error_code) {});
  }

 private:
  asio::experimental::concurrent_channel<void(boost::system::error_code)> tokens_;
};

namespace {

// Releases the lifecycle lock however the operation ends.
template <class L>
struct Unlock {
  L& lock;
  ~Unlock() { lock.unlock(); }
};

template <class T>
std::string error_of(const base::Result<T>& r) {
  return r.error().to_string();
}

}  // namespace

ProxyService::ProxyService(std::shared_ptr<database::Database> db, asio::io_context& io, ServerDeps deps,
                           RouteHandlers handlers)
    : db_(std::move(db)), io_(io), deps_(std::move(deps)), handlers_(std::move(handlers)),
      lifecycle_(std::make_unique<Lifecycle>(io)) {
  if (!deps_.blocking) deps_.blocking = std::make_shared<BlockingPool>();
}

ProxyService::~ProxyService() = default;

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
  if (!*global) co_return Outcome(std::unexpect, fill(msg::kGetGlobalConfigFailed, {error_of(*global)}));
  if (switched && !*switched) co_return Outcome(std::unexpect, fill(msg::kUpdateMasterSwitchFailed, {error_of(*switched)}));
  if (!*config) co_return Outcome(std::unexpect, fill(msg::kGetConfigFailed, {error_of(*config)}));

  if (auto running = current()) {
    auto status = get_proxy_server_status(*running);
    co_return ProxyServerInfo{status.address, status.port, base::format_rfc3339(base::utc_now())};
  }

  auto server = new_proxy_server(io_, **config, db_, deps_, handlers_);
  ProxyResult<ProxyServerInfo> started = co_await start_proxy_server_core(*server);
  if (!started) co_return Outcome(std::unexpect, fill(msg::kStartServerFailed, {started.error().to_string()}));

  // A port the system chose is kept for the next start.
  if ((*config)->listen_port == 0) {
    auto kept = **config;
    kept.listen_port = started->port;
    std::optional<base::Result<void>> saved;
    co_await run_blocking(*deps_.blocking, [&] { saved = database::ProxyConfigStore(*db_).update_proxy_config(kept); });
    if (!*saved) {
      ProxyResult<void> stopped = co_await stop_proxy_server_core(*server);
      (void)stopped;
      co_return Outcome(std::unexpect, fill(msg::kSaveDynamicPortFailed, {error_of(*saved)}));
    }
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
    if (!*global || !(*global)->proxy_enabled) return;
    auto off = **global;
    off.proxy_enabled = false;
    switched = proxy_config.update_global_proxy_config(off);
  });
  if (!*global) co_return Outcome(std::unexpect, fill(msg::kGetGlobalConfigFailed, {error_of(*global)}));
  if (switched && !*switched)
    base::log::warn(msg::kServiceTarget, "{}", fill(msg::kUpdateMasterSwitchFailed, {error_of(*switched)}));
  base::log::info(msg::kServiceTarget, msg::kServiceStopped);
  co_return Outcome{};
}

std::shared_ptr<ProxyService> new_proxy_service(std::shared_ptr<database::Database> db, asio::io_context& io,
                                                ServerDeps deps) {
  return std::make_shared<ProxyService>(std::move(db), io, std::move(deps), handlers::endpoint_route_handlers());
}

}  // namespace velmora::proxy
