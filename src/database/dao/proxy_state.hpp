#pragma once
// What the proxy keeps while it runs: the health of each provider per tool
// (`provider_health`) and the live configuration of each tool it has taken
// over (`proxy_live_backup`). Both tables stay on this machine.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "database/dao/store.hpp"

namespace velmora::records {
struct ProviderHealth;
}  // namespace velmora::records

namespace velmora::database {

// The live configuration of one tool saved while the proxy has taken it
// over (a row of `proxy_live_backup`).
struct LiveConfigBackup {
  std::string app_type;
  std::string original_config;
  std::string backed_up_at;  // RFC 3339, UTC, offset "+00:00"
  friend bool operator==(const LiveConfigBackup&, const LiveConfigBackup&) = default;
};

// One outcome for a provider's health row, taken at `at` (the text
// provider_health_time gives).
struct ProviderHealthWrite {
  std::string provider_id;
  std::string app_type;
  bool success = true;
  std::optional<std::string> error;
  std::uint32_t failure_threshold = 5;
  std::string at;
};

// Now, as the health rows write their times.
std::string provider_health_time();

// update_provider_health on a connection whose lock the caller holds (for
// a writer that puts several into one transaction).
Result<void> write_provider_health(Connection& conn, const ProviderHealthWrite& write);

class ProxyStateStore : public Store {
 public:
  using Store::Store;

  // Records one request's outcome: a success resets the failure count, a
  // failure counts up and makes the provider unhealthy at the threshold.
  Result<void> update_provider_health(std::string_view provider_id, std::string_view app_type, bool success,
                                      const std::optional<std::string>& error, std::uint32_t failure_threshold) const;
  // A provider never recorded is healthy (nothing is written).
  Result<records::ProviderHealth> get_provider_health(std::string_view provider_id, std::string_view app_type) const;
  Result<void> clear_provider_health_for_app(std::string_view app_type) const;
  Result<void> clear_all_provider_health() const;

  Result<void> save_live_backup(std::string_view app_type, std::string_view original_config) const;
  Result<std::optional<LiveConfigBackup>> get_live_backup(std::string_view app_type) const;
  Result<bool> has_live_backups() const;
  Result<void> delete_live_backup(std::string_view app_type) const;
  Result<void> delete_all_live_backups() const;
};

}  // namespace velmora::database
