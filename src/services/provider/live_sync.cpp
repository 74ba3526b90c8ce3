/*
 * Writes the current provider of each switch-mode tool and the managed providers of each additive
 * tool out again, without choosing a new current provider. A tool under takeover has its backup
 * refreshed in place of its live files. Provider files come first, then MCP servers, then skills,
 * and the callbacks for the last two are optional.
 */
#include "services/provider/live_sync.hpp"

#include "base/log.hpp"
#include "core/settings_store.hpp"
#include "database/database.hpp"
#include "database/provider_directory.hpp"
#include "services/provider/messages.hpp"
#include "services/provider/service_helpers.hpp"
#include "services/provider/support.hpp"

namespace velmora::services::provider {

using base::AppError;
using detail::app_text;
using detail::error_of;

namespace {

// Having no current provider counts as success, so an unused tool does not stop the loop over all
// tools.
Result<void> sync_switch_mode_tool(const ServiceContext& context, AppType app) {
  auto provider = current_provider_of(context, app);
  if (!provider) return error_of(provider);
  if (!*provider) return {};
  // Claude Desktop is tested first, so its takeover state is never asked for and its files are
  // written directly.
  if (app == AppType::ClaudeDesktop || !is_taken_over(context, app))
    return write_live_config(context.live(), app, **provider);
  return refresh_takeover_backup(context, app, **provider);
}

}  // namespace

Result<void> sync_current_providers_to_live(const ServiceContext& context) {
  for (AppType app : records::kAllAppTypes) {
    auto done = is_switch_mode(app) ? sync_switch_mode_tool(context, app)
                                    : sync_managed_providers_to_live(context.live(), app);
    if (!done) return done;
  }
  Result<void> mcp;
  // The result is held, not returned, so that skills still run after an MCP failure; without a
  // callback it stays a success.
  if (context.sync_mcp_to_all_apps) mcp = context.sync_mcp_to_all_apps();
  if (context.sync_skills_to_app) {
    for (AppType app : records::kAllAppTypes) {
      if (auto synced = context.sync_skills_to_app(app); !synced)
        base::log::warn(msg::kServiceTarget,
                        msg::fill(msg::kSkillSyncFailed, {app_text(app), synced.error().to_string()}));
    }
  }
  return mcp;
}

Result<bool> rewrite_codex_live_for_unify_toggle(const ServiceContext& context) {
  ProviderService service(context);
  auto id = service.get_current_provider_id(AppType::Codex);
  if (!id) return error_of(id);
  if (id->empty()) return false;
  auto providers = service.list_providers(AppType::Codex);
  if (!providers) return error_of(providers);
  const Provider* provider = providers->find(*id);
  // An id with no record and a provider without a category both give false, since an empty
  // optional never equals "official".
  if (!provider || provider->category != std::optional<std::string>("official")) return false;
  if (is_taken_over(context, AppType::Codex)) {
    if (auto refreshed = refresh_takeover_backup(context, AppType::Codex, *provider); !refreshed) return error_of(refreshed);
    return true;
  }
  if (auto written = write_live_config(context.live(), AppType::Codex, *provider); !written) return error_of(written);
  if (context.sync_mcp_to_app) {
    if (auto synced = context.sync_mcp_to_app(AppType::Codex); !synced)
      base::log::warn(msg::kServiceTarget, msg::fill(msg::kUnifyMcpFailed, {synced.error().to_string()}));
  }
  return true;
}

}  // namespace velmora::services::provider
