#pragma once
// Servers the client tests talk to, all on loopback with ephemeral ports:
// a scripted upstream that records the raw bytes it receives, an HTTP
// proxy (CONNECT and absolute-form), a SOCKS5 proxy, a listener that never
// accepts, a test CA made with the openssl command, and nghttpd for
// HTTP/2.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/test_support.hpp"

namespace velmora::testing {

// Runs a coroutine to its end on a fresh event loop of the calling thread.
template <class T>
T run_async(boost::asio::awaitable<T> op) {
  boost::asio::io_context io;
  auto future = boost::asio::co_spawn(io, std::move(op), boost::asio::use_future);
  io.run();
  return future.get();
}

// Every proxy variable of the environment cleared while it lives, so that
// a developer's own proxy settings never steer a test.
class CleanProxyEnv {
 public:
  CleanProxyEnv() {
    for (const char* name : {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy",
                             "NO_PROXY", "no_proxy"}) {
      vars_.push_back(std::make_unique<ScopedEnv>(name, std::nullopt));
    }
  }

 private:
  std::vector<std::unique_ptr<ScopedEnv>> vars_;
};

// A CA and a certificate for localhost, 127.0.0.1 and ::1 signed by it.
class TestPki {
 public:
  TestPki();
  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }
  std::filesystem::path ca_file() const { return dir_ / "ca.pem"; }
  std::shared_ptr<boost::asio::ssl::context> server_context() const;

 private:
  TempDir dir_;
  bool ok_ = false;
  std::string error_;
};

// The event loop of one test's servers, on a thread of its own.
class ServerLoop {
 public:
  ServerLoop();
  ~ServerLoop();
  boost::asio::io_context& io() { return io_; }

 private:
  boost::asio::io_context io_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  std::thread thread_;
};

struct Step {
  std::chrono::milliseconds delay{0};
  std::string bytes;
};

// What the upstream does once it has read a request.
struct Script {
  std::vector<Step> steps;
  bool close_without_reply = false;
  // Keep the connection open after the steps (a stalled upstream).
  bool hold_open = false;
};

std::string http_reply(int status, const std::vector<std::pair<std::string, std::string>>& headers,
                       const std::string& body);

class FakeUpstream {
 public:
  using Responder = std::function<Script(const std::string& raw_request)>;
  FakeUpstream(ServerLoop& loop, Responder responder, std::shared_ptr<boost::asio::ssl::context> tls = nullptr);
  ~FakeUpstream();
  std::uint16_t port() const { return port_; }
  // Every request read, byte for byte (head and body).
  std::vector<std::string> requests() const;
  std::size_t connections() const;
  // Bytes that arrived on a connection after its one request.
  std::string trailing() const;
  // When each step's bytes were written.
  std::vector<std::chrono::steady_clock::time_point> sent_times() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
  std::uint16_t port_ = 0;
};

struct ProxyOptions {
  std::optional<std::string> credentials;  // "user:password" the proxy demands
  std::shared_ptr<boost::asio::ssl::context> tls;  // an https proxy
  std::string reply_extra;  // bytes sent right after the CONNECT reply head
};

// An HTTP proxy: CONNECT tunnels and absolute-form requests.
class HttpProxy {
 public:
  HttpProxy(ServerLoop& loop, ProxyOptions options = {});
  ~HttpProxy();
  std::uint16_t port() const { return port_; }
  // The request heads received, byte for byte.
  std::vector<std::string> heads() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
  std::uint16_t port_ = 0;
};

// A SOCKS5 proxy (no authentication, or user and password).
class Socks5Proxy {
 public:
  Socks5Proxy(ServerLoop& loop, std::optional<std::pair<std::string, std::string>> credentials = std::nullopt);
  ~Socks5Proxy();
  std::uint16_t port() const { return port_; }
  // "domain:localhost:443" or "ipv4:127.0.0.1:443" per request.
  std::vector<std::string> targets() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
  std::uint16_t port_ = 0;
};

// A listener whose queue is full: connection attempts to it hang.
class UnacceptingListener {
 public:
  UnacceptingListener();
  ~UnacceptingListener();
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::vector<int> fillers_;
  std::uint16_t port_ = 0;
};

// nghttpd serving a folder over TLS with HTTP/2.
class Http2Server {
 public:
  Http2Server(const TestPki& pki, const std::filesystem::path& htdocs);
  ~Http2Server();
  bool ok() const { return pid_ > 0 && ready_; }
  std::uint16_t port() const { return port_; }

 private:
  long pid_ = -1;
  bool ready_ = false;
  std::uint16_t port_ = 0;
};

// A port on loopback with nothing listening on it.
std::uint16_t closed_port();

}  // namespace velmora::testing
