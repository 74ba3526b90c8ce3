#pragma once
// The local proxy's settings: one `proxy_config` row per tool it can take
// over ("claude", "codex", "gemini"). The settings the server shares are
// read from the "claude" row and written to every row. A read that finds
// no row re-creates the default rows and answers the generic defaults.
// The checks of the two billing values are in database/proxy_values.hpp.

#include <cstdint>
#include <string>
#include <string_view>

#include "database/dao/store.hpp"

namespace velmora::records {
struct ProxyConfig;
struct GlobalProxyConfig;
struct AppProxyConfig;
struct CircuitBreakerConfig;
}  // namespace velmora::records

namespace velmora::database {

// The two per-tool switches of a `proxy_config` row.
struct ProxyFlags {
  bool enabled = false;
  bool auto_failover_enabled = false;
  friend bool operator==(const ProxyFlags&, const ProxyFlags&) = default;
};

class ProxyConfigStore : public Store {
 public:
  using Store::Store;

  // The rows of the three tools with their own defaults, where missing.
  Result<void> ensure_default_proxy_config_rows() const;
  Result<void> ensure_proxy_config_row(std::string_view app_type) const;

  Result<records::ProxyConfig> get_proxy_config() const;
  Result<void> update_proxy_config(const records::ProxyConfig& config) const;
  Result<records::GlobalProxyConfig> get_global_proxy_config() const;
  Result<void> update_global_proxy_config(const records::GlobalProxyConfig& config) const;
  Result<records::AppProxyConfig> get_app_proxy_config(std::string_view app_type) const;
  Result<void> update_app_proxy_config(const records::AppProxyConfig& config) const;
  // Both false on any failure.
  ProxyFlags get_proxy_flags(std::string_view app_type) const;
  Result<void> set_proxy_flags(std::string_view app_type, bool enabled, bool auto_failover_enabled) const;
  // 0 on any failure.
  std::int64_t count_enabled_proxy_apps() const;

  Result<std::string> get_pricing_model_source(std::string_view app_type) const;
  Result<void> set_pricing_model_source(std::string_view app_type, std::string_view value) const;
  Result<std::string> get_default_cost_multiplier(std::string_view app_type) const;
  Result<void> set_default_cost_multiplier(std::string_view app_type, std::string_view value) const;

  Result<records::CircuitBreakerConfig> get_circuit_breaker_config() const;
  Result<void> update_circuit_breaker_config(const records::CircuitBreakerConfig& config) const;
};

}  // namespace velmora::database
