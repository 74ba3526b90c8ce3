#pragma once
// The local HTTP server that the coding tools talk to instead of their
// providers: binds the configured loopback address, accepts connections on
// one accept-loop task, serves each connection as HTTP/1.1 on a task of
// its own and hands every request to the route table. One server per
// start: a stopped server is not started again.

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <mutex>

#include "proxy/error.hpp"
#include "proxy/routes.hpp"
#include "proxy/server_state.hpp"
#include "proxy/status.hpp"

namespace boost::asio {
class io_context;
}

namespace velmora::proxy {

class IoPool;

class ProxyServer {
 public:
  // The accept loop runs on `io`; each connection on a thread of `pool`,
  // or on a strand of `io` without one.
  ProxyServer(boost::asio::io_context& io, records::ProxyConfig config, std::shared_ptr<database::Database> db,
              ServerDeps deps, RouteHandlers handlers, std::shared_ptr<IoPool> pool = nullptr);
  ~ProxyServer();
  ProxyServer(const ProxyServer&) = delete;
  ProxyServer& operator=(const ProxyServer&) = delete;

  const ProxyServerState& state() const { return state_; }
  const records::ProxyConfig& config() const { return config_; }

 private:
  friend boost::asio::awaitable<ProxyResult<ProxyServerInfo>> start_proxy_server_core(ProxyServer& server);
  friend boost::asio::awaitable<ProxyResult<void>> stop_proxy_server_core(ProxyServer& server);

  struct Running;

  boost::asio::io_context& io_;
  std::shared_ptr<IoPool> pool_;
  records::ProxyConfig config_;
  ProxyServerState state_;
  RouteHandlers handlers_;
  std::mutex mutex_;
  // Present exactly while the server runs: the shutdown signal.
  std::shared_ptr<Running> shutdown_;
  // Present from a start until a stop takes it: the end of the accept loop.
  std::shared_ptr<Running> loop_;
};

// A stopped server with fresh state.
std::shared_ptr<ProxyServer> new_proxy_server(boost::asio::io_context& io, records::ProxyConfig config,
                                              std::shared_ptr<database::Database> db, ServerDeps deps = {},
                                              RouteHandlers handlers = {}, std::shared_ptr<IoPool> pool = nullptr);

// Binds listen_address:listen_port (an IP address, no name resolution; a
// loopback address only) and starts accepting. AlreadyRunning while it
// runs, BindFailed when the address is unusable.
boost::asio::awaitable<ProxyResult<ProxyServerInfo>> start_proxy_server_core(ProxyServer& server);

// Stops accepting and waits up to 5 seconds for the accept loop to end;
// connections being served finish by themselves. NotRunning when stopped.
boost::asio::awaitable<ProxyResult<void>> stop_proxy_server_core(ProxyServer& server);

// A copy of the status with the uptime and the served targets filled in.
ProxyStatus get_proxy_server_status(const ProxyServer& server);

// Replaces the settings the handlers read; the listener stays as it is.
void update_server_config(ProxyServer& server, records::ProxyConfig config);

}  // namespace velmora::proxy
