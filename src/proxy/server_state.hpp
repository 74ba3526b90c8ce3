#pragma once
// The shared state that every route handler of one server receives: cheap
// to copy, every field a shared handle. Each value sits behind its own
// read-write lock, held only for one short read or update and never across
// a suspension.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>

#include "base/app_error.hpp"
#include "proxy/status.hpp"
#include "records/proxy_settings.hpp"

namespace velmora::database {
class Database;
}

namespace velmora::proxy {

class BlockingPool;
namespace usage {
class RequestLogWriter;
}
class ProviderRouter;
class FailoverSwitchManager;
struct FailoverHost;
class GeminiShadowStore;
class CodexChatHistoryStore;
class HttpClientHub;
class HyperClient;

template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  T read() const {
    std::shared_lock lock(mutex_);
    return value_;
  }
  template <class F>
  auto with_read(F&& f) const {
    std::shared_lock lock(mutex_);
    return f(value_);
  }
  template <class F>
  auto update(F&& f) {
    std::unique_lock lock(mutex_);
    return f(value_);
  }
  void write(T value) {
    std::unique_lock lock(mutex_);
    value_ = std::move(value);
  }

 private:
  mutable std::shared_mutex mutex_;
  T value_{};
};

// What the program-managed Codex model catalogue is read through; supplied
// by the Codex configuration adapter. Unset members serve no catalogue.
struct CodexCatalogSource {
  // The managed catalogue's path in the Codex configuration folder.
  std::function<std::filesystem::path()> managed_catalog_path;
  // The text of the Codex config.toml ("" when the file is missing).
  std::function<base::Result<std::string>()> read_config_text;
  // The configuration's model_catalog_json when it names the managed file.
  std::function<std::optional<std::filesystem::path>(std::string_view, const std::filesystem::path&)>
      managed_model_catalog_path;
};

// What the server needs of later parts of the program.
struct ServerDeps {
  // Tells the upstream clients the port the proxy bound, so that a global
  // proxy pointing back at it is recognised.
  std::function<void(std::uint16_t)> set_local_proxy_port;
  CodexCatalogSource codex_catalog;
  // Blocking work of the handlers; the server makes one when none is given.
  std::shared_ptr<BlockingPool> blocking;
  // The shared outbound client and the global proxy in force; the server
  // makes one when none is given.
  std::shared_ptr<HttpClientHub> http_clients;
  // The raw HTTP/1.1 client; the server makes one when none is given.
  std::shared_ptr<const HyperClient> hyper_client;
  // The desktop host as the failover switch needs it; none without a host.
  std::shared_ptr<const FailoverHost> failover_host;
  // Present only when the user opted in to a listen address off loopback:
  // a peer off loopback must send it in the access-token header, since the
  // routes spend the user's provider credentials.
  std::optional<std::string> remote_access_token;
};

// The request header that carries the access token of a peer off loopback.
inline constexpr std::string_view kAccessTokenHeader = "x-velmora-access-token";

// app type text -> (provider id, provider name)
using ServingProviders = std::map<std::string, std::pair<std::string, std::string>>;

struct ProxyServerState {
  std::shared_ptr<database::Database> db;
  std::shared_ptr<Guarded<records::ProxyConfig>> config;
  std::shared_ptr<Guarded<ProxyStatus>> status;
  std::shared_ptr<Guarded<std::optional<std::chrono::steady_clock::time_point>>> start_time;
  std::shared_ptr<Guarded<ServingProviders>> current_providers;
  std::shared_ptr<const ServerDeps> deps;
  // The one writer of the request log (none without a database).
  std::shared_ptr<usage::RequestLogWriter> request_log;
  // Forwarding: the breakers and the provider chains, the failover switch,
  // and what the translations keep between requests.
  std::shared_ptr<ProviderRouter> provider_router;
  std::shared_ptr<FailoverSwitchManager> failover_manager;
  std::shared_ptr<GeminiShadowStore> gemini_shadow;
  std::shared_ptr<CodexChatHistoryStore> codex_chat_history;
};

}  // namespace velmora::proxy
