/*
 * Stores each tool's providers in the database and carries a change on to the live files when the
 * tool is using that provider. Adding and updating both pass through prepare, which migrates,
 * validates and strips the record before anything is saved. An update then goes one of three ways:
 * a key rename, a switch-mode save or an additive save. Switch-mode tools decide about live writes
 * by who is the current provider, additive tools by whether the entry is in the live file. The
 * steps share no transaction, so their order decides what is left behind when one of them fails.
 */
#include "services/provider/provider_service.hpp"

#include <boost/json/object.hpp>

#include <algorithm>

#include "adapters/claude_desktop_routes.hpp"
#include "adapters/codex_config.hpp"
#include "adapters/gemini_config.hpp"
#include "base/log.hpp"
#include "base/unicode.hpp"
#include "core/settings_store.hpp"
#include "database/dao/proxy_state.hpp"
#include "database/database.hpp"
#include "database/provider_directory.hpp"
#include "database/proxy_values.hpp"
#include "services/provider/credentials.hpp"
#include "services/provider/effective.hpp"
#include "services/provider/messages.hpp"
#include "services/provider/service_helpers.hpp"
#include "services/provider/snippet.hpp"
#include "services/provider/support.hpp"

namespace velmora::services::provider {

namespace bj = boost::json;
using base::AppError;
using detail::error_of;
using detail::app_text;
using detail::member_of;

namespace {

// The text of a `liveConfigManaged` flag that may be absent.
std::optional<bool> live_managed_of(const std::optional<Provider>& provider) {
  // A missing record, a missing meta and an unset flag all give "unknown". provider_exists_in_live
  // treats that differently from an explicit false: an unreadable live file is then an error.
  if (!provider || !provider->meta) return std::nullopt;
  return provider->meta->live_config_managed;
}

std::optional<OmoVariant> opencode_omo_variant(AppType app, const std::optional<std::string>& category) {
  // The category is looked at for OpenCode alone; the same text on another tool's provider has no
  // effect.
  if (app != AppType::OpenCode) return std::nullopt;
  return omo_variant_of(category);
}

// Trimmed, then every trailing "/" removed.
std::string_view url_for_compare(std::string_view url) {
  // Spaces go first, since a trailing one would hide the slashes behind it: " host/v1// " becomes
  // "host/v1", and "/" becomes empty. The result is a view into the argument, which must outlive
  // it.
  url = base::trim(url);
  while (url.ends_with('/')) url.remove_suffix(1);
  return url;
}

// A member of another type counts as absent. The view points into `value`, so it must not be used
// after that changes or ends.
std::optional<std::string_view> text_member(const bj::value& value, std::string_view key) {
  const bj::value* member = member_of(value, key);
  if (!member || !member->is_string()) return std::nullopt;
  return std::string_view(member->get_string());
}

}  // namespace

// Every method here that treats the two kinds of tool differently asks this function. A tool not
// listed is handled as additive, so its providers would get the live_config_managed flag and one
// live entry each.
bool is_switch_mode(AppType app) {
  return app == AppType::Claude || app == AppType::ClaudeDesktop || app == AppType::Codex || app == AppType::Gemini ||
         app == AppType::GrokBuild;
}

bool is_taken_over(const ServiceContext& context, AppType app) {
  // The live files are probed only when the database yields no backup.
  auto backup = database::ProxyStateStore{context.db}.get_live_backup(app_text(app));
  if (backup && *backup) return true;
  return context.proxy.live_config_has_placeholder(app);
}

Result<std::optional<Provider>> current_provider_of(const ServiceContext& context, AppType app) {
  database::DatabaseProviderDirectory directory(context.db);
  auto current = core::get_effective_current_provider(directory, app);
  if (!current) return error_of(current);
  if (!*current) return std::nullopt;
  auto providers = database::ProviderStore{context.db}.get_all_providers(app_text(app));
  if (!providers) return error_of(providers);
  // The current id can name a provider that is not in this tool's list; that gives none, not an
  // error.
  const Provider* provider = providers->find(**current);
  if (!provider) return std::nullopt;
  // Returned as a copy, because the map that `provider` points into ends with this function.
  return *provider;
}

Result<void> refresh_takeover_backup(const ServiceContext& context, AppType app, const Provider& provider) {
  if (auto refreshed = context.proxy.refresh_takeover_backup(app, provider); !refreshed)
    return detail::fail(msg::kBackupRefreshFailed, {refreshed.error()});
  return {};
}

void set_live_config_managed(Provider& provider, bool managed) {
  if (!provider.meta) provider.meta.emplace();
  provider.meta->live_config_managed = managed;
}

// ---------------------------------------------------------------- checks

Result<void> validate_provider_settings(AppType app, const Provider& provider, OtherToolAdapters* other_tools) {
  // The tool's own rules run first. Each case that passes leaves the switch with break, so the
  // metadata rules below apply to every tool.
  const bj::value& settings = provider.settings_config;
  switch (app) {
    case AppType::Claude:
      if (!settings.is_object()) return std::unexpected(msg::localized(msg::kClaudeSettingsNotObject));
      break;
    case AppType::ClaudeDesktop:
      // Resolving the provider serves as the check: whatever keeps it from resolving is returned
      // as the validation error.
      if (auto resolved = adapters::resolve_claude_desktop_provider(provider); !resolved) return resolved;
      break;
    case AppType::Codex: {
      if (!settings.is_object()) return std::unexpected(msg::localized(msg::kCodexServiceSettingsNotObject));
      const bj::value* auth = member_of(settings, "auth");
      if (!auth) return std::unexpected(msg::localized(msg::kCodexServiceAuthMissing, {provider.id}));
      if (!auth->is_object()) return std::unexpected(msg::localized(msg::kCodexAuthNotObject, {provider.id}));
      // Unlike auth, config is optional: absent or null passes, a text must pass the TOML check,
      // and any other type is refused. So an empty auth object with no config is accepted, while a
      // config of 5 is not.
      const bj::value* config = member_of(settings, "config");
      if (config && config->is_string()) {
        if (auto valid = adapters::validate_codex_config_toml(config->get_string()); !valid) return valid;
      } else if (config && !config->is_null()) {
        return std::unexpected(msg::localized(msg::kCodexConfigInvalidType));
      }
      break;
    }
    case AppType::Gemini:
      if (auto valid = adapters::validate_gemini_settings(settings); !valid) return valid;
      break;
    case AppType::GrokBuild: {
      // Here config is required, and a value that is not text is reported as missing too. The
      // check itself belongs to the other tools' adapters, so validation fails when they cannot be
      // had.
      auto config = text_member(settings, "config");
      if (!config) return std::unexpected(msg::localized(msg::kGrokConfigMissing));
      auto tools = require_other_tools(other_tools, app);
      if (!tools) return error_of(tools);
      if (auto valid = (*tools)->validate_grokbuild_settings_config(*config); !valid) return valid;
      break;
    }
    case AppType::OpenCode:
      if (!settings.is_object()) return std::unexpected(msg::localized(msg::kOpenCodeSettingsNotObject));
      break;
    case AppType::OpenClaw:
      if (!settings.is_object()) return std::unexpected(msg::localized(msg::kOpenClawSettingsNotObject));
      break;
    case AppType::Hermes:
      if (!settings.is_object()) return std::unexpected(msg::localized(msg::kHermesSettingsNotObject));
      break;
  }
  if (!provider.meta) return {};
  const auto& meta = *provider.meta;
  if (meta.cost_multiplier) {
    if (auto valid = database::validate_cost_multiplier(*meta.cost_multiplier); !valid) return error_of(valid);
  }
  if (meta.pricing_model_source) {
    if (auto valid = database::validate_pricing_model_source(*meta.pricing_model_source); !valid)
      return error_of(valid);
  }
  // 1440 itself passes and 1441 is refused. A provider without a usage script, or a script without
  // an interval, has nothing to check.
  if (meta.usage_script && meta.usage_script->auto_query_interval && *meta.usage_script->auto_query_interval > 1440)
    return std::unexpected(
        msg::localized(msg::kIntervalTooLarge, {std::to_string(*meta.usage_script->auto_query_interval)}));
  return {};
}

// Works in place and gives the same result when run again: a second run finds the new keys present
// and the old one gone, and returns false.
bool migrate_claude_model_env(bj::value& settings) {
  bj::value* env_value = settings.is_object() ? settings.get_object().if_contains("env") : nullptr;
  if (!env_value || !env_value->is_object()) return false;
  bj::object& env = env_value->get_object();
  // Returns copies, not views, because the loop below inserts into `env`, which can move the
  // stored values.
  auto text = [&](std::string_view key) -> std::optional<std::string> {
    const bj::value* v = env.if_contains(key);
    if (!v || !v->is_string()) return std::nullopt;
    return std::string(v->get_string());
  };
  auto main = text("ANTHROPIC_MODEL");
  auto small = text("ANTHROPIC_SMALL_FAST_MODEL");
  auto first = [](std::initializer_list<const std::optional<std::string>*> options) -> std::optional<std::string> {
    for (const auto* option : options)
      if (*option) return **option;
    return std::nullopt;
  };
  auto haiku_now = text("ANTHROPIC_DEFAULT_HAIKU_MODEL");
  auto sonnet_now = text("ANTHROPIC_DEFAULT_SONNET_MODEL");
  auto opus_now = text("ANTHROPIC_DEFAULT_OPUS_MODEL");
  // All three values are chosen before anything is written, so one new key cannot influence the
  // next. With main "m" and small "s" and no new keys set, Haiku gets "s" while Sonnet and Opus
  // get "m". With only "m" set, all three get "m".
  const std::pair<std::string_view, std::optional<std::string>> targets[] = {
      {"ANTHROPIC_DEFAULT_HAIKU_MODEL", first({&haiku_now, &small, &main})},
      {"ANTHROPIC_DEFAULT_SONNET_MODEL", first({&sonnet_now, &main, &small})},
      {"ANTHROPIC_DEFAULT_OPUS_MODEL", first({&opus_now, &main, &small})},
  };
  bool changed = false;
  for (const auto& [key, target] : targets) {
    // The test is for the key, not for a text value: a key that is present with null or a number
    // is left as it is. Without any source value the key stays absent.
    if (env.contains(key) || !target) continue;
    env[key] = *target;
    changed = true;
  }
  // Removed only now that its value has been handed on. ANTHROPIC_MODEL stays, as it is still a
  // variable of its own.
  if (env.erase("ANTHROPIC_SMALL_FAST_MODEL") > 0) changed = true;
  return changed;
}

// ---------------------------------------------------------------- service

Result<database::ProviderMap> ProviderService::list_providers(AppType app) const {
  return database::ProviderStore{ctx_.db}.get_all_providers(app_text(app));
}

// Changes `provider` in place and may leave it half changed on failure. That does no harm to the
// callers of add and update, which pass the provider by value, and both stop before saving.
Result<void> ProviderService::prepare(AppType app, Provider& provider) const {
  if (app == AppType::Claude) {
    bj::value migrated = provider.settings_config;
    if (migrate_claude_model_env(migrated)) provider.settings_config = std::move(migrated);
  }
  // Validation comes after the migration and before the stripping, so it judges the settings as
  // submitted, with the common part still in them.
  if (auto valid = validate_provider_settings(app, provider, ctx_.other_tools); !valid) return valid;
  if (auto stripped = strip_common_config_for_save(ctx_.db, app, provider); !stripped) return stripped;
  if (!provider.meta || !provider.meta->usage_script) return {};
  auto& script = *provider.meta->usage_script;
  // A token_plan script keeps its key and address as given, even when they equal the provider's
  // own.
  if (script.template_type == std::optional<std::string>("token_plan")) return {};
  ProviderCredentials own = extract_provider_credentials(provider, app, ctx_.other_tools);
  if (script.api_key) {
    // A copy equal to the provider's own key would keep the old key once the provider's is
    // changed. With own key "k1", a script key of " k1 " or of blanks is dropped, while "k2"
    // stays.
    std::string_view key = base::trim(*script.api_key);
    if (key.empty() || key == base::trim(own.api_key)) script.api_key.reset();
  }
  if (script.base_url) {
    // Compared without outer spaces and trailing slashes, so "host/v1/" in the script matches
    // "host/v1" in the provider and is dropped. A differing address is kept exactly as written.
    std::string_view url = url_for_compare(*script.base_url);
    if (url.empty() || url == url_for_compare(own.base_url)) script.base_url.reset();
  }
  return {};
}

Result<bool> ProviderService::add(AppType app, Provider provider, bool add_to_live) const {
  if (auto prepared = prepare(app, provider); !prepared) return error_of(prepared);
  bool switch_mode = is_switch_mode(app);
  // Set before the save, so that the stored row carries the flag. Switch-mode tools do not use it.
  if (!switch_mode) set_live_config_managed(provider, add_to_live);
  database::ProviderStore store{ctx_.db};
  // The row is stored before any live file is touched; if a later step fails, the error is
  // returned and the row stays.
  if (auto saved = store.save_provider(app_text(app), provider); !saved) return error_of(saved);
  if (switch_mode) {
    // For a switch-mode tool `add_to_live` matters only while the database has no current
    // provider. The first one added that way, say "a", becomes current and is written to the live
    // files; a later "b" is only stored, and the tool keeps using "a".
    if (!add_to_live) return true;
    auto current = store.get_current_provider_id(app_text(app));
    if (!current) return error_of(current);
    if (*current) return true;
    if (auto marked = store.set_current_provider(app_text(app), provider.id); !marked) return error_of(marked);
    if (auto written = write_live_config(ctx_.live(), app, provider); !written) return error_of(written);
    return true;
  }
  // The OMO plug-in's file is written only when the provider is switched to.
  if (opencode_omo_variant(app, provider.category)) return true;
  if (add_to_live) {
    if (auto written = write_live_config(ctx_.live(), app, provider); !written) return error_of(written);
  }
  return true;
}

Result<bool> ProviderService::update(AppType app, std::optional<std::string> old_id, Provider provider) const {
  std::string old = old_id.value_or(provider.id);
  // Read under the old id and before any save, because the rename and the additive update both
  // need the row as it was. A missing row is no error yet; only rename_key refuses it.
  auto stored = database::ProviderStore{ctx_.db}.get_provider_by_id(old, app_text(app));
  if (!stored) return error_of(stored);
  if (auto prepared = prepare(app, provider); !prepared) return error_of(prepared);
  Result<void> done;
  // The id is compared first, so a changed id on a switch-mode tool reaches rename_key and is
  // refused there instead of being saved as a second provider.
  if (old != provider.id) done = rename_key(app, old, std::move(provider), *stored);
  else if (is_switch_mode(app)) done = update_switch_mode(app, provider);
  else done = update_additive(app, std::move(provider), *stored);
  if (!done) return error_of(done);
  return true;
}

// Moves a provider to a new id by saving a new row and deleting the old one. It goes ahead only
// when the old id is not in the live file and the new id is neither there nor in the database. All
// of these checks come before the first write, so a refusal changes nothing.
Result<void> ProviderService::rename_key(AppType app, const std::string& old_id, Provider provider,
                                         const std::optional<Provider>& stored) const {
  if (is_switch_mode(app)) return detail::fail(msg::kOnlyAdditiveRename);
  if (!stored) return detail::fail(msg::kOriginalMissing, {old_id, app_text(app)});
  // The stored category decides, not the incoming one, so changing the category in the same update
  // does not lift the ban.
  if (opencode_omo_variant(app, stored->category)) return detail::fail(msg::kOmoKeyFixed);
  // Both probes use the old row's flag. If it is false, an unreadable live file does not block the
  // rename; if it is true or unset, the read error ends it.
  std::optional<bool> flag = live_managed_of(stored);
  auto old_in_live = provider_exists_in_live(app, old_id, flag);
  if (!old_in_live) return error_of(old_in_live);
  if (*old_in_live) return detail::fail(msg::kKeyFixedInLive);
  auto new_in_live = provider_exists_in_live(app, provider.id, flag);
  if (!new_in_live) return error_of(new_in_live);
  database::ProviderStore store{ctx_.db};
  bool taken = *new_in_live;
  if (!taken) {
    auto existing = store.get_provider_by_id(provider.id, app_text(app));
    if (!existing) return error_of(existing);
    taken = existing->has_value();
  }
  if (taken) return detail::fail(msg::kProviderExists, {provider.id, app_text(app)});
  // The checks above found neither id in the live file, so the renamed row starts as not managed,
  // whatever flag came in.
  set_live_config_managed(provider, false);
  // Saved before the old row is deleted: a failure in between leaves two rows, whereas the other
  // order could lose the provider.
  if (auto saved = store.save_provider(app_text(app), provider); !saved) return saved;
  if (auto deleted = store.delete_provider(app_text(app), old_id); !deleted) return deleted;
  // The settings may still name the old id, whose row is now gone, so they have to follow the
  // rename.
  if (core::settings_current_provider(app) == std::optional<std::string>(old_id))
    return core::set_settings_current_provider(app, provider.id);
  return {};
}

Result<void> ProviderService::update_switch_mode(AppType app, const Provider& provider) const {
  // Saved first, whether or not the provider is in use. The live files matter only if it is also
  // the effective current one.
  if (auto saved = database::ProviderStore{ctx_.db}.save_provider(app_text(app), provider); !saved) return saved;
  database::DatabaseProviderDirectory directory(ctx_.db);
  auto current = core::get_effective_current_provider(directory, app);
  if (!current) return error_of(current);
  if (*current != std::optional<std::string>(provider.id)) return {};

  auto backup = database::ProxyStateStore{ctx_.db}.get_live_backup(app_text(app));
  bool has_backup = backup && *backup;
  // Both are asked: the Codex files are rewritten below only when they
  // still point at the proxy.
  bool placeholder = ctx_.proxy.live_config_has_placeholder(app);
  // Without a takeover the live files belong to the tool and are written directly. With one they
  // point at the proxy, so the code below mostly updates the stored backup instead.
  if (!has_backup && !placeholder) {
    if (auto written = write_live_config(ctx_.live(), app, provider); !written) return written;
    // An empty std::function throws when called, hence the test. A failed sync is only logged,
    // because the provider is already saved and its live files written.
    if (ctx_.sync_mcp_to_app) {
      if (auto synced = ctx_.sync_mcp_to_app(app); !synced)
        base::log::warn(msg::kServiceTarget,
                        msg::fill(msg::kMcpAfterSaveFailed, {app_text(app), synced.error().to_string()}));
    }
    return {};
  }
  // Claude Desktop is the exception: its live configuration is written directly even when there
  // are signs of a takeover, and no backup is refreshed.
  if (app == AppType::ClaudeDesktop) {
    if (auto written = write_live_config(ctx_.live(), app, provider); !written) return written;
  } else if (auto refreshed = refresh_takeover_backup(ctx_, app, provider); !refreshed) {
    return refreshed;
  }
  // With the proxy stopped, the live files get no takeover sync.
  if (!ctx_.proxy.is_proxy_service_running()) return {};
  // Claude is synced on either sign of a takeover, Codex only on the placeholder. For the other
  // tools the step above was the last.
  if (app == AppType::Claude) {
    if (auto synced = ctx_.proxy.sync_claude_live_in_takeover(provider); !synced)
      return detail::fail(msg::kClaudeTakeoverSyncFailed, {synced.error()});
  } else if (app == AppType::Codex && placeholder) {
    if (auto synced = ctx_.proxy.sync_codex_live_in_takeover(provider); !synced)
      return detail::fail(msg::kCodexTakeoverSyncFailed, {synced.error()});
  }
  return {};
}

Result<void> ProviderService::update_additive(AppType app, Provider provider,
                                              const std::optional<Provider>& stored) const {
  database::ProviderStore store{ctx_.db};
  // These providers follow the current mark of their category, not the live_config_managed flag,
  // so they are handled apart and return before the flag is touched.
  if (auto variant = opencode_omo_variant(app, provider.category)) {
    auto tools = require_other_tools(ctx_.other_tools, app);
    if (!tools) return error_of(tools);
    auto current = store.is_current_in_category(app_text(app), provider.id, omo_category(*variant));
    if (!current) return error_of(current);
    // Only the category's current provider has its settings in the plug-in's file. The file is
    // written before the row, so a failed write leaves the database unchanged.
    if (*current) {
      if (auto written = (*tools)->write_omo_from_provider(provider, *variant); !written) return written;
    }
    auto saved = store.save_provider(app_text(app), provider);
    // The file is now ahead of the database, so the adapter is asked to sync the current provider
    // again. If that fails too it is only logged, and the caller gets the error of the save.
    if (!saved && *current) {
      if (auto rebuilt = (*tools)->sync_current_omo_provider(*variant); !rebuilt)
        base::log::warn(msg::kServiceTarget, msg::fill(msg::kOmoRollbackFailed,
                                                       {omo_label(*variant), rebuilt.error().to_string()}));
    }
    return saved;
  }
  // The incoming flag wins and the stored one fills the gap. With none incoming and false stored,
  // an unreadable live file counts as not holding the entry.
  std::optional<bool> flag = provider.meta ? provider.meta->live_config_managed : std::nullopt;
  if (!flag) flag = live_managed_of(stored);
  auto in_live = provider_exists_in_live(app, provider.id, flag);
  if (!in_live) return error_of(in_live);
  // What was found in the live file replaces the flag. If the flag says true but the entry has
  // been taken out of the file, the row is saved with false and the entry is not put back.
  set_live_config_managed(provider, *in_live);
  if (auto saved = store.save_provider(app_text(app), provider); !saved) return saved;
  if (*in_live) return write_live_config(ctx_.live(), app, provider);
  return {};
}

Result<void> ProviderService::delete_provider(AppType app, std::string_view id) const {
  database::ProviderStore store{ctx_.db};
  if (is_switch_mode(app)) {
    auto current = store.get_current_provider_id(app_text(app));
    if (!current) return error_of(current);
    auto in_settings = core::settings_current_provider(app);
    // Either mark is enough to refuse. If the settings name "a" and the database marks "b",
    // neither can be deleted, since each could be taken for the current provider.
    if ((in_settings && *in_settings == id) || (*current && **current == id)) return detail::fail(msg::kCannotDeleteCurrent);
    return store.delete_provider(app_text(app), id);
  }
  auto stored = store.get_provider_by_id(id, app_text(app));
  if (!stored) return error_of(stored);
  // An id without a row has no variant and goes on to the additive path, so an entry that exists
  // only in the live file can still be removed.
  if (auto variant = *stored ? opencode_omo_variant(app, (*stored)->category) : std::nullopt) {
    // Asked before the deletion, because afterwards there is no row left to ask about. Only a
    // provider that was current has a plug-in file to disable.
    auto was_current = store.is_current_in_category(app_text(app), id, omo_category(*variant));
    if (!was_current) return error_of(was_current);
    if (auto deleted = store.delete_provider(app_text(app), id); !deleted) return deleted;
    if (!*was_current) return {};
    auto tools = require_other_tools(ctx_.other_tools, app);
    if (!tools) return error_of(tools);
    return (*tools)->disable_omo_variant(*variant);
  }
  auto in_live = provider_exists_in_live(app, id, live_managed_of(*stored));
  if (!in_live) return error_of(in_live);
  // The live entry goes first. If its removal fails, the row is still there and the deletion can
  // be repeated.
  if (*in_live) {
    if (auto removed = remove_from_additive_live(ctx_, app, id); !removed) return removed;
  }
  return store.delete_provider(app_text(app), id);
}

// Only for additive tools: the default case sends everything but OpenCode and OpenClaw to the
// Hermes adapter, so callers must rule out the switch-mode tools first.
Result<void> remove_from_additive_live(const ServiceContext& context, AppType app, std::string_view id) {
  auto tools = require_other_tools(context.other_tools, app);
  if (!tools) return error_of(tools);
  switch (app) {
    case AppType::OpenCode: return remove_opencode_provider_from_live(**tools, id);
    case AppType::OpenClaw: return remove_openclaw_provider_from_live(**tools, id);
    default: return remove_hermes_provider_from_live(**tools, id);
  }
}

Result<void> ProviderService::remove_provider_from_live(AppType app, std::string_view id) const {
  if (is_switch_mode(app)) return detail::fail(msg::kNoRemoveFromLive, {app_text(app)});
  database::ProviderStore store{ctx_.db};
  auto stored = store.get_provider_by_id(id, app_text(app));
  if (!stored) return error_of(stored);
  auto variant = *stored ? opencode_omo_variant(app, (*stored)->category) : std::nullopt;
  if (variant) {
    auto tools = require_other_tools(ctx_.other_tools, app);
    if (!tools) return error_of(tools);
    // The mark is cleared first, so that the lookup below cannot find the provider being removed.
    // If another one is current in the category, the file is synced to it; otherwise the variant
    // is disabled.
    if (auto cleared = store.clear_current_in_category(app_text(app), id, omo_category(*variant)); !cleared)
      return cleared;
    auto other = store.get_current_provider_in_category(app_text(app), omo_category(*variant));
    if (!other) return error_of(other);
    auto done = *other ? (*tools)->sync_current_omo_provider(*variant) : (*tools)->disable_omo_variant(*variant);
    if (!done) return done;
  } else if (auto removed = remove_from_additive_live(ctx_, app, id); !removed) {
    return removed;
  }
  // Read again, so that the save below starts from the row as the steps above left it. No row is a
  // success: the live entry was all there was to remove.
  auto still = store.get_provider_by_id(id, app_text(app));
  if (!still) return error_of(still);
  if (!*still) return {};
  set_live_config_managed(**still, false);
  return store.save_provider(app_text(app), **still);
}

Result<bool> ProviderService::provider_exists_in_live(AppType app, std::string_view id,
                                                      std::optional<bool> live_managed) const {
  auto present = live_file_has_provider(ctx_.other_tools, app, id);
  // The flag matters only when the read failed. An entry found in a readable file gives true even
  // if the flag is false, and with the flag true or unset the read error is passed on.
  if (!present && live_managed == std::optional<bool>(false)) return false;
  return present;
}

Result<bool> ProviderService::update_sort_order(AppType app,
                                                const std::vector<records::ProviderSortUpdate>& updates) const {
  database::ProviderStore store{ctx_.db};
  auto providers = store.get_all_providers(app_text(app));
  if (!providers) return error_of(providers);
  for (const auto& update : updates) {
    Provider* provider = providers->find(update.id);
    if (!provider) continue;
    // The map serves as a working copy, and each save writes the whole provider as read at the
    // start. Rows saved before an error keep their new index, and if an id is listed twice the
    // later entry wins.
    provider->sort_index = update.sort_index;
    if (auto saved = store.save_provider(app_text(app), *provider); !saved) return error_of(saved);
  }
  return true;
}

Result<std::vector<records::CustomEndpoint>> ProviderService::get_custom_endpoints(AppType app,
                                                                                   std::string_view provider_id) const {
  auto providers = list_providers(app);
  if (!providers) return error_of(providers);
  std::vector<records::CustomEndpoint> endpoints;
  const Provider* provider = providers->find(provider_id);
  if (!provider || !provider->meta) return endpoints;
  for (const auto& [url, endpoint] : provider->meta->custom_endpoints) endpoints.push_back(endpoint);
  // The stable sort keeps the map's order among equal times: added at 5, 9 and 5 gives the 9
  // first, then the two 5s as they stood.
  std::stable_sort(endpoints.begin(), endpoints.end(),
                   [](const auto& a, const auto& b) { return a.added_at > b.added_at; });
  return endpoints;
}

Result<std::string> ProviderService::get_current_provider_id(AppType app) const {
  if (!is_switch_mode(app)) return std::string();
  database::DatabaseProviderDirectory directory(ctx_.db);
  auto current = core::get_effective_current_provider(directory, app);
  if (!current) return error_of(current);
  // A switch-mode tool without a current provider gives "" as well, so callers cannot tell it from
  // an additive tool by the result.
  return current->value_or(std::string());
}

}  // namespace velmora::services::provider
