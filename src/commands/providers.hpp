#pragma once
// The provider commands: list, add, edit, delete, order and switch a tool's
// providers, read its live configuration back, create the built-in
// official providers, leave the managed gateway, and rewrite every tool's
// live files from the database. The interface sees, creates, edits and
// switches to only the providers the managed-provider policy accepts;
// deleting and taking out of a live file are not gated.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/value.hpp>

#include "adapters/status_records.hpp"
#include "commands/registry.hpp"
#include "core/app_state.hpp"
#include "database/dao/providers.hpp"
#include "records/provider.hpp"
#include "services/provider/provider_switch.hpp"

namespace velmora::commands::providers {

template <class T>
using Answer = std::expected<T, std::string>;
using services::provider::SwitchResult;
using StatePtr = std::shared_ptr<core::AppState>;

Answer<database::ProviderMap> get_providers(StatePtr state, std::string app);
Answer<std::string> get_current_provider(StatePtr state, std::string app);
Answer<bool> add_provider(StatePtr state, std::string app, records::Provider provider, std::optional<bool> add_to_live);
Answer<bool> update_provider(StatePtr state, std::string app, records::Provider provider,
                             std::optional<std::string> original_id);
Answer<bool> delete_provider(StatePtr state, std::string app, std::string id);
Answer<bool> remove_provider_from_live_config(StatePtr state, std::string app, std::string id);
Answer<SwitchResult> switch_provider(StatePtr state, std::string app, std::string id);
// Switches the tool back to its official provider (created when missing),
// after giving the proxy's takeover of Claude Code, Codex or Gemini CLI
// back.
Answer<SwitchResult> disconnect_velmora_provider(StatePtr state, std::string app);
Answer<boost::json::value> read_live_provider_settings(std::string app);
Answer<bool> update_providers_sort_order(StatePtr state, std::string app,
                                         std::vector<records::ProviderSortUpdate> updates);
Answer<std::vector<records::CustomEndpoint>> get_custom_endpoints(StatePtr state, std::string app,
                                                                  std::string provider_id);
Answer<records::OrderedMap<records::UniversalProvider>> get_universal_providers(StatePtr state);
Answer<std::optional<records::UniversalProvider>> get_universal_provider(StatePtr state, std::string id);
Answer<bool> ensure_codex_official_provider(StatePtr state);
Answer<bool> ensure_claude_desktop_official_provider(StatePtr state);
std::vector<adapters::ClaudeDesktopDefaultRoute> get_claude_desktop_default_routes();
Answer<std::vector<std::string>> get_opencode_live_provider_ids();
Answer<std::vector<std::string>> get_openclaw_live_provider_ids();
// {"success": true, "message": "Live configuration synchronized"}.
Answer<boost::json::value> sync_current_providers_live(StatePtr state);

// The official provider of a tool that has an official sign-in.
Answer<std::string> official_provider_id(records::AppType app);

void register_commands(CommandRegistry& registry, std::vector<std::string>& failures);

}  // namespace velmora::commands::providers
