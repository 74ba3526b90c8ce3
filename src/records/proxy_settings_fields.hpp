/*
 * Ties each JSON key to the struct member that holds its value, one Record specialisation per
 * record, so that generic readers and writers can serve them all. The member's C++ type sets the
 * kind and width of the value, and markers on a field or a table change how missing keys and empty
 * optionals are treated. The key texts are the stored format: a member can be renamed freely, a
 * key cannot without losing existing data. A specialisation must be visible before its RecordIO is
 * instantiated.
 */
#pragma once
// The field tables of the proxy settings records. Included by
// proxy_settings.cpp, which instantiates their readers and writers, and by
// tests.

#include "records/proxy_settings.hpp"

namespace velmora::records {

template <>
struct Record<StreamCheckResult> {
  using T = StreamCheckResult;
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
  // These three repeat the member initialisers 60, 120 and 600 of ProxyConfig. A record read
  // without the key takes the number from here, a default-constructed one from the struct, so
  // change both together.
  static std::uint64_t first_byte_timeout() { return 60; }
  static std::uint64_t idle_timeout() { return 120; }
  static std::uint64_t non_streaming_timeout() { return 600; }
  // The keys are snake_case, while AppProxyConfig below uses camelCase, so the text of one record
  // does not fit the other. The first five fields carry no default and must be present.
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
  // max_retries is 32 bits wide here and 8 bits in ProxyConfig: 300 fits this member, while the
  // other stops at 255.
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
  // The same five settings as the circuit fields of AppProxyConfig, without the prefix.
  // timeout_seconds has 64 bits here and 32 there, so a value above 4294967295 fits only this
  // record.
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
  // Takes the place of with_default() on the single fields: a missing key gets the member
  // initialiser, so {} reads as enabled=false with the other two switches true.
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
  // With {} all five switches come out true, enabled included, in contrast to OptimizerConfig.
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
  // A missing warmupModel gets its text through the struct's initialiser, which calls
  // default_warmup_model(), so there is no second copy of the model name here to keep in step.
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
  static constexpr bool defaulted_as_whole = true;
  // The level is plain text to this table, so it does not reject a name such as "loud"; only
  // log_level_filter() interprets it, as Info.
  static constexpr auto fields = std::tuple{
      field("enabled", &T::enabled),
      field("level", &T::level),
  };
};

template <>
struct Record<StreamCheckConfig> {
  using T = StreamCheckConfig;
  // The units differ: the default 8 of timeoutSecs is 8000 ms, which lies above the default 6000
  // of degradedThresholdMs.
  static constexpr auto fields = std::tuple{
      field("timeoutSecs", &T::timeout_secs),
      field("maxRetries", &T::max_retries),
      field("degradedThresholdMs", &T::degraded_threshold_ms),
  };
};

template <>
struct Record<ProviderHealth> {
  using T = ProviderHealth;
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
  // A null sortIndex says that the item has no position, which 0 could not, being an index of its
  // own.
  static constexpr auto fields = std::tuple{
      field("providerId", &T::provider_id),
      field("providerName", &T::provider_name),
      field("sortIndex", &T::sort_index).write_always(),
      field("providerNotes", &T::provider_notes),
  };
};

}  // namespace velmora::records
