/*
 * Makes another provider the one a tool uses. switch_current_provider picks the road: a tool that
 * the proxy has taken over is switched by the proxy, and the rest go through
 * apply_provider_switch. That function saves the user's live edits into the provider being left,
 * moves the current marks and then writes the live files. The order matters, because the write
 * replaces the very files the edits are read from. Some side steps that fail do not stop the
 * switch but are logged or added to the result's warnings.
 */
#include "services/provider/provider_switch.hpp"

#include <optional>

#include "adapters/provider_kind.hpp"
#include "base/log.hpp"
#include "core/settings_store.hpp"
#include "database/database.hpp"
#include "database/provider_directory.hpp"
#include "services/provider/effective.hpp"
#include "services/provider/messages.hpp"
#include "services/provider/service_helpers.hpp"
#include "services/provider/snippet.hpp"
#include "services/provider/snippets.hpp"
#include "services/provider/support.hpp"

namespace velmora::services::provider {

using base::AppError;
using detail::app_text;
using detail::error_of;

namespace {

bool takes_switch_lock(AppType app) {
  return app == AppType::Claude || app == AppType::Codex || app == AppType::Gemini;
}

std::optional<OmoVariant> opencode_omo(AppType app, const Provider& provider) {
  return app == AppType::OpenCode ? omo_variant_of(provider.category) : std::nullopt;
}

// A missing live file holds no edit to save; anything else that keeps the
// file from being read would lose the user's edits without a trace.
bool live_file_missing(const AppError& error) {
  // This rests on how message keys are named: the error for a missing live file must be a
  // localized one whose key ends in ".missing", or leaving the provider logs a warning.
  return error.kind() == base::AppErrorKind::Localized && error.key().ends_with(".missing");
}

// Saves the user's edits of the live files into the provider being left.
void backfill(const ServiceContext& context, AppType app, const std::string& previous_id,
              const database::ProviderMap& providers, std::vector<std::string>& warnings) {
  // Nothing in here stops the switch: each failure ends in a return, a log line or a warning for
  // the caller.
  auto live = read_live_settings(app, context.other_tools);
  if (!live) {
    if (app != AppType::ClaudeDesktop && !live_file_missing(live.error()))
      detail::warn(msg::kBackfillLiveUnreadable, {app_text(app), previous_id, live.error().to_string()});
    return;
  }
  const Provider* previous = providers.find(previous_id);
  if (!previous) return;
  Provider copy = *previous;
  // Runs first, so that the next line works with the copy and the database as this step leaves
  // them.
  sync_common_config_from_live(context, app, copy, *live, warnings);
  copy.settings_config = prepare_backfill_settings(context.db, app, copy, *live, context.other_tools);
  if (auto saved = database::ProviderStore{context.db}.save_provider(app_text(app), copy); !saved) {
    detail::warn(msg::kBackfillFailed, {saved.error().to_string()});
    warnings.push_back("backfill_failed:" + previous_id);
  }
}

Result<SwitchResult> switch_omo(const ServiceContext& context, std::string_view id, OmoVariant variant) {
  auto tools = require_other_tools(context.other_tools, AppType::OpenCode);
  if (!tools) return error_of(tools);
  // The mark is set before the sync, because the adapter is given only the variant, not the id,
  // and syncs whichever provider is current.
  auto marked = database::ProviderStore{context.db}.set_current_provider_in_category(app_text(AppType::OpenCode), id,
                                                                                     omo_category(variant));
  if (!marked) return error_of(marked);
  if (auto synced = (*tools)->sync_current_omo_provider(variant); !synced) return error_of(synced);
  // Only one of the two variants stays enabled: choosing Slim disables Standard and the reverse.
  // The result is dropped, so a failure here does not fail a switch that is already done.
  OmoVariant other = variant == OmoVariant::Standard ? OmoVariant::Slim : OmoVariant::Standard;
  (void)(*tools)->disable_omo_variant(other);
  return SwitchResult{};
}

}  // namespace

Result<SwitchResult> switch_current_provider(const ServiceContext& context, AppType app, std::string_view id) {
  auto providers = database::ProviderStore{context.db}.get_all_providers(app_text(app));
  if (!providers) return error_of(providers);
  const Provider* provider = providers->find(id);
  if (!provider) return detail::fail(msg::kProviderNotFound, {id});
  // These two skip the switch lock and the takeover check, and are switched the ordinary way even
  // while the proxy is in use.
  if (app == AppType::ClaudeDesktop || opencode_omo(app, *provider))
    return apply_provider_switch(context, app, id, *providers);

  // Declared at function level so that the lock, where one is taken, covers both the takeover
  // check and the switch that relies on its answer.
  SwitchLockManager::Guard guard;
  if (takes_switch_lock(app)) guard = context.proxy.acquire_switch_lock(app);
  if (!is_taken_over(context, app)) return apply_provider_switch(context, app, id, *providers);

  // During a takeover an official provider is refused, except for a Codex one that the adapter
  // also recognises as official.
  bool official = provider->category == std::optional<std::string>("official");
  if (official && !(app == AppType::Codex && adapters::is_codex_official_provider(*provider)))
    return std::unexpected(msg::localized(msg::kOfficialBlockedByProxy));
  base::log::info(msg::kServiceTarget, msg::fill(msg::kHotSwitchLog, {app_text(app), id}));
  // The proxy does the whole switch here: no backfill, no marks and no live write from this side,
  // hence the empty result.
  if (auto switched = context.proxy.switch_provider_in_takeover(app, id); !switched)
    return detail::fail(msg::kHotSwitchFailed, {switched.error()});
  return SwitchResult{};
}

Result<SwitchResult> apply_provider_switch(const ServiceContext& context, AppType app, std::string_view id,
                                           const database::ProviderMap& providers) {
  const Provider* found = providers.find(id);
  if (!found) return detail::fail(msg::kProviderNotFound, {id});
  // A reference into the caller's map, which must stay alive and unchanged until the function
  // returns.
  const Provider& provider = *found;
  if (auto variant = opencode_omo(app, provider)) return switch_omo(context, id, *variant);

  SwitchResult result;
  database::DatabaseProviderDirectory directory(context.db);
  // Read before the marks move; afterwards it would name the new provider and the edits would be
  // saved into the wrong one.
  auto previous = core::get_effective_current_provider(directory, app);
  if (!previous) return error_of(previous);

  bool switch_mode = is_switch_mode(app);
  // Additive tools keep an entry per provider, so no one is being left. Choosing the current
  // provider again also skips this, and the files are rewritten from the stored record.
  if (switch_mode && *previous && **previous != id) backfill(context, app, **previous, providers, result.warnings);

  database::ProviderStore store{context.db};
  if (switch_mode) {
    if (auto set = core::set_settings_current_provider(app, std::string(id)); !set) return error_of(set);
    if (auto set = store.set_current_provider(app_text(app), id); !set) return error_of(set);
  }
  // A failed write leaves the new marks: the next switch or re-sync writes
  // the files again.
  if (auto written = write_live_config(context.live(), app, provider); !written) return error_of(written);

  if (app == AppType::Hermes) {
    auto tools = require_other_tools(context.other_tools, app);
    auto applied = tools ? (*tools)->apply_hermes_model_for_provider(id, provider.settings_config)
                         : Result<void>(error_of(tools));
    // The provider's entry is already in the live file, so missing model defaults are reported as
    // a warning and not as a failed switch.
    if (!applied) {
      detail::warn(msg::kHermesDefaultsFailed, {id, applied.error().to_string()});
      result.warnings.push_back("hermes_model_defaults_failed:" + std::string(id));
    }
  }

  bool managed = provider.meta && provider.meta->live_config_managed == std::optional<bool>(true);
  // An unset flag counts like false here, so the first switch to an additive provider stores it as
  // managed. If that save fails, the entry just written is taken out again, so that the live file
  // does not hold an entry the row knows nothing of.
  if (!switch_mode && !managed) {
    Provider copy = provider;
    set_live_config_managed(copy, true);
    if (auto saved = store.save_provider(app_text(app), copy); !saved) {
      std::string error = saved.error().to_string();
      if (auto removed = remove_from_additive_live(context, app, id); !removed)
        return detail::fail(msg::kPersistManagedNotRolledBack, {id, error, removed.error().to_string()});
      return detail::fail(msg::kPersistManagedRolledBack, {id, error});
    }
  }

  // Comes last and is only logged on failure, since the switch itself is complete by now.
  if (context.sync_mcp_to_app) {
    if (auto synced = context.sync_mcp_to_app(app); !synced)
      detail::warn(msg::kMcpAfterSwitchFailed, {app_text(app), synced.error().to_string()});
  }
  return result;
}

}  // namespace velmora::services::provider
