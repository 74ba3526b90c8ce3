#include "commands/provider_context.hpp"

#include "database/database.hpp"
#include "proxy/service.hpp"

namespace velmora::commands {

namespace {

constexpr std::string_view kNoTakeover = "proxy takeover is not available: the proxy service is not running";
constexpr std::string_view kNoDatabase = "database is not open";

// Stands in for the proxy service where a state has none (a start that
// stopped before creating it, tests of the commands alone).
class NoProxyService final : public services::provider::ProxyTakeover {
 public:
  bool is_proxy_service_running() const override { return false; }
  services::provider::SwitchLockManager::Guard acquire_switch_lock(records::AppType app) override {
    return locks_.acquire_switch_lock(records::as_str(app));
  }
  Outcome switch_provider_in_takeover(records::AppType, std::string_view) override { return refuse(); }
  bool live_config_has_placeholder(records::AppType) override { return false; }
  Outcome refresh_takeover_backup(records::AppType, const records::Provider&) override { return refuse(); }
  Outcome sync_claude_live_in_takeover(const records::Provider&) override { return refuse(); }
  Outcome sync_codex_live_in_takeover(const records::Provider&) override { return refuse(); }
  // Nothing is taken over, so nothing is to give back.
  Outcome set_takeover_for_app(records::AppType, bool enable) override { return enable ? refuse() : Outcome{}; }

 private:
  static Outcome refuse() { return std::unexpected(std::string(kNoTakeover)); }
  services::provider::SwitchLockManager locks_;
};

}  // namespace

services::provider::ProxyTakeover& proxy_takeover_of(const core::AppState& state) {
  if (state.proxy_service) return *state.proxy_service;
  // One static object serves every state without a proxy service. An object per call would bring
  // its own locks, and two switches of one tool would no longer exclude each other. The language
  // initializes it once even when threads arrive together.
  static NoProxyService fallback;
  return fallback;
}

services::provider::ServiceContext service_context(const core::AppState& state) {
  return services::provider::ServiceContext{*state.db, proxy_takeover_of(state), nullptr, {}, {}, {}};
}

std::expected<const core::AppState*, std::string> open_state(const std::shared_ptr<core::AppState>& state) {
  // The state pointer is tested first, so the database member is not read through a null pointer.
  if (!state || !state->db) return std::unexpected(base::AppError::database(std::string(kNoDatabase)).to_string());
  // The raw pointer shares no ownership; it is good only while the caller keeps its shared_ptr.
  return state.get();
}

}  // namespace velmora::commands
