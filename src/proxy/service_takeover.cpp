// The takeover road as far as the service carries it today: the running
// state and the tools' switch locks are real; taking a tool over and what
// depends on it answer that no takeover is possible, and no tool counts
// as taken over by its files.
#include "proxy/service.hpp"

namespace velmora::proxy {

namespace {
constexpr std::string_view kNoTakeover = "proxy takeover is not available in this build";
}

services::provider::SwitchLockManager::Guard ProxyService::acquire_switch_lock(records::AppType app) {
  return switch_locks_.acquire_switch_lock(records::as_str(app));
}

ProxyService::Outcome ProxyService::switch_provider_in_takeover(records::AppType, std::string_view) {
  return std::unexpected(std::string(kNoTakeover));
}

bool ProxyService::live_config_has_placeholder(records::AppType) { return false; }

ProxyService::Outcome ProxyService::refresh_takeover_backup(records::AppType, const records::Provider&) {
  return std::unexpected(std::string(kNoTakeover));
}

ProxyService::Outcome ProxyService::sync_claude_live_in_takeover(const records::Provider&) {
  return std::unexpected(std::string(kNoTakeover));
}

ProxyService::Outcome ProxyService::sync_codex_live_in_takeover(const records::Provider&) {
  return std::unexpected(std::string(kNoTakeover));
}

ProxyService::Outcome ProxyService::set_takeover_for_app(records::AppType, bool) {
  return std::unexpected(std::string(kNoTakeover));
}

}  // namespace velmora::proxy
