/*
 * Builds the shared outbound client, chooses its proxy and swaps it when the proxy setting
 * changes. An explicit proxy URL is checked and used; without one the environment's proxies apply,
 * unless one of them leads back to the local proxy. The hub guards the client, the recorded URL
 * and the local port with a mutex each, and holds none of them while a client is built. Callers
 * receive copies of the handle, so a swap does not take a client away from a request that already
 * holds it.
 */
#include "proxy/clients/http_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/log.hpp"
#include "base/unicode.hpp"
#include "proxy/clients/curl_client.hpp"
#include "proxy/clients/h1_client.hpp"
#include "proxy/clients/url.hpp"

namespace velmora::proxy {

namespace {

constexpr std::string_view kHttpLog = "zembra_lib::proxy::http_client";
constexpr std::array<const char*, 6> kProxyVariables = {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY",
                                                         "https_proxy", "ALL_PROXY", "all_proxy"};

// The trimmed value of an environment variable; nothing when unset, blank
// or not UTF-8.
std::optional<std::string> env_value(const char* name) {
  // The returned pointer belongs to the environment, so the trimmed text is copied before it
  // leaves this function.
  const char* raw = std::getenv(name);
  if (!raw) return std::nullopt;
  std::string_view value(raw);
  if (!base::is_valid_utf8(value)) return std::nullopt;
  value = base::trim(value);
  if (value.empty()) return std::nullopt;
  return std::string(value);
}

// An environment proxy is read as an http proxy when it names no scheme:
// "localhost:15721" is a host and a port, not a scheme and a path.
std::expected<UrlParts, std::string> parse_env_proxy(std::string_view value) {
  if (value.find("://") == std::string_view::npos) return parse_url("http://" + std::string(value));
  return parse_url(value);
}

// A value that does not parse counts as unset, so a malformed HTTP_PROXY still lets http_proxy be
// used.
std::optional<std::string> first_env(const char* upper, const char* lower) {
  for (const char* name : {upper, lower}) {
    auto value = env_value(name);
    if (value && parse_env_proxy(*value)) return value;
  }
  return std::nullopt;
}

detail::CurlProxy system_proxies() {
  detail::CurlProxy p;
  p.mode = detail::CurlProxy::Mode::System;
  p.http = first_env("HTTP_PROXY", "http_proxy").value_or("");
  p.https = first_env("HTTPS_PROXY", "https_proxy").value_or("");
  p.all = first_env("ALL_PROXY", "all_proxy").value_or("");
  // Read without the URL check of first_env, since this is a list of exceptions and not a proxy
  // address.
  p.no_proxy = env_value("NO_PROXY");
  if (!p.no_proxy) p.no_proxy = env_value("no_proxy");
  return p;
}

// Blank text means no explicit proxy; other text is returned as given, not trimmed.
std::optional<std::string> non_blank(std::optional<std::string> url) {
  if (url && base::trim(*url).empty()) return std::nullopt;
  return url;
}

std::string shown(const std::optional<std::string>& url) {
  return url ? mask_proxy_url(*url) : std::string("direct connection");
}

}  // namespace

// `core` must not be null: it is dereferenced to give the pool the same settings. core_ is
// declared before pool_ and so is initialized first, which the pool's initializer relies on.
HttpClient::HttpClient(std::shared_ptr<detail::CurlClient> core)
    : core_(std::move(core)), pool_(detail::make_h1_pool(detail::curl_settings(*core_))) {}

boost::asio::awaitable<std::expected<HttpResponse, HttpError>> HttpClient::send(HttpRequest request) const {
  return detail::h1_send(pool_, core_, std::move(request));
}

// Headers and body are moved, so the body can still be pulled as a stream by whoever holds the
// upstream reply.
UpstreamResponse shared_response(HttpResponse response) {
  return UpstreamResponse(UpstreamForm::Shared, response.status, response.version, std::move(response.headers),
                          std::move(response.body));
}

bool is_loopback_host(std::string_view host) {
  if (iequals_ascii(host, "localhost")) return true;
  // The bracketed form is how a URL writes an IPv6 host.
  std::string bare(host_without_brackets(host));
  in_addr v4{};
  if (inet_pton(AF_INET, bare.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, bare.c_str(), &v6) == 1) return std::memcmp(&v6, &in6addr_loopback, sizeof v6) == 0;
  return false;
}

std::string mask_proxy_url(std::string_view url) {
  auto parts = parse_url(url);
  // The text of a URL that does not parse may hold anything, credentials
  // included; it is never shown.
  if (!parts) return std::string(kUnparsableProxyMask);
  std::string out = parts->scheme + "://" + (parts->host.empty() ? std::string("?") : parts->host);
  if (parts->port) out += ":" + std::to_string(*parts->port);
  return out;
}

HttpClientHub::HttpClientHub(HttpClientSettings settings) : settings_(std::move(settings)) {}

// Changes nothing in the hub, so a failed build leaves the client in force as it was. An empty
// optional means following the environment; a blank string is not treated that way here, which is
// why callers run non_blank first.
std::expected<HttpClient, std::string> HttpClientHub::build_http_client(const std::optional<std::string>& proxy_url) const {
  detail::CurlProxy proxy;
  if (proxy_url) {
    const std::string& url = *proxy_url;
    auto parts = parse_url(url);
    if (!parts) return std::unexpected("Invalid proxy URL '" + mask_proxy_url(url) + "': " + parts.error());
    const std::string& scheme = parts->scheme;
    if (scheme != "http" && scheme != "https" && scheme != "socks5" && scheme != "socks5h") {
      return std::unexpected("Invalid proxy scheme '" + scheme + "' in URL '" + mask_proxy_url(url) +
                             "'. Supported: http, https, socks5, socks5h");
    }
    // A second check after parse_url: a URL our parser accepts may still be refused by the curl
    // side, and that is reported now instead of at the first request.
    if (auto refused = detail::curl_proxy_url_error(url)) {
      return std::unexpected("Invalid proxy URL '" + mask_proxy_url(url) + "': " + *refused);
    }
    proxy.mode = detail::CurlProxy::Mode::Explicit;
    // The scheme in lower case, as the URL parser reads it; the rest as given.
    proxy.url = scheme + url.substr(url.find(':'));
    base::log::debug(kHttpLog, "[GlobalProxy] Proxy configured: {}", mask_proxy_url(url));
  } else if (system_proxy_points_to_local_proxy()) {
    // One variable leading back is enough to switch off all the environment's proxies, not just
    // that one.
    proxy.mode = detail::CurlProxy::Mode::Off;
    base::log::warn(kHttpLog, "[GlobalProxy] System proxy points to localhost, bypassing to avoid recursion");
  } else {
    proxy = system_proxies();
    base::log::debug(kHttpLog, "[GlobalProxy] Following system proxy (no explicit proxy configured)");
  }
  auto core = detail::make_curl_client(settings_, std::move(proxy));
  if (!core) return std::unexpected(std::string("Failed to build HTTP client: cannot start the client"));
  return HttpClient(std::move(core));
}

std::expected<void, std::string> HttpClientHub::init_http_client(std::optional<std::string> proxy_url) {
  proxy_url = non_blank(std::move(proxy_url));
  auto client = build_http_client(proxy_url);
  if (!client) return std::unexpected(client.error());
  bool existed = false;
  {
    // The client is built before the lock is taken, so readers wait only for the assignment.
    std::unique_lock lock(client_mutex_);
    if (client_) existed = true;
    else client_ = std::move(*client);
  }
  // Acted on after the lock is released, because apply_global_proxy_url takes the same mutex and
  // std::shared_mutex cannot be locked twice by one thread. The client built above is dropped and
  // apply builds its own.
  if (existed) {
    base::log::warn(kHttpLog, "[GlobalProxy] [GP-003] Already initialized, updating instead: {}", shown(proxy_url));
    return apply_global_proxy_url(std::move(proxy_url));
  }
  {
    std::unique_lock lock(url_mutex_);
    // The outer optional tells whether a URL was ever recorded, the inner one whether an explicit
    // proxy is set. The first record is kept; later changes come through apply_global_proxy_url.
    if (!url_record_) url_record_ = proxy_url;
  }
  base::log::info(kHttpLog, "[GlobalProxy] Initialized: {}", shown(proxy_url));
  return {};
}

std::expected<void, std::string> HttpClientHub::apply_global_proxy_url(std::optional<std::string> proxy_url) {
  proxy_url = non_blank(std::move(proxy_url));
  auto client = build_http_client(proxy_url);
  if (!client) return std::unexpected(client.error());
  {
    std::unique_lock lock(client_mutex_);
    if (client_) {
      // Copies handed out earlier share ownership of the old client, which lives on until the last
      // of them is gone.
      client_ = std::move(*client);
    } else {
      // Must come before the call, since init_http_client locks the same mutex. If another thread
      // installs a client in between, init finds it and comes back here to replace it.
      lock.unlock();
      return init_http_client(std::move(proxy_url));
    }
  }
  {
    std::unique_lock lock(url_mutex_);
    if (url_record_) *url_record_ = proxy_url;
  }
  base::log::info(kHttpLog, "[GlobalProxy] Applied: {}", shown(proxy_url));
  return {};
}

HttpClient HttpClientHub::get_http_client() const {
  {
    std::shared_lock lock(client_mutex_);
    // Returns a copy made under the lock; it shares the connections and stays usable after a swap.
    if (client_) return *client_;
  }
  base::log::warn(kHttpLog, "[GlobalProxy] [GP-004] Client not initialized, using fallback");
  // The fallback is not stored, so each call before initialization builds a fresh client with its
  // own connections.
  if (auto fallback = build_http_client(std::nullopt)) return *fallback;
  return HttpClient(detail::make_curl_client(settings_, system_proxies()));
}

std::optional<std::string> HttpClientHub::current_proxy_url() const {
  std::shared_lock lock(url_mutex_);
  // Both "nothing recorded yet" and "recorded without an explicit proxy" come out as an empty
  // optional.
  if (!url_record_) return std::nullopt;
  return *url_record_;
}

void HttpClientHub::set_local_proxy_port(std::uint16_t port) {
  bool existed = false;
  {
    std::unique_lock lock(port_mutex_);
    // Noted under the lock so that the message can be written after it is released.
    existed = port_record_.has_value();
    port_record_ = port;
  }
  if (existed) base::log::debug(kHttpLog, "[GlobalProxy] Updated Zembra proxy port to {}", port);
  else base::log::debug(kHttpLog, "[GlobalProxy] Initialized Zembra proxy port to {}", port);
}

bool HttpClientHub::is_local_proxy_port(std::optional<std::uint16_t> port) const {
  // A URL without a known port never counts as the local proxy.
  if (!port) return false;
  std::shared_lock lock(port_mutex_);
  return *port == port_record_.value_or(kDefaultLocalProxyPort);
}

bool HttpClientHub::system_proxy_points_to_local_proxy() const {
  // Checks every variable, including ones system_proxies would pass over. With no port set,
  // HTTP_PROXY=localhost:15721 parses to a loopback host and the default port, so the answer is
  // true; with port 8080 the search goes on.
  for (const char* name : kProxyVariables) {
    auto value = env_value(name);
    if (!value) continue;
    auto parts = parse_env_proxy(*value);
    if (!parts || parts->host.empty() || !is_loopback_host(parts->host)) continue;
    if (is_local_proxy_port(parts->port)) return true;
  }
  return false;
}

}  // namespace velmora::proxy
