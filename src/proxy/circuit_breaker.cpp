/*
 * Counts the outcomes of attempts and derives from them whether the next one may go out. A caller
 * asks try_acquire_attempt first, then reports the result once through on_success or on_failure,
 * passing back the permit flag it was given so that the probe slot is freed. No timer runs: an
 * Open breaker turns HalfOpen only when can_select or try_acquire_attempt finds its time-out
 * passed. State, opening time and settings each have their own lock, while the counters are
 * atomics that close_circuit clears together.
 */
#include "proxy/circuit_breaker.hpp"

#include <mutex>

#include "base/log.hpp"

namespace velmora::proxy {

namespace log = base::log;

std::string_view circuit_state_text(CircuitState state) noexcept {
  switch (state) {
    case CircuitState::Closed: return "closed";
    case CircuitState::Open: return "open";
    case CircuitState::HalfOpen: break;
  }
  return "half_open";
}

records::CircuitBreakerConfig default_circuit_breaker_config() {
  // In the order of breaker_config_of: 4 failures in a row open it, 2 good probes close it, 60
  // seconds is the wait, and a 0.6 error rate counts from 10 requests on.
  return records::CircuitBreakerConfig{4, 2, 60, 0.6, 10};
}

records::CircuitBreakerConfig breaker_config_of(const records::AppProxyConfig& config) {
  return records::CircuitBreakerConfig{config.circuit_failure_threshold, config.circuit_success_threshold,
                                       config.circuit_timeout_seconds, config.circuit_error_rate_threshold,
                                       config.circuit_min_requests};
}

CircuitBreaker::CircuitBreaker(records::CircuitBreakerConfig config, Clock now)
    : now_(now ? std::move(now) : Clock([] { return std::chrono::steady_clock::now(); })), config_(config) {}

CircuitState CircuitBreaker::state() const {
  std::shared_lock lock(state_mutex_);
  return state_;
}

records::CircuitBreakerConfig CircuitBreaker::config() const {
  std::shared_lock lock(config_mutex_);
  return config_;
}

CircuitBreakerStats CircuitBreaker::stats() const {
  // Each value is read separately, so under concurrent requests they may belong to slightly
  // different moments.
  return {state(), consecutive_failures_.load(), consecutive_successes_.load(), total_requests_.load(),
          failed_requests_.load()};
}

// Whole seconds since opening, fractions dropped; the caller holds the
// opened_at lock.
bool CircuitBreaker::timed_out(const records::CircuitBreakerConfig& config) const {
  if (!opened_at_) return false;
  auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now_() - *opened_at_).count();
  // With a time-out of 60, 59.9 seconds count as 59 and the breaker stays Open. A negative
  // difference must be ruled out before the cast, which would turn it into a huge number.
  return elapsed >= 0 && static_cast<std::uint64_t>(elapsed) >= config.timeout_seconds;
}

// The two locks are taken one after the other, never nested, because can_select takes the state
// lock while holding the opened_at lock. The request totals stay; only close_circuit clears them.
void CircuitBreaker::open_circuit() {
  {
    std::unique_lock lock(state_mutex_);
    state_ = CircuitState::Open;
  }
  auto now = now_();
  {
    std::unique_lock lock(opened_at_mutex_);
    opened_at_ = now;
  }
  consecutive_failures_ = 0;
  consecutive_successes_ = 0;
}

void CircuitBreaker::close_circuit() {
  {
    std::unique_lock lock(state_mutex_);
    state_ = CircuitState::Closed;
  }
  consecutive_failures_ = 0;
  consecutive_successes_ = 0;
  total_requests_ = 0;
  failed_requests_ = 0;
}

void CircuitBreaker::try_half_open() {
  std::unique_lock lock(state_mutex_);
  // Several callers can see the same time-out. Only the first may reset the probe count, or a
  // later one would wipe out a permit already taken.
  if (state_ != CircuitState::Open) return;
  state_ = CircuitState::HalfOpen;
  consecutive_successes_ = 0;
  half_open_probes_ = 0;
}

void CircuitBreaker::update_breaker_config(const records::CircuitBreakerConfig& config) {
  std::unique_lock lock(config_mutex_);
  config_ = config;
}

