#pragma once
// Settings of the local proxy: server, per-tool failover and circuit
// settings, the global switch, breaker thresholds, the optimiser,
// rectifier and Copilot optimiser switches, request-log and stream-check
// settings.
//
// Each struct's member initialisers give the record's own default value,
// the one its owner uses when nothing is stored. The readers of the four
// switch records and of `LogConfig` take the same values for every missing
// key; the others require their keys (`ProxyConfig` has four defaults of
// its own). Widths differ on purpose between records: each checks its own.
// Every key is always written.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/log.hpp"
#include "records/io.hpp"

namespace velmora::records {

// The proxy's own default log level and Copilot warm-up model.
std::string default_log_level();
std::string default_warmup_model();

struct ProxyConfig {
  static constexpr std::string_view record_name = "ProxyConfig";
  std::string listen_address;
  std::uint16_t listen_port = 0;
  std::uint8_t max_retries = 0;
  std::uint64_t request_timeout = 0;
  bool enable_logging = false;
  bool live_takeover_active = false;
  std::uint64_t streaming_first_byte_timeout = 60;
  std::uint64_t streaming_idle_timeout = 120;
  std::uint64_t non_streaming_timeout = 600;
};

struct AppProxyConfig {
  static constexpr std::string_view record_name = "AppProxyConfig";
  std::string app_type;
  bool enabled = false;
  bool auto_failover_enabled = false;
  std::uint32_t max_retries = 0;
  std::uint32_t streaming_first_byte_timeout = 0;
  std::uint32_t streaming_idle_timeout = 0;
  std::uint32_t non_streaming_timeout = 0;
  std::uint32_t circuit_failure_threshold = 0;
  std::uint32_t circuit_success_threshold = 0;
  std::uint32_t circuit_timeout_seconds = 0;
  double circuit_error_rate_threshold = 0;
  std::uint32_t circuit_min_requests = 0;
};

struct GlobalProxyConfig {
  static constexpr std::string_view record_name = "GlobalProxyConfig";
  bool proxy_enabled = false;
  std::string listen_address;
  std::uint16_t listen_port = 0;
  bool enable_logging = false;
};

struct CircuitBreakerConfig {
  static constexpr std::string_view record_name = "CircuitBreakerConfig";
  std::uint32_t failure_threshold = 0;
  std::uint32_t success_threshold = 0;
  std::uint64_t timeout_seconds = 0;
  double error_rate_threshold = 0;
  std::uint32_t min_requests = 0;
};

struct OptimizerConfig {
  static constexpr std::string_view record_name = "OptimizerConfig";
  bool enabled = false;
  bool thinking_optimizer = true;
  bool cache_injection = true;
};

struct RectifierConfig {
  static constexpr std::string_view record_name = "RectifierConfig";
  bool enabled = true;
  bool request_thinking_signature = true;
  bool request_thinking_budget = true;
  bool request_media_fallback = true;
  bool request_media_heuristic = true;
};

struct CopilotOptimizerConfig {
  static constexpr std::string_view record_name = "CopilotOptimizerConfig";
  bool enabled = true;
  bool request_classification = true;
  bool tool_result_merging = true;
  bool compact_detection = true;
  bool deterministic_request_id = true;
  bool subagent_detection = true;
  bool warmup_downgrade = true;
  std::string warmup_model = default_warmup_model();
  bool strip_thinking = true;
};

struct LogConfig {
  static constexpr std::string_view record_name = "LogConfig";
  bool enabled = true;
  std::string level = default_log_level();
};

// The process-wide maximum log level the record asks for: off when logging
// is disabled, else its level compared without case; an unknown level
// name gives info.
base::log::LevelFilter log_level_filter(const LogConfig& config);

// The reader requires every key; the defaults here are what the owner
// uses when nothing is stored.
struct StreamCheckConfig {
  static constexpr std::string_view record_name = "StreamCheckConfig";
  std::uint64_t timeout_secs = 8;
  std::uint32_t max_retries = 1;
  std::uint64_t degraded_threshold_ms = 6000;
};

// The health of one provider for one tool (a row of `provider_health`);
// times are RFC 3339 texts. The three optional texts are written as null
// when absent.
struct ProviderHealth {
  static constexpr std::string_view record_name = "ProviderHealth";
  std::string provider_id;
  std::string app_type;
  bool is_healthy = true;
  std::uint32_t consecutive_failures = 0;
  std::optional<std::string> last_success_at;
  std::optional<std::string> last_failure_at;
  std::optional<std::string> last_error;
  std::string updated_at;
  friend bool operator==(const ProviderHealth&, const ProviderHealth&) = default;
};

// One entry of a tool's failover queue as the interface shows it:
// `sortIndex` is written as null when absent, `providerNotes` left out.
struct FailoverQueueItem {
  static constexpr std::string_view record_name = "FailoverQueueItem";
  std::string provider_id;
  std::string provider_name;
  std::optional<Usize> sort_index;
  std::optional<std::string> provider_notes;
  friend bool operator==(const FailoverQueueItem&, const FailoverQueueItem&) = default;
};

// How a stream check classified a provider's answer.
enum class StreamCheckStatus { Operational, Degraded, Failed };

// The status in lower case, as the UI and the stream-check log write it.
std::string_view stream_check_status_text(StreamCheckStatus status);

// The outcome of one stream check. `responseTimeMs` and `httpStatus` are
// written as null when absent; `errorCategory` is left out.
struct StreamCheckResult {
  static constexpr std::string_view record_name = "StreamCheckResult";
  StreamCheckStatus status = StreamCheckStatus::Failed;
  bool success = false;
  std::string message;
  std::optional<std::uint64_t> response_time_ms;
  std::optional<std::uint16_t> http_status;
  std::string model_used;
  std::int64_t tested_at = 0;
  std::uint32_t retry_count = 0;
  std::optional<std::string> error_category;
};

// ---------------------------------------------------------------- tables

template <>
struct Enum<StreamCheckStatus> {
  static constexpr std::string_view name = "StreamCheckStatus";
  static constexpr std::string_view spellings[] = {"operational", "degraded", "failed"};
  static constexpr StreamCheckStatus variants[] = {StreamCheckStatus::Operational, StreamCheckStatus::Degraded,
                                                   StreamCheckStatus::Failed};
};

// ---------------------------------------------------------------- readers and writers (proxy_settings.cpp)

extern template struct RecordIO<StreamCheckResult>;
extern template struct RecordIO<ProxyConfig>;
extern template struct RecordIO<AppProxyConfig>;
extern template struct RecordIO<GlobalProxyConfig>;
extern template struct RecordIO<CircuitBreakerConfig>;
extern template struct RecordIO<OptimizerConfig>;
extern template struct RecordIO<RectifierConfig>;
extern template struct RecordIO<CopilotOptimizerConfig>;
extern template struct RecordIO<LogConfig>;
extern template struct RecordIO<StreamCheckConfig>;
extern template struct RecordIO<ProviderHealth>;
extern template struct RecordIO<FailoverQueueItem>;

}  // namespace velmora::records
