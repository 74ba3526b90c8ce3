#pragma once
// The shared upstream HTTP client and the global upstream proxy. One pooled
// client (HTTP/1.1 and HTTP/2, TLS with verification, http, https, socks5
// and socks5h proxies) serves every outbound call of the application; it is
// rebuilt whenever the global proxy setting changes, and callers always get
// the one in force.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "proxy/clients/body.hpp"
#include "proxy/clients/header_map.hpp"
#include "proxy/clients/hyper_client.hpp"

namespace velmora::proxy {

namespace detail {
class CurlClient;
class H1Pool;
}

// The settings every client built here has.
struct HttpClientSettings {
  std::chrono::milliseconds timeout{std::chrono::seconds(600)};  // whole request, body included
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(30)};
  std::chrono::seconds tcp_keepalive{60};
  long max_idle_connections = 10;
  // Trust anchors in place of the system's bundle, for upstreams and TLS
  // proxies alike (tests).
  std::optional<std::filesystem::path> ca_file;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HeaderMap headers;
  std::string body;
  // The whole request's limit in place of the client's.
  std::optional<std::chrono::milliseconds> timeout;
};

struct HttpResponse {
  std::uint16_t status = 0;
  HttpVersion version = HttpVersion::Http11;
  HeaderMap headers;
  ChunkStream body;
};

struct HttpError {
  enum class Kind : std::uint8_t { Builder, Connect, Timeout, Request };
  Kind kind = Kind::Request;
  std::string message;
  bool is_timeout() const noexcept { return kind == Kind::Timeout; }
};

// A handle on a pooled client; copies share its connections. Requests
// still running when the handle in force is replaced finish on the client
// they started on.
class HttpClient {
 public:
  // The reply head, its body following as the caller pulls. Content
  // encodings are left as the upstream sent them.
  boost::asio::awaitable<std::expected<HttpResponse, HttpError>> send(HttpRequest request) const;

 private:
  friend class HttpClientHub;
  explicit HttpClient(std::shared_ptr<detail::CurlClient> core);
  std::shared_ptr<detail::CurlClient> core_;
  // Kept HTTP/1.1 connections for the plain-http requests no proxy stands
  // between; everything else goes through `core_`.
  std::shared_ptr<detail::H1Pool> pool_;
};

// The reply of the shared client as an upstream reply.
UpstreamResponse shared_response(HttpResponse response);

// The process-wide facts of the outbound side: the client in force, the
// global proxy URL in force and the port of the local proxy.
class HttpClientHub {
 public:
  explicit HttpClientHub(HttpClientSettings settings = {});

  // A new client: through the given proxy for every scheme; without one,
  // through the proxies of the environment unless they lead back into
  // the local proxy. The error text names the URL only masked.
  std::expected<HttpClient, std::string> build_http_client(const std::optional<std::string>& proxy_url) const;
  std::expected<void, std::string> init_http_client(std::optional<std::string> proxy_url);
  std::expected<void, std::string> apply_global_proxy_url(std::optional<std::string> proxy_url);
  HttpClient get_http_client() const;
  std::optional<std::string> current_proxy_url() const;

  void set_local_proxy_port(std::uint16_t port);
  bool is_local_proxy_port(std::optional<std::uint16_t> port) const;
  bool system_proxy_points_to_local_proxy() const;

 private:
  HttpClientSettings settings_;
  mutable std::shared_mutex client_mutex_;
  std::optional<HttpClient> client_;
  mutable std::shared_mutex url_mutex_;
  std::optional<std::optional<std::string>> url_record_;
  mutable std::shared_mutex port_mutex_;
  std::optional<std::uint16_t> port_record_;
};

// The port the local proxy is assumed to listen on before it has started.
inline constexpr std::uint16_t kDefaultLocalProxyPort = 15721;

// "localhost" in any case, 127.0.0.0/8 and ::1 (with or without brackets).
bool is_loopback_host(std::string_view host);

// A proxy URL for logs and messages: scheme, host and a non-default port,
// never user information, path or query; a fixed mask for a text that does
// not parse as a URL.
std::string mask_proxy_url(std::string_view url);
inline constexpr std::string_view kUnparsableProxyMask = "<invalid proxy URL>";

}  // namespace velmora::proxy