void CircuitBreaker::release_half_open_permit() {
  auto value = half_open_probes_.load();
  // A failed exchange reloads value, so the test against 0 is repeated on the fresh count and the
  // unsigned counter cannot wrap.
  while (value > 0 && !half_open_probes_.compare_exchange_weak(value, value - 1)) {
  }
}

bool CircuitBreaker::can_select() {
  auto current = state();
  if (current != CircuitState::Open) return true;
  std::shared_lock opened(opened_at_mutex_);
  if (!timed_out(config())) return false;
  log::info(kCircuitBreakerTarget, "[{}] 熔断器 Open → HalfOpen (超时恢复)", "CB-001");
  try_half_open();
  return true;
}

// One atomic addition decides which of several concurrent attempts probes.
AttemptAdmission CircuitBreaker::take_probe_permit() {
  if (half_open_probes_.fetch_add(1) == 0) return {true, true};
  half_open_probes_.fetch_sub(1);
  return {false, false};
}

AttemptAdmission CircuitBreaker::try_acquire_attempt() {
  switch (state()) {
    case CircuitState::Closed: return {true, false};
    case CircuitState::HalfOpen: return take_probe_permit();
    case CircuitState::Open: break;
  }
  std::shared_lock opened(opened_at_mutex_);
  if (!timed_out(config())) return {false, false};
  log::info(kCircuitBreakerTarget, "[{}] 熔断器 Open → HalfOpen (超时恢复)", "CB-001");
  try_half_open();
  // Read again, since another thread may have changed the state in the meantime.
  switch (state()) {
    case CircuitState::Closed: return {true, false};
    case CircuitState::HalfOpen: return take_probe_permit();
    case CircuitState::Open: break;
  }
  return {false, false};
}

void CircuitBreaker::on_success(bool used_half_open_permit) {
  const auto seen = state();
  const auto config = this->config();
  if (used_half_open_permit) release_half_open_permit();
  consecutive_failures_ = 0;
  total_requests_.fetch_add(1);
  if (seen != CircuitState::HalfOpen) return;
  // fetch_add returns the old count, hence the + 1: with a threshold of 2, the second good probe
  // gives 1 + 1 and closes the breaker.
  if (consecutive_successes_.fetch_add(1) + 1 >= config.success_threshold) {
    log::info(kCircuitBreakerTarget, "[{}] 熔断器 HalfOpen → Closed (恢复正常)", "CB-002");
    close_circuit();
  }
}

void CircuitBreaker::on_failure(bool used_half_open_permit) {
  const auto seen = state();
  const auto config = this->config();
  if (used_half_open_permit) release_half_open_permit();
  const std::uint32_t n = consecutive_failures_.fetch_add(1) + 1;
  total_requests_.fetch_add(1);
  failed_requests_.fetch_add(1);
  consecutive_successes_ = 0;
  switch (seen) {
    case CircuitState::HalfOpen:
      log::warn(kCircuitBreakerTarget, "[{}] 熔断器 HalfOpen 探测失败 → Open", "CB-003");
      open_circuit();
      return;
    case CircuitState::Closed: {
      if (n >= config.failure_threshold) {
        log::warn(kCircuitBreakerTarget, "[{}] 熔断器触发: 连续失败 {} 次 → Open", "CB-004", n);
        open_circuit();
        return;
      }
      const auto total = total_requests_.load();
      const auto failed = failed_requests_.load();
      if (total >= config.min_requests) {
        // Catches failures broken up by successes: 7 failures in 10 requests give 0.7 and open at
        // a threshold of 0.6, though no 4 came in a row.
        const double rate = static_cast<double>(failed) / static_cast<double>(total);
        // A ratio that is not a number (0 / 0) compares false.
        if (rate >= config.error_rate_threshold) {
          log::warn(kCircuitBreakerTarget, "[{}] 熔断器触发: 错误率 {:.1f}% → Open", "CB-005", rate * 100.0);
          open_circuit();
        }
      }
      return;
    }
    // A late result of an attempt admitted earlier is counted but does not restart the time-out.
    case CircuitState::Open: return;
  }
}

}  // namespace velmora::proxy
