// The proxy's stored settings: the server-wide ones, each tool's row and
// the two billing defaults of each tool.

#include "base/messages.hpp"
#include "commands/proxy.hpp"
#include "commands/proxy_common.hpp"
#include "database/dao/proxy_config.hpp"
#include "database/database.hpp"
#include "proxy/messages.hpp"

namespace velmora::commands::proxy_commands {

namespace {

// The store is a short-lived object around the database that `state` holds, and each command makes
// its own, so this file keeps no copy of a setting between two calls. `state->db` is dereferenced
// unchecked and must be set.
database::ProxyConfigStore config_store(const std::shared_ptr<core::AppState>& state) {
  return database::ProxyConfigStore{*state->db};
}

// Its error is a text, not an AppError like in the commands below: the store's error is filled
// into kGetConfigFailed here. The registry takes either kind as a command's error.
std::expected<records::ProxyConfig, std::string> get_proxy_config(std::shared_ptr<core::AppState> state) {
  auto config = config_store(state).get_proxy_config();
  if (!config) return std::unexpected(base::msg::fill(proxy::msg::kGetConfigFailed, {config.error().to_string()}));
  // `*config` is an lvalue, so without the move the record would be copied out of the expected.
  return std::move(*config);
}

base::Result<records::GlobalProxyConfig> get_global_proxy_config(std::shared_ptr<core::AppState> state) {
  return config_store(state).get_global_proxy_config();
}

// Stored only: a running server keeps its listener until its next start.
base::Result<void> update_global_proxy_config(std::shared_ptr<core::AppState> state,
                                              records::GlobalProxyConfig config) {
  // The record goes to the store as it came; checks on its values, if wanted before the write,
  // would have to stand above this line.
  return config_store(state).update_global_proxy_config(config);
}

base::Result<records::AppProxyConfig> get_proxy_config_for_app(std::shared_ptr<core::AppState> state,
                                                                std::string app_type) {
  return config_store(state).get_app_proxy_config(app_type);
}

// Written, then the tool's breakers of a running server take the new
// thresholds at once; the other values are read per request anyway.
base::Result<void> update_proxy_config_for_app(std::shared_ptr<core::AppState> state,
                                               records::AppProxyConfig config) {
  // The write comes first and its failure ends the command, so the breakers do not take thresholds
  // that the database did not accept.
  if (auto written = config_store(state).update_app_proxy_config(config); !written) return written;
  // Filled by position: failure threshold, success threshold, timeout in seconds, error rate,
  // minimum requests. The order has to follow the fields of CircuitBreakerConfig, as two swapped
  // numbers could compile unnoticed.
  records::CircuitBreakerConfig breaker{config.circuit_failure_threshold, config.circuit_success_threshold,
                                        config.circuit_timeout_seconds, config.circuit_error_rate_threshold,
                                        config.circuit_min_requests};
  // Without a proxy service the pointer is null. The command still succeeds then, with the stored
  // row as its sole effect.
  if (auto* service = proxy_service_of(state)) service->update_app_breaker_configs(config.app_type, breaker);
  return {};
}

base::Result<std::string> get_default_cost_multiplier(std::shared_ptr<core::AppState> state, std::string app_type) {
  return config_store(state).get_default_cost_multiplier(app_type);
}

// The multiplier travels as text in both directions; it is not parsed here, and the store's
// verdict on it is the command's answer.
base::Result<void> set_default_cost_multiplier(std::shared_ptr<core::AppState> state, std::string app_type,
                                               std::string value) {
  return config_store(state).set_default_cost_multiplier(app_type, value);
}

base::Result<std::string> get_pricing_model_source(std::shared_ptr<core::AppState> state, std::string app_type) {
  return config_store(state).get_pricing_model_source(app_type);
}

base::Result<void> set_pricing_model_source(std::shared_ptr<core::AppState> state, std::string app_type,
                                            std::string value) {
  return config_store(state).set_pricing_model_source(app_type, value);
}

}  // namespace

// A refused binding adds its text to `failures` and the next one is still tried, so a single run
// reports every mismatch in this list. The names must be rows of the command table, and each
// function's parameters must follow its row in order and type, or bind() refuses it.
void register_settings_commands(CommandRegistry& registry, std::vector<std::string>& failures) {
  auto collect = [&](base::Result<void> r) {
    if (!r) failures.push_back(r.error().to_string());
  };
  collect(registry.bind("get_proxy_config", &get_proxy_config));
  collect(registry.bind("get_global_proxy_config", &get_global_proxy_config));
  collect(registry.bind("update_global_proxy_config", &update_global_proxy_config));
  collect(registry.bind("get_proxy_config_for_app", &get_proxy_config_for_app));
  collect(registry.bind("update_proxy_config_for_app", &update_proxy_config_for_app));
  collect(registry.bind("get_default_cost_multiplier", &get_default_cost_multiplier));
  collect(registry.bind("set_default_cost_multiplier", &set_default_cost_multiplier));
  collect(registry.bind("get_pricing_model_source", &get_pricing_model_source));
  collect(registry.bind("set_pricing_model_source", &set_pricing_model_source));
}

}  // namespace velmora::commands::proxy_commands
