#include "records/proxy_settings.hpp"

#include "records/registry.hpp"

namespace velmora::records {

std::string default_log_level() { return "info"; }

std::string default_warmup_model() { return "gpt-5-mini"; }

std::string_view stream_check_status_text(StreamCheckStatus status) {
  switch (status) {
    case StreamCheckStatus::Operational: return "operational";
    case StreamCheckStatus::Degraded: return "degraded";
    case StreamCheckStatus::Failed: return "failed";
  }
  return "failed";
}

void add_proxy_settings_records(std::vector<RecordEntry>& out) {
  out.push_back(entry<ProxyConfig>("ProxyConfig"));
  out.push_back(entry<AppProxyConfig>("AppProxyConfig"));
  out.push_back(entry<GlobalProxyConfig>("GlobalProxyConfig"));
  out.push_back(entry<CircuitBreakerConfig>("CircuitBreakerConfig"));
  out.push_back(entry<OptimizerConfig>("OptimizerConfig"));
  out.push_back(entry<RectifierConfig>("RectifierConfig"));
  out.push_back(entry<CopilotOptimizerConfig>("CopilotOptimizerConfig"));
  out.push_back(entry<LogConfig>("LogConfig"));
  out.push_back(entry<StreamCheckConfig>("StreamCheckConfig"));
  out.push_back(entry<StreamCheckResult>("StreamCheckResult"));
  out.push_back(entry<ProviderHealth>("ProviderHealth"));
  out.push_back(entry<FailoverQueueItem>("FailoverQueueItem"));
}

}  // namespace velmora::records
