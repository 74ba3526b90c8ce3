#pragma once
// The application service that owns the local proxy server: one instance
// for the whole run, created with the application state. Commands start,
// stop and query the server through it. What it holds here is what
// starting, stopping and the status need; takeover and provider switching
// build on it.

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <memory>
#include <mutex>
#include <string>

#include "proxy/routes.hpp"
#include "proxy/server_state.hpp"
#include "proxy/status.hpp"

namespace boost::asio {
class io_context;
}

namespace velmora::proxy {

class ProxyServer;

class ProxyService {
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
  bool is_proxy_service_running() const;
  // The running server's status; a record with `running` false without one.
  ProxyStatus proxy_status() const;

  const std::shared_ptr<database::Database>& db() const { return db_; }
  BlockingPool& blocking() { return *deps_.blocking; }

 private:
  class Lifecycle;

  std::shared_ptr<ProxyServer> current() const;

  std::shared_ptr<database::Database> db_;
  boost::asio::io_context& io_;
  ServerDeps deps_;
  RouteHandlers handlers_;
  // Starts and stops one at a time.
  std::unique_ptr<Lifecycle> lifecycle_;
  mutable std::mutex mutex_;
  std::shared_ptr<ProxyServer> server_;
};

std::shared_ptr<ProxyService> new_proxy_service(std::shared_ptr<database::Database> db, boost::asio::io_context& io,
                                                ServerDeps deps = {});

}  // namespace velmora::proxy
