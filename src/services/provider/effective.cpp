/*
 * Converts between a provider's stored settings and what a tool's live files hold. On the way out,
 * the common snippet is merged into a copy of the stored settings and Claude's context-window
 * values are settled afterwards. On the way back, the snippet is taken out first, then a step per
 * tool removes what was injected, using the stored provider to tell its own values from added
 * ones. The Codex steps run in sequence on the same settings, each reading the config text its
 * predecessor left. The database is used only to read the snippet.
 */
#include "services/provider/effective.hpp"

#include <boost/json/object.hpp>

#include "adapters/codex_config.hpp"
#include "adapters/codex_routing.hpp"
#include "adapters/provider_kind.hpp"
#include "base/log.hpp"
#include "base/unicode.hpp"
#include "database/dao/settings.hpp"
#include "database/database.hpp"
#include "formats/toml_document.hpp"
#include "services/provider/messages.hpp"
#include "services/provider/snippet.hpp"
#include "services/provider/support.hpp"

namespace velmora::services::provider {

namespace bj = boost::json;
using formats::TomlDocument;
using detail::member_of;

namespace {

constexpr std::string_view kClaudeModelKeys[] = {
    "ANTHROPIC_MODEL",
    "ANTHROPIC_DEFAULT_HAIKU_MODEL",
    "ANTHROPIC_DEFAULT_SONNET_MODEL",
    "ANTHROPIC_DEFAULT_OPUS_MODEL",
    "ANTHROPIC_DEFAULT_FABLE_MODEL",
    "CLAUDE_CODE_SUBAGENT_MODEL",
};
constexpr std::string_view kBearerKey = "experimental_bearer_token";

// The provider's own `env` as stored, when it is an object.
const bj::object* stored_env(const Provider& provider) {
  const auto* env = member_of(provider.settings_config, "env");
  return env ? env->if_object() : nullptr;
}

const bj::value* stored_env_value(const Provider& provider) { return member_of(provider.settings_config, "env"); }

// `env` of the settings when both are objects.
bj::object* env_object(bj::value& settings) {
  auto* object = settings.if_object();
  auto* env = object ? object->if_contains("env") : nullptr;
  return env ? env->if_object() : nullptr;
}

// A Claude Code provider signed in with a ChatGPT account.
bool is_codex_oauth_claude(const Provider& provider) { return adapters::is_codex_oauth_provider(provider); }

void warn(std::string_view pattern, std::initializer_list<std::string_view> args) {
  base::log::warn(msg::kLiveTarget, msg::fill(pattern, args));
}

// The snippet of the tool, as the settings table holds it.
Result<std::optional<std::string>> read_snippet(database::Database& db, AppType app) {
  return database::SettingsStore{db}.get_common_config_snippet(records::as_str(app));
}

// Runs after the snippet merge and settles both window keys again. The provider's own stored value
// comes first, then the default; for a ChatGPT sign-in whose models are not all GPT-5.5 the key is
// erased. So if the snippet sets a window to "100000" and the provider sets none, the result is
// "372000" with only GPT-5.5 models and no key at all with mixed ones.
void apply_claude_context_defaults(const Provider& provider, bj::value& settings) {
  if (is_codex_oauth_claude(provider)) {
    if (auto* object = settings.if_object()) {
      if (!object->contains("env")) (*object)["env"] = bj::object();
      bj::value& env = object->at("env");
      if (!env.is_object()) {
        warn(msg::kOauthEnvNotObject, {provider.id});
      } else {
        // Looked up in the stored settings, not in the merged `env`, where a value from the
        // snippet could not be told from the provider's own.
        const bj::object* own = stored_env(provider);
        bool all_gpt55 = claude_models_all_gpt55(stored_env_value(provider));
        for (std::string_view key : kContextWindowKeys) {
          if (const auto* value = own ? own->if_contains(key) : nullptr) env.get_object()[key] = *value;
          else if (all_gpt55) env.get_object()[key] = kGpt55ContextWindow;
          else env.get_object().erase(key);
        }
      }
    }
  }
  // Not an else branch: if a provider matches both kinds, this later step replaces the GPT-5.5
  // default with Kimi's.
  if (is_kimi_coding_provider(provider)) {
    if (auto* env = env_object(settings)) {
      const bj::object* own = stored_env(provider);
      for (std::string_view key : kContextWindowKeys) {
        if (const auto* value = own ? own->if_contains(key) : nullptr) (*env)[key] = *value;
        else (*env)[key] = kKimiContextWindow;
      }
    }
  }
}

// Removes each context-window key that holds exactly `value` and that the
// provider's own `env` does not set.
void drop_default_context_windows(const Provider& provider, bj::value& settings, std::string_view value) {
  auto* env = env_object(settings);
  if (!env) return;
  const bj::object* own = stored_env(provider);
  for (std::string_view key : kContextWindowKeys) {
    const auto* current = env->if_contains(key);
    // Only an exact match of the default is dropped. With the default "372000", a live "200000" is
    // kept as a hand edit, and a "372000" the provider stores itself is kept too.
    if (current && current->is_string() && current->get_string() == value && !(own && own->contains(key)))
      env->erase(key);
  }
}

// The `config` text of the settings, when they are an object holding one.
std::optional<std::string> config_text(const bj::value& settings) {
  // Returns a copy, so callers can still compare with the old text after replacing `config` in the
  // settings.
  const auto* config = member_of(settings, "config");
  if (!config || !config->is_string()) return std::nullopt;
  return std::string(config->get_string());
}

// The settings must already be an object, since get_object() does not check; the callers get here
// only after config_text() found a member in them.
void set_config_text(bj::value& settings, std::string text) { settings.get_object()["config"] = std::move(text); }

// The live configuration text as a document; a text that does not parse is
// a warning and the step is skipped.
std::optional<TomlDocument> parse_for_backfill(const std::string& text, std::string_view warning,
                                               const Provider& provider) {
  auto doc = TomlDocument::parse(text);
  if (!doc) {
    warn(warning, {provider.id, doc.error().to_string()});
    return std::nullopt;
  }
  return std::move(*doc);
}

bool is_non_blank_text(const formats::TomlItem& item) {
  auto text = item.as_string();
  return text && !base::trim(*text).empty();
}

// The bearer token of the live `config.toml` goes back into `auth`, where
// the provider keeps its key.
void restore_codex_bearer_token(const Provider& provider, bj::value& settings) {
  if (provider.category == std::optional<std::string>("official")) return;
  const bj::value* own_auth = member_of(provider.settings_config, "auth");
  bj::value none;
  const bj::value& own = own_auth ? *own_auth : none;
  // A provider that stores login tokens and no API key signs in by login, so a bearer token in the
  // live config must not become its key.
  if (!adapters::get_codex_auth_api_key(own) && adapters::has_codex_login_tokens(own)) return;
  auto text = config_text(settings);
  if (!text) return;
  auto token = adapters::get_codex_bearer_token(*text);
  if (!token) return;
  std::string new_text = *text;
  // The plain search avoids parsing when the key name does not occur, and the text then goes back
  // unchanged. If parsing fails, the function returns before it has set anything, so `config` and
  // `auth` are never changed one without the other.
  if (!base::trim(*text).empty() && text->find(kBearerKey) != std::string::npos) {
    auto doc = parse_for_backfill(*text, msg::kBackfillCodexRestoreFailed, provider);
    if (!doc) return;
    // The token can sit in the table of the active model provider or at the top level, and both
    // places are cleared. For example, with model_provider = "x", the token under
    // [model_providers.x] is removed while the rest of that table stays.
    if (auto id = adapters::get_codex_model_provider(*doc)) {
      formats::TomlKeyPath table = {"model_providers", *id};
      if (doc->get(table).is_table_like() && is_non_blank_text(doc->get(table).get(kBearerKey))) {
        table.emplace_back(kBearerKey);
        doc->remove(table);
      }
    }
    if (is_non_blank_text(doc->root().get(kBearerKey))) doc->remove({std::string(kBearerKey)});
    new_text = doc->text();
  }
  set_config_text(settings, std::move(new_text));
  // Starts from the stored `auth`, not the live one, so other entries in the live `auth` do not
  // reach the provider; only OPENAI_API_KEY is set to the recovered token.
  bj::value auth = own_auth ? *own_auth : bj::value(bj::object());
  if (auto* object = auth.if_object()) (*object)["OPENAI_API_KEY"] = *token;
  settings.get_object()["auth"] = std::move(auth);
}

// MCP servers are written into `config.toml` by the MCP sync, not by the
// provider.
void strip_codex_mcp_servers(const Provider& provider, bj::value& settings) {
  auto text = config_text(settings);
  // One search for "mcp" covers both forms handled below, the `mcp_servers` table and `servers`
  // inside `mcp`, and spares the parse when neither can be present.
  if (!text || text->find("mcp") == std::string::npos) return;
  auto doc = parse_for_backfill(*text, msg::kBackfillMcpFailed, provider);
  if (!doc) return;
  bool removed = doc->remove({"mcp_servers"});
  if (doc->get({"mcp"}).is_table_like()) {
    // The call stands before `|| removed` on purpose: the other way round, an earlier success
    // would short-circuit and skip this removal.
    removed = doc->remove({"mcp", "servers"}) || removed;
    removed = doc->remove_if_empty({"mcp"}) || removed;
  }
  // Written back only when something was removed, so an unaffected config keeps its text exactly.
  if (removed) set_config_text(settings, doc->text());
}

// The routing of official sessions through "custom" is added by the
// writer while the history is unified.
void strip_unified_bucket(const Provider& provider, bj::value& settings) {
  if (provider.category != std::optional<std::string>("official")) return;
  auto text = config_text(settings);
  if (!text || text->find("model_provider") == std::string::npos) return;
  auto doc = parse_for_backfill(*text, msg::kBackfillBucketFailed, provider);
  if (!doc) return;
  // Both conditions must hold: the unified id is selected, and its table is recognised as an
  // OpenAI provider table. A different table that merely uses the same id is left alone.
  if (doc->root().get("model_provider").as_string() == std::optional<std::string_view>(adapters::kUnifiedProviderId) &&
      adapters::is_openai_provider_table(doc->get({"model_providers", std::string(adapters::kUnifiedProviderId)}))) {
    doc->remove({"model_provider"});
    doc->remove({"model_providers", std::string(adapters::kUnifiedProviderId)});
    // Drops the parent table only if the removal emptied it; other providers listed there stay.
    doc->remove_if_empty({"model_providers"});
  }
  if (doc->text() != *text) set_config_text(settings, doc->text());
}

}  // namespace

// Blank values are skipped, and a value that is not a text makes the answer false. " GPT-5.5 " and
// "gpt-5.5-mini" pass because the value is trimmed, lowercased and matched by prefix; "gpt-5"
// fails. If `env` is not an object or has no model set, `met` stays false and so does the result.
bool claude_models_all_gpt55(const bj::value* env) {
  if (!env) return false;
  const auto* object = env->if_object();
  bool met = false;
  for (std::string_view key : kClaudeModelKeys) {
    const auto* value = object ? object->if_contains(key) : nullptr;
    if (!value) continue;
    if (!value->is_string()) return false;
    std::string_view trimmed = base::trim(value->get_string());
    if (trimmed.empty()) continue;
    met = true;
    if (!base::ascii_lowercase(trimmed).starts_with("gpt-5.5")) return false;
  }
  return met;
}

bool is_kimi_coding_provider(const Provider& provider) {
  const bj::object* env = stored_env(provider);
  const auto* url = env ? env->if_contains("ANTHROPIC_BASE_URL") : nullptr;
  if (!url || !url->is_string()) return false;
  std::string_view text = base::trim(url->get_string());
  while (text.ends_with('/')) text.remove_suffix(1);
  // An exact, case-sensitive comparison: any number of trailing slashes is accepted, but a longer
  // path such as /coding/v1 does not match.
  return text == kKimiCodingBaseUrl;
}

Result<bj::value> build_effective_settings(database::Database& db, AppType app, const Provider& provider) {
  auto snippet = read_snippet(db, app);
  if (!snippet) return std::unexpected(snippet.error());
  bj::value settings = provider.settings_config;
  if (*snippet && !base::trim(**snippet).empty() && should_apply_common_config(app, provider, **snippet)) {
    // The merge works on a second copy, so if it fails halfway the settings remain as stored and
    // only a warning is logged.
    bj::value merged = settings;
    if (auto applied = apply_common_config_snippet(app, merged, **snippet); applied) settings = std::move(merged);
    else warn(msg::kApplyCommonFailed, {records::as_str(app), provider.id, applied.error().to_string()});
  }
  if (app == AppType::Claude) apply_claude_context_defaults(provider, settings);
  return settings;
}

bj::value prepare_backfill_settings(database::Database& db, AppType app, const Provider& provider,
                                    const bj::value& live, OtherToolAdapters* other_tools) {
  // The live settings are the fallback: if the snippet cannot be read or stripped, they go on to
  // normalization as they are. A database error is therefore only a warning here, while
  // build_effective_settings returns it.
  bj::value settings = live;
  auto snippet = read_snippet(db, app);
  if (!snippet) {
    warn(msg::kBackfillLoadFailed, {records::as_str(app), provider.id, snippet.error().to_string()});
  } else if (*snippet && !base::trim(**snippet).empty() && should_apply_common_config(app, provider, **snippet)) {
    auto stripped = remove_common_config_snippet(app, live, **snippet);
    if (stripped) settings = std::move(*stripped);
    else warn(msg::kBackfillStripFailed, {records::as_str(app), provider.id, stripped.error().to_string()});
  }
  return normalize_backfill_settings(app, provider, std::move(settings), other_tools);
}

bj::value normalize_backfill_settings(AppType app, const Provider& provider, bj::value settings,
                                      OtherToolAdapters* other_tools) {
  switch (app) {
    case AppType::Claude:
      // Mirrors the condition under which the default was added. With mixed models no default was
      // injected, so a live "372000" is treated as the user's value and kept.
      if (is_codex_oauth_claude(provider) && claude_models_all_gpt55(stored_env_value(provider)))
        drop_default_context_windows(provider, settings, kGpt55ContextWindow);
      if (is_kimi_coding_provider(provider)) drop_default_context_windows(provider, settings, kKimiContextWindow);
      return settings;
    case AppType::GrokBuild: {
      auto tools = require_other_tools(other_tools, app);
      // The adapter edits a copy, so a failure returns the untouched settings. A missing adapter
      // takes the same path, as its error is turned into a failed result.
      bj::value stripped = settings;
      auto done = tools ? (*tools)->strip_grokbuild_mcp_sections(stripped) : Result<void>(std::unexpected(tools.error()));
      if (!done) {
        warn(msg::kBackfillGrokMcpFailed, {provider.id, done.error().to_string()});
        return settings;
      }
      return stripped;
    }
    case AppType::Codex: {
      // The steps below call get_object() without checking, so settings that are not an object are
      // returned here.
      if (!settings.is_object()) return settings;
      restore_codex_bearer_token(provider, settings);
      strip_codex_mcp_servers(provider, settings);
      strip_unified_bucket(provider, settings);
      // The stored catalog replaces whatever the live settings hold under this key.
      if (const auto* catalog = member_of(provider.settings_config, "modelCatalog"))
        settings.get_object()["modelCatalog"] = *catalog;
      return settings;
    }
    default: return settings;
  }
}

Result<void> strip_common_config_for_save(database::Database& db, AppType app, Provider& provider) {
  // Only an explicit true goes on; an unset flag or false leaves the settings as they were given.
  if (!provider.meta || provider.meta->common_config_enabled != std::optional<bool>(true)) return {};
  auto snippet = read_snippet(db, app);
  if (!snippet) return std::unexpected(snippet.error());
  if (!*snippet || base::trim(**snippet).empty()) return {};
  auto stripped = remove_common_config_snippet(app, provider.settings_config, **snippet);
  // Replaces the caller's settings in place, and only on success: a failed strip logs a warning
  // and the save goes on with the snippet's values still in them.
  if (stripped) provider.settings_config = std::move(*stripped);
  else warn(msg::kSaveStripFailed, {records::as_str(app), provider.id, stripped.error().to_string()});
  return {};
}

}  // namespace velmora::services::provider
