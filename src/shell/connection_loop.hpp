#pragma once
// The transport's listeners and connections: accepts on 127.0.0.1 and on
// the Unix socket (peers of the same user only), then serves each
// connection, request after request while it is kept alive, through the
// router: an answer is written, or the event stream is served until it
// ends.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "base/app_error.hpp"
#include "shell/event_hub.hpp"
#include "shell/ipc_auth.hpp"

namespace velmora::shell {

class IpcRouter;

class ConnectionLoop {
 public:
  ConnectionLoop(boost::asio::io_context& runtime, IpcRouter& router, EventHub& events, std::string token,
                 std::size_t max_body_bytes);
  ~ConnectionLoop();
  ConnectionLoop(const ConnectionLoop&) = delete;
  ConnectionLoop& operator=(const ConnectionLoop&) = delete;

  // Opens both listeners (the socket file owner-only); `port` 0 lets the
  // system choose. Nothing is accepted until start().
  base::Result<void> bind(std::uint16_t port, const std::filesystem::path& socket);
  std::uint16_t port() const { return port_; }
  void start();
  // Closes both listeners; run it on the runtime.
  void close();

 private:
  struct Listeners;

  boost::asio::awaitable<void> accept_tcp();
  boost::asio::awaitable<void> accept_unix();
  template <class Connection>
  boost::asio::awaitable<void> serve(Connection connection, Transport transport);

  boost::asio::io_context& runtime_;
  IpcRouter& router_;
  EventHub& events_;
  std::string token_;
  std::size_t max_body_bytes_;
  std::uint16_t port_ = 0;
  std::unique_ptr<Listeners> listeners_;
};

}  // namespace velmora::shell
