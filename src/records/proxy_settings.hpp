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

#include "records/codec.hpp"

namespace velmora::records {

// The proxy's own default log level and Copilot warm-up model.
std::string default_log_level();
std::string default_warmup_model();

struct ProxyConfig {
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
  bool proxy_enabled = false;
  std::string listen_address;
  std::uint16_t listen_port = 0;
  bool enable_logging = false;
};

struct CircuitBreakerConfig {
  std::uint32_t failure_threshold = 0;
  std::uint32_t success_threshold = 0;
  std::uint64_t timeout_seconds = 0;
  double error_rate_threshold = 0;
  std::uint32_t min_requests = 0;
};

struct OptimizerConfig {
  bool enabled = false;
  bool thinking_optimizer = true;
  bool cache_injection = true;
};

struct RectifierConfig {
  bool enabled = true;
  bool request_thinking_signature = true;
  bool request_thinking_budget = true;
  bool request_media_fallback = true;
  bool request_media_heuristic = true;
};

struct CopilotOptimizerConfig {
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
  bool enabled = true;
  std::string level = default_log_level();
};

// The reader requires every key; the defaults here are what the owner
// uses when nothing is stored.
struct StreamCheckConfig {
  std::uint64_t timeout_secs = 8;
  std::uint32_t max_retries = 1;
  std::uint64_t degraded_threshold_ms = 6000;
};

// The health of one provider for one tool (a row of `provider_health`);
// times are RFC 3339 texts. The three optional texts are written as null
// when absent.
struct ProviderHealth {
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

template <>
struct Record<StreamCheckResult> {
  using T = StreamCheckResult;
  static constexpr std::string_view name = "StreamCheckResult";
  static constexpr auto fields = std::tuple{
      field("status", &T::status),
      field("success", &T::success),
      field("message", &T::message),
      field("responseTimeMs", &T::response_time_ms).write_always(),
      field("httpStatus", &T::http_status).write_always(),
      field("modelUsed", &T::model_used),
      field("testedAt", &T::tested_at),
      field("retryCount", &T::retry_count),
      field("errorCategory", &T::error_category),
  };
};

template <>
struct Record<ProxyConfig> {
  using T = ProxyConfig;
  static constexpr std::string_view name = "ProxyConfig";
  static std::uint64_t first_byte_timeout() { return 60; }
  static std::uint64_t idle_timeout() { return 120; }
  static std::uint64_t non_streaming_timeout() { return 600; }
  static constexpr auto fields = std::tuple{
      field("listen_address", &T::listen_address),
      field("listen_port", &T::listen_port),
      field("max_retries", &T::max_retries),
      field("request_timeout", &T::request_timeout),
      field("enable_logging", &T::enable_logging),
      field("live_takeover_active", &T::live_takeover_active).with_default(),
      field("streaming_first_byte_timeout", &T::streaming_first_byte_timeout).with_default(&first_byte_timeout),
      field("streaming_idle_timeout", &T::streaming_idle_timeout).with_default(&idle_timeout),
      field("non_streaming_timeout", &T::non_streaming_timeout).with_default(&non_streaming_timeout),
  };
};

template <>
struct Record<AppProxyConfig> {
  using T = AppProxyConfig;
  static constexpr std::string_view name = "AppProxyConfig";
  static constexpr auto fields = std::tuple{
      field("appType", &T::app_type),
      field("enabled", &T::enabled),
      field("autoFailoverEnabled", &T::auto_failover_enabled),
      field("maxRetries", &T::max_retries),
      field("streamingFirstByteTimeout", &T::streaming_first_byte_timeout),
      field("streamingIdleTimeout", &T::streaming_idle_timeout),
      field("nonStreamingTimeout", &T::non_streaming_timeout),
      field("circuitFailureThreshold", &T::circuit_failure_threshold),
      field("circuitSuccessThreshold", &T::circuit_success_threshold),
      field("circuitTimeoutSeconds", &T::circuit_timeout_seconds),
      field("circuitErrorRateThreshold", &T::circuit_error_rate_threshold),
      field("circuitMinRequests", &T::circuit_min_requests),
  };
};

template <>
struct Record<GlobalProxyConfig> {
  using T = GlobalProxyConfig;
  static constexpr std::string_view name = "GlobalProxyConfig";
  static constexpr auto fields = std::tuple{
      field("proxyEnabled", &T::proxy_enabled),
      field("listenAddress", &T::listen_address),
      field("listenPort", &T::listen_port),
      field("enableLogging", &T::enable_logging),
  };
};

template <>
struct Record<CircuitBreakerConfig> {
  using T = CircuitBreakerConfig;
  static constexpr std::string_view name = "CircuitBreakerConfig";
  static constexpr auto fields = std::tuple{
      field("failureThreshold", &T::failure_threshold),
      field("successThreshold", &T::success_threshold),
      field("timeoutSeconds", &T::timeout_seconds),
      field("errorRateThreshold", &T::error_rate_threshold),
      field("minRequests", &T::min_requests),
  };
};

template <>
struct Record<OptimizerConfig> {
  using T = OptimizerConfig;
  static constexpr std::string_view name = "OptimizerConfig";
  static constexpr bool defaulted_as_whole = true;
  static constexpr auto fields = std::tuple{
      field("enabled", &T::enabled),
      field("thinkingOptimizer", &T::thinking_optimizer),
      field("cacheInjection", &T::cache_injection),
  };
};

template <>
struct Record<RectifierConfig> {
  using T = RectifierConfig;
  static constexpr std::string_view name = "RectifierConfig";
  static constexpr bool defaulted_as_whole = true;
  static constexpr auto fields = std::tuple{
      field("enabled", &T::enabled),
      field("requestThinkingSignature", &T::request_thinking_signature),
      field("requestThinkingBudget", &T::request_thinking_budget),
      field("requestMediaFallback", &T::request_media_fallback),
      field("requestMediaHeuristic", &T::request_media_heuristic),
  };
};

template <>
struct Record<CopilotOptimizerConfig> {
  using T = CopilotOptimizerConfig;
  static constexpr std::string_view name = "CopilotOptimizerConfig";
  static constexpr bool defaulted_as_whole = true;
  static constexpr auto fields = std::tuple{
      field("enabled", &T::enabled),
      field("requestClassification", &T::request_classification),
      field("toolResultMerging", &T::tool_result_merging),
      field("compactDetection", &T::compact_detection),
      field("deterministicRequestId", &T::deterministic_request_id),
      field("subagentDetection", &T::subagent_detection),
      field("warmupDowngrade", &T::warmup_downgrade),
      field("warmupModel", &T::warmup_model),
      field("stripThinking", &T::strip_thinking),
  };
};

template <>
struct Record<LogConfig> {
  using T = LogConfig;
  static constexpr std::string_view name = "LogConfig";
  static constexpr bool defaulted_as_whole = true;
  static constexpr auto fields = std::tuple{
      field("enabled", &T::enabled),
      field("level", &T::level),
  };
};

template <>
struct Record<StreamCheckConfig> {
  using T = StreamCheckConfig;
  static constexpr std::string_view name = "StreamCheckConfig";
  static constexpr auto fields = std::tuple{
      field("timeoutSecs", &T::timeout_secs),
      field("maxRetries", &T::max_retries),
      field("degradedThresholdMs", &T::degraded_threshold_ms),
  };
};

template <>
struct Record<ProviderHealth> {
  using T = ProviderHealth;
  static constexpr std::string_view name = "ProviderHealth";
  static constexpr auto fields = std::tuple{
      field("provider_id", &T::provider_id),
      field("app_type", &T::app_type),
      field("is_healthy", &T::is_healthy),
      field("consecutive_failures", &T::consecutive_failures),
      field("last_success_at", &T::last_success_at).write_always(),
      field("last_failure_at", &T::last_failure_at).write_always(),
      field("last_error", &T::last_error).write_always(),
      field("updated_at", &T::updated_at),
  };
};

template <>
struct Record<FailoverQueueItem> {
  using T = FailoverQueueItem;
  static constexpr std::string_view name = "FailoverQueueItem";
  static constexpr auto fields = std::tuple{
      field("providerId", &T::provider_id),
      field("providerName", &T::provider_name),
      field("sortIndex", &T::sort_index).write_always(),
      field("providerNotes", &T::provider_notes),
  };
};

}  // namespace velmora::records
