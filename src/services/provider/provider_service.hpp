#pragma once
// The provider service: each tool's providers in the database, and the
// tool's live files kept in step when a stored change concerns a provider
// the tool is using. Listing, adding, updating (with the key rename of the
// additive tools), deleting, taking an entry out of an additive tool's
// live file, ordering, the custom endpoints, the current provider and the
// per-tool validation; the switch (provider_switch.hpp), the common
// snippets (snippets.hpp) and the re-sync of every tool (live_sync.hpp)
// build on the same context.
//
// Everything is synchronous and runs on the caller's thread; the proxy's
// operations block until done. Each database call takes the database lock
// for itself only: add, update and delete are not atomic towards each
// other. Only the switch takes a tool's switch lock.

#include <boost/json/value.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/app_error.hpp"
#include "database/dao/providers.hpp"
#include "records/enums.hpp"
#include "records/provider.hpp"
#include "services/provider/live.hpp"
#include "services/provider/other_tools.hpp"
#include "services/provider/proxy_takeover.hpp"

namespace velmora::database {
class Database;
}

namespace velmora::services::provider {

using base::Result;
using records::AppType;
using records::Provider;

// What the service works with: the database, the proxy service's takeover
// road, the adapters of the other tools, and the MCP and skill syncs of
// their own subsystems (each skipped when not given).
struct ServiceContext {
  database::Database& db;
  ProxyTakeover& proxy;
  OtherToolAdapters* other_tools = nullptr;
  std::function<Result<void>(AppType)> sync_mcp_to_app;
  std::function<Result<void>()> sync_mcp_to_all_apps;
  std::function<Result<void>(AppType)> sync_skills_to_app;

  LiveContext live() const { return LiveContext{db, other_tools, sync_mcp_to_app}; }
};

// "claude", "claude-desktop", "codex", "gemini" and "grokbuild" have one
// current provider whose settings are the live configuration; the others
// keep one entry per provider in their live file.
bool is_switch_mode(AppType app);

// Whether the proxy has taken the tool over: a stored live backup (a read
// error counts as none), or the placeholder credential in its live files.
bool is_taken_over(const ServiceContext& context, AppType app);

// The per-tool checks of a provider's settings and of its metadata's
// billing values and usage-query interval; the first failure.
Result<void> validate_provider_settings(AppType app, const Provider& provider, OtherToolAdapters* other_tools);

// Upgrades a Claude provider's older two model variables to the three
// per-family ones; whether anything changed. Never fails.
bool migrate_claude_model_env(boost::json::value& settings);

class ProviderService {
 public:
  explicit ProviderService(ServiceContext context) : ctx_(std::move(context)) {}

  const ServiceContext& context() const { return ctx_; }

  // By sort index (none last), creation time, then id.
  Result<database::ProviderMap> list_providers(AppType app) const;
  Result<bool> add(AppType app, Provider provider, bool add_to_live) const;
  // `old_id` absent: the provider's own id. A differing id renames the
  // provider's key (additive tools only).
  Result<bool> update(AppType app, std::optional<std::string> old_id, Provider provider) const;
  // Refuses the provider a switch-mode tool is using; takes an additive
  // tool's entry out of its live file first.
  Result<void> delete_provider(AppType app, std::string_view id) const;
  // Takes an additive tool's entry out of its live file and keeps the row.
  Result<void> remove_provider_from_live(AppType app, std::string_view id) const;
  // Unknown ids are skipped; the first save error ends it.
  Result<bool> update_sort_order(AppType app, const std::vector<records::ProviderSortUpdate>& updates) const;
  // Newest first; empty for a missing provider.
  Result<std::vector<records::CustomEndpoint>> get_custom_endpoints(AppType app, std::string_view provider_id) const;
  // The effective current provider of a switch-mode tool; "" otherwise.
  Result<std::string> get_current_provider_id(AppType app) const;
  // Whether an additive tool's live file holds the id. With the flag
  // explicitly false a file that cannot be read counts as "not there".
  Result<bool> provider_exists_in_live(AppType app, std::string_view id, std::optional<bool> live_managed) const;

 private:
  // Claude's model variables, validation, the snippet taken out and the
  // usage script's copies of the provider's own address and key dropped.
  Result<void> prepare(AppType app, Provider& provider) const;
  Result<void> update_switch_mode(AppType app, const Provider& provider) const;
  Result<void> update_additive(AppType app, Provider provider, const std::optional<Provider>& stored) const;
  Result<void> rename_key(AppType app, const std::string& old_id, Provider provider,
                          const std::optional<Provider>& stored) const;

  ServiceContext ctx_;
};

// The tool's effective current provider as stored; none when there is no
// current provider or the tool's list does not hold it.
Result<std::optional<Provider>> current_provider_of(const ServiceContext& context, AppType app);

// Rebuilds the proxy's stored backup of a taken-over tool from `provider`;
// "更新 Live 备份失败: {}" when that fails.
Result<void> refresh_takeover_backup(const ServiceContext& context, AppType app, const Provider& provider);

// Takes an additive tool's entry out of its live file.
Result<void> remove_from_additive_live(const ServiceContext& context, AppType app, std::string_view id);

// Sets `meta.liveConfigManaged`, giving the provider a default `meta` first
// when it has none.
void set_live_config_managed(Provider& provider, bool managed);

}  // namespace velmora::services::provider
