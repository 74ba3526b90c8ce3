#pragma once
// Which providers a request of one tool may use, in which order, and the
// circuit breakers that guard them. One router per running server; its
// breaker registry starts empty and lives as long as the router.
//
// The settings and providers it reads come from the in-memory snapshot, so
// a selection reads the database only right after a change of settings.
// Health writes go to the database writer when one is attached (queued,
// never waited for); without one they are written before the call returns.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/result.hpp"
#include "proxy/circuit_breaker.hpp"
#include "proxy/config_snapshot.hpp"
#include "records/provider.hpp"

namespace velmora::database {
class Database;
}

namespace velmora::proxy {

namespace usage {
class RequestLogWriter;
}

inline constexpr std::string_view kProviderRouterTarget = "zembra_lib::proxy::provider_router";

// "{app}:{provider id}".
std::string breaker_key(std::string_view app_type, std::string_view provider_id);

class ProviderRouter {
 public:
  explicit ProviderRouter(std::shared_ptr<database::Database> db, CircuitBreaker::Clock clock = {});

  // With automatic failover: the failover queue without the providers whose
  // breakers refuse; otherwise the tool's current provider alone.
  // AllProvidersCircuitOpen (FO-004) when breakers refused every queued
  // provider, NoProvidersConfigured (FO-005) when nothing is left otherwise.
  // The providers are the snapshot's own, shared.
  base::Result<std::vector<SharedProvider>> select_providers(std::string_view app_type);

  // The breaker of a key, created on first use with the tool's settings.
  std::shared_ptr<CircuitBreaker> get_or_create_breaker(std::string_view key);
  // The breaker of a key if it exists.
  std::shared_ptr<CircuitBreaker> find_breaker(std::string_view key) const;

  // One attempt's outcome, in the breaker and in the provider's health row;
  // the error is the health write's. A success without a half-open permit
  // is written by whichever call is not already writing: each health write
  // is a commit that waits for the disk, and one per request would queue
  // the whole request stream behind the database lock. Successes that come
  // in while a write runs are folded into the next one (the latest of each
  // provider), so a provider's row is at most one commit behind. A failure
  // writes a pending success of its provider first, then itself.
  base::Result<void> record_provider_result(std::string_view provider_id, std::string_view app_type,
                                            bool used_half_open_permit, bool success,
                                            const std::optional<std::string>& error_message);
  void release_half_open_permit(std::string_view provider_id, std::string_view app_type, bool used_half_open_permit);

  void update_all_breaker_configs(const records::CircuitBreakerConfig& config);
  void update_app_breaker_configs(std::string_view app_type, const records::CircuitBreakerConfig& config);
  // Closes an existing breaker (CB-006); creates none.
  void reset_breaker(std::string_view provider_id, std::string_view app_type);

  const std::shared_ptr<database::Database>& db() const { return db_; }
  // From then on health rows go to `writer` instead of being written by
  // record_provider_result itself.
  void attach_writer(std::shared_ptr<usage::RequestLogWriter> writer) { writer_ = std::move(writer); }
  bool has_writer() const { return writer_ != nullptr; }

  // The settings every request reads, kept in memory.
  ConfigSnapshot& snapshot() const { return *snapshot_; }

 private:
  base::Result<void> write_health(std::string_view provider_id, std::string_view app_type, bool success,
                                  const std::optional<std::string>& error_message);
  base::Result<void> write_pending_successes();

  std::shared_ptr<database::Database> db_;
  std::shared_ptr<ConfigSnapshot> snapshot_;
  std::shared_ptr<usage::RequestLogWriter> writer_;
  CircuitBreaker::Clock clock_;
  // Looked up by view: a lookup builds no key.
  struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view key) const noexcept { return std::hash<std::string_view>{}(key); }
  };
  mutable std::shared_mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<CircuitBreaker>, KeyHash, std::equal_to<>> breakers_;

  // Successes not yet written, by breaker key; whether a call is writing them.
  std::mutex pending_mutex_;
  std::unordered_map<std::string, std::pair<std::string, std::string>> pending_successes_;
  bool writing_successes_ = false;
  // Health writes in the order their results were taken.
  std::mutex health_write_mutex_;
};

}  // namespace velmora::proxy
