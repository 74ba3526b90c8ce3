// The global upstream proxy of every outbound request: reading, setting
// and testing its URL, the status of the one in force, and the scan for
// proxy programs already listening on this machine.
//
// The password part of the URL is kept in the credential store; the
// settings table, which is synchronised to other machines, holds the URL
// without it.

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <mutex>

#include "base/log.hpp"
#include "base/messages.hpp"
#include "base/unicode.hpp"
#include "commands/proxy.hpp"
#include "commands/proxy_common.hpp"
#include "core/credential_store.hpp"
#include "database/dao/settings.hpp"
#include "database/database.hpp"
#include "proxy/clients/http_client.hpp"
#include "proxy/service_messages.hpp"

namespace velmora::commands::proxy_commands {

namespace asio = boost::asio;
using base::msg::fill;

namespace {

// The fixed targets of a proxy test, tried in this order.
const std::vector<std::string> kProxyTestTargets = {"https://httpbin.org/get", "https://www.google.com",
                                                    "https://api.anthropic.com"};

struct SplitUrl {
  std::string url;                      // without the password
  std::optional<std::string> password;  // as written in the URL
};

// Takes "scheme://user:password@host..." apart; a URL without a password
// comes back unchanged.
SplitUrl split_password(std::string_view url) {
  auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return {std::string(url), std::nullopt};
  auto authority_start = scheme_end + 3;
  auto authority_end = url.find_first_of("/?#", authority_start);
  if (authority_end == std::string_view::npos) authority_end = url.size();
  auto at = url.substr(authority_start, authority_end - authority_start).rfind('@');
  if (at == std::string_view::npos) return {std::string(url), std::nullopt};
  auto userinfo = url.substr(authority_start, at);
  auto colon = userinfo.find(':');
  if (colon == std::string_view::npos) return {std::string(url), std::nullopt};
  SplitUrl split;
  split.password = std::string(userinfo.substr(colon + 1));
  split.url = std::string(url.substr(0, authority_start + colon)) + std::string(url.substr(authority_start + at));
  return split;
}

// The stored URL with its password put back in after the user name.
std::string join_password(const std::string& url, const std::string& password) {
  auto scheme_end = url.find("://");
  if (scheme_end == std::string::npos) return url;
  auto authority_start = scheme_end + 3;
  auto authority_end = url.find_first_of("/?#", authority_start);
  if (authority_end == std::string::npos) authority_end = url.size();
  auto at = url.substr(authority_start, authority_end - authority_start).rfind('@');
  if (at == std::string::npos) return url;
  return url.substr(0, authority_start + at) + ":" + password + url.substr(authority_start + at);
}

base::Result<std::optional<std::string>> read_global_proxy_url(database::Database& db) {
  auto stored = database::SettingsStore(db).get_setting(proxy::msg::kGlobalProxyKey);
  if (!stored || !*stored) return stored;
  auto password = core::credential_store()->get(proxy::msg::kGlobalProxyPasswordAccount);
  if (password && *password) return join_password(**stored, **password);
  return stored;
}

std::expected<std::optional<std::string>, std::string> get_global_proxy_url(std::shared_ptr<core::AppState> state) {
  auto url = read_global_proxy_url(*state->db);
  if (!url) return std::unexpected(url.error().to_string());
  if (base::log::enabled(base::log::Level::Debug))
    base::log::debug(proxy::msg::kGlobalProxyTarget, "{}",
                     fill(proxy::msg::kGlobalProxyRead, {*url ? proxy::mask_proxy_url(**url) : std::string("None")}));
  return std::move(*url);
}

std::expected<void, std::string> set_global_proxy_url(std::shared_ptr<core::AppState> state, std::string url) {
  if (base::log::enabled(base::log::Level::Debug)) {
    bool has_auth = url.find('@') != std::string::npos && (url.starts_with("http://") || url.starts_with("socks"));
    base::log::debug(proxy::msg::kGlobalProxyTarget, "{}",
                     fill(proxy::msg::kGlobalProxyReceived, {std::to_string(url.size()), has_auth ? "true" : "false"}));
  }
  std::string trimmed(base::trim(url));
  std::optional<std::string> wanted;
  if (!trimmed.empty()) wanted = trimmed;
  auto hub = state->http_clients;
  if (!hub) return std::unexpected(std::string(kNoProxyService));
  if (auto built = hub->build_http_client(wanted); !built) return std::unexpected(built.error());

  auto& db = *state->db;
  auto store = core::credential_store();
  if (wanted) {
    auto split = split_password(*wanted);
    if (split.password) {
      if (auto kept = store->set(proxy::msg::kGlobalProxyPasswordAccount, *split.password); !kept)
        return std::unexpected(fill(proxy::msg::kCredentialStoreFailed, {kept.error().message()}));
    } else {
      (void)store->remove(proxy::msg::kGlobalProxyPasswordAccount);
    }
    if (auto saved = database::SettingsStore(db).set_setting(proxy::msg::kGlobalProxyKey, split.url); !saved)
      return std::unexpected(saved.error().to_string());
  } else {
    if (auto deleted = database::SettingsStore(db).delete_setting(proxy::msg::kGlobalProxyKey); !deleted)
      return std::unexpected(deleted.error().to_string());
    (void)store->remove(proxy::msg::kGlobalProxyPasswordAccount);
  }
  if (auto applied = hub->apply_global_proxy_url(wanted); !applied) return std::unexpected(applied.error());
  base::log::info(proxy::msg::kGlobalProxyTarget, "{}",
                  fill(proxy::msg::kGlobalProxyUpdated,
                       {wanted ? proxy::mask_proxy_url(*wanted) : std::string(proxy::msg::kDirectConnection)}));
  return {};
}

proxy::UpstreamProxyStatus get_upstream_proxy_status() {
  proxy::UpstreamProxyStatus status;
  if (auto clients = upstream_clients()) status.proxy_url = clients->current_proxy_url();
  status.enabled = status.proxy_url.has_value();
  return status;
}

asio::awaitable<std::expected<proxy::ProxyTestResult, std::string>> test_proxy_url(std::string url) {
  auto testing = proxy_url_test(std::move(url), kProxyTestTargets);
  co_return co_await std::move(testing);
}

// The candidate ports of proxy programs, in probing order; a mixed port
// serves both kinds.
struct Candidate {
  std::uint16_t port;
  std::string_view kind;
  bool mixed;
};
constexpr Candidate kCandidates[] = {{7890, "http", true},    {7891, "socks5", false}, {1080, "socks5", false},
                                     {8080, "http", false},   {8888, "http", false},   {3128, "http", false},
                                     {10808, "socks5", false}, {10809, "http", false}};

bool port_answers(std::uint16_t port) {
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  bool connected = false;
  socket.async_connect({asio::ip::make_address_v4("127.0.0.1"), port},
                       [&](boost::system::error_code ec) { connected = !ec; });
  io.run_for(std::chrono::milliseconds(100));
  boost::system::error_code ignored;
  socket.close(ignored);
  return connected;
}

asio::awaitable<std::vector<proxy::DetectedLocalProxy>> scan_local_proxies() {
  auto scanning = on_pool<std::vector<proxy::DetectedLocalProxy>>([] {
    std::vector<proxy::DetectedLocalProxy> found;
    for (const auto& c : kCandidates) {
      if (!port_answers(c.port)) continue;
      auto add = [&](std::string_view kind) {
        found.push_back({std::string(kind) + "://127.0.0.1:" + std::to_string(c.port), std::string(kind), c.port});
      };
      add(c.kind);
      if (c.mixed) add("socks5");
    }
    return found;
  });
  auto found = co_await std::move(scanning);
  co_return found ? std::move(*found) : std::vector<proxy::DetectedLocalProxy>{};
}

}  // namespace

namespace {
std::mutex clients_mutex;
std::weak_ptr<proxy::HttpClientHub> clients_in_force;
}  // namespace

void set_upstream_clients(std::shared_ptr<proxy::HttpClientHub> clients) {
  std::lock_guard lock(clients_mutex);
  clients_in_force = clients;
}

std::shared_ptr<proxy::HttpClientHub> upstream_clients() {
  std::lock_guard lock(clients_mutex);
  return clients_in_force.lock();
}

std::optional<std::string> load_global_proxy_url(database::Database& db) {
  auto url = read_global_proxy_url(db);
  return url ? std::move(*url) : std::nullopt;
}

asio::awaitable<std::expected<proxy::ProxyTestResult, std::string>> proxy_url_test(
    std::string url, std::vector<std::string> targets) {
  if (base::trim(url).empty()) co_return std::unexpected(std::string(proxy::msg::kProxyUrlEmpty));
  auto start = std::chrono::steady_clock::now();
  auto elapsed = [&] {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
  };
  // A text without a scheme is an http proxy.
  std::string proxy_url = url.find("://") == std::string::npos ? "http://" + url : url;
  proxy::HttpClientSettings settings;
  settings.timeout = std::chrono::seconds(10);
  settings.connect_timeout = std::chrono::seconds(10);
  proxy::HttpClientHub hub(settings);
  auto client = hub.build_http_client(proxy_url);
  if (!client) co_return std::unexpected(fill(proxy::msg::kInvalidProxyUrl, {client.error()}));
  std::string masked = proxy::mask_proxy_url(proxy_url);
  std::string last_error;
  for (const auto& target : targets) {
    proxy::HttpRequest request;
    request.method = "HEAD";
    request.url = target;
    auto sending = client->send(std::move(request));
    auto reply = co_await std::move(sending);
    if (reply) {
      auto ms = elapsed();
      base::log::debug(proxy::msg::kGlobalProxyTarget, "{}",
                       fill(proxy::msg::kTestSucceeded, {masked, target, std::to_string(reply->status), std::to_string(ms)}));
      co_return proxy::ProxyTestResult{true, ms, std::nullopt};
    }
    // The client's texts name the proxy only masked.
    last_error = reply.error().message;
    base::log::debug(proxy::msg::kGlobalProxyTarget, "{}", fill(proxy::msg::kTestTargetFailed, {target, last_error}));
  }
  auto ms = elapsed();
  base::log::debug(proxy::msg::kGlobalProxyTarget, "{}", fill(proxy::msg::kTestFailed, {masked, last_error, std::to_string(ms)}));
  co_return proxy::ProxyTestResult{false, ms, last_error};
}

void register_global_proxy_commands(CommandRegistry& registry, std::vector<std::string>& failures) {
  auto collect = [&](base::Result<void> r) {
    if (!r) failures.push_back(r.error().to_string());
  };
  collect(registry.bind("get_global_proxy_url", &get_global_proxy_url));
  collect(registry.bind("set_global_proxy_url", &set_global_proxy_url));
  collect(registry.bind("get_upstream_proxy_status", &get_upstream_proxy_status));
  collect(registry.bind("test_proxy_url", &test_proxy_url));
  collect(registry.bind("scan_local_proxies", &scan_local_proxies));
}

}  // namespace velmora::commands::proxy_commands
