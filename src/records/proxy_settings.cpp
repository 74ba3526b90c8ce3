/*
 * Turns stored proxy settings into runtime values: a log level text becomes the logger's filter, a
 * check status its fixed text. It also holds the two default strings that the structs' member
 * initialisers call, and generates the readers and writers of twelve records from the included
 * field tables.
 */
#include "records/proxy_settings_fields.hpp"

namespace velmora::records {

std::string default_log_level() { return "info"; }

std::string default_warmup_model() { return "gpt-5-mini"; }

base::log::LevelFilter log_level_filter(const LogConfig& config) {
  using base::log::LevelFilter;
  // The switch wins over the level: enabled=false with level "trace" still gives Off.
  if (!config.enabled) return LevelFilter::Off;
  // The level names are ASCII, so an ASCII lower-casing compares them.
  std::string level = config.level;
  for (char& c : level)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (level == "error") return LevelFilter::Error;
  if (level == "warn") return LevelFilter::Warn;
  if (level == "info") return LevelFilter::Info;
  if (level == "debug") return LevelFilter::Debug;
  if (level == "trace") return LevelFilter::Trace;
  return LevelFilter::Info;
}

std::string_view stream_check_status_text(StreamCheckStatus status) {
  switch (status) {
    case StreamCheckStatus::Operational: return "operational";
    case StreamCheckStatus::Degraded: return "degraded";
    case StreamCheckStatus::Failed: return "failed";
  }
  // Reached only by a value outside the three enumerators, such as a cast integer.
  return "failed";
}

// Each line matches an extern template line in the header, which promises other units that the
// definition exists here.
template struct RecordIO<StreamCheckResult>;
template struct RecordIO<ProxyConfig>;
template struct RecordIO<AppProxyConfig>;
template struct RecordIO<GlobalProxyConfig>;
template struct RecordIO<CircuitBreakerConfig>;
template struct RecordIO<OptimizerConfig>;
template struct RecordIO<RectifierConfig>;
template struct RecordIO<CopilotOptimizerConfig>;
template struct RecordIO<LogConfig>;
template struct RecordIO<StreamCheckConfig>;
template struct RecordIO<ProviderHealth>;
template struct RecordIO<FailoverQueueItem>;

}  // namespace velmora::records
