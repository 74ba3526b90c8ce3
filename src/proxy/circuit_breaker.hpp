#pragma once
// One provider's circuit breaker for one tool: Closed lets every attempt
// through, Open none until its time-out has passed, HalfOpen one probe at
// a time until enough probes succeed. It opens on consecutive failures or
// on the error rate since the last close. Every field is its own cell so
// that concurrent requests share a breaker without a breaker-wide lock.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <shared_mutex>
#include <string_view>

#include "records/proxy_settings.hpp"

namespace velmora::proxy {

inline constexpr std::string_view kCircuitBreakerTarget = "zembra_lib::proxy::circuit_breaker";

enum class CircuitState : std::uint8_t { Closed, Open, HalfOpen };

// "closed", "open", "half_open".
std::string_view circuit_state_text(CircuitState state) noexcept;

// The thresholds used when a tool's settings cannot be read.
records::CircuitBreakerConfig default_circuit_breaker_config();
// The breaker settings of a tool's proxy settings.
records::CircuitBreakerConfig breaker_config_of(const records::AppProxyConfig& config);

struct AttemptAdmission {
  bool allowed = false;
  bool used_half_open_permit = false;
  friend bool operator==(const AttemptAdmission&, const AttemptAdmission&) = default;
};

struct CircuitBreakerStats {
  CircuitState state = CircuitState::Closed;
  std::uint32_t consecutive_failures = 0;
  std::uint32_t consecutive_successes = 0;
  std::uint32_t total_requests = 0;
  std::uint32_t failed_requests = 0;
  friend bool operator==(const CircuitBreakerStats&, const CircuitBreakerStats&) = default;
};

class CircuitBreaker {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // `now` is the monotonic clock (tests give their own).
  explicit CircuitBreaker(records::CircuitBreakerConfig config, Clock now = {});

  // May the provider appear in a candidate list? A timed-out Open breaker
  // turns HalfOpen here.
  bool can_select();
  // May an attempt go out now? At most one probe while HalfOpen.
  AttemptAdmission try_acquire_attempt();
  void on_success(bool used_half_open_permit);
  void on_failure(bool used_half_open_permit);
  void open_circuit();
  void close_circuit();
  void try_half_open();
  void update_breaker_config(const records::CircuitBreakerConfig& config);
  // Gives a probe permit back (never below 0).
  void release_half_open_permit();

  CircuitState state() const;
  CircuitBreakerStats stats() const;
  std::uint32_t half_open_probes() const { return half_open_probes_.load(); }
  records::CircuitBreakerConfig config() const;

 private:
  bool timed_out(const records::CircuitBreakerConfig& config) const;
  AttemptAdmission take_probe_permit();

  Clock now_;
  mutable std::shared_mutex state_mutex_;
  CircuitState state_ = CircuitState::Closed;
  std::atomic<std::uint32_t> consecutive_failures_{0};
  std::atomic<std::uint32_t> consecutive_successes_{0};
  std::atomic<std::uint32_t> total_requests_{0};
  std::atomic<std::uint32_t> failed_requests_{0};
  mutable std::shared_mutex opened_at_mutex_;
  std::optional<std::chrono::steady_clock::time_point> opened_at_;
  mutable std::shared_mutex config_mutex_;
  records::CircuitBreakerConfig config_;
  std::atomic<std::uint32_t> half_open_probes_{0};
};

}  // namespace velmora::proxy
