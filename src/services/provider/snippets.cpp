/*
 * Separates the shared part of a tool's configuration from what belongs to one provider, and keeps
 * the stored snippet, the provider records and the live files in step. The extraction functions
 * drop models, endpoints and credentials by each tool's own rules; their text is stored as the
 * snippet at start-up and when the live files are synced back. Legacy adoption works from the
 * snippet to the providers: those that already contain it get the flag, and the snippet's values
 * leave their settings. The snippet and its marks are kept in the database. Seeding, syncing and
 * the migration log their failures and return nothing, while the other steps hand errors back.
 */
#include "services/provider/snippets.hpp"

#include <boost/json/object.hpp>

#include <algorithm>

#include "base/log.hpp"
#include "base/unicode.hpp"
#include "core/settings_store.hpp"
#include "database/dao/settings.hpp"
#include "database/database.hpp"
#include "database/provider_directory.hpp"
#include "formats/toml_document.hpp"
#include "json/writer.hpp"
#include "services/provider/messages.hpp"
#include "services/provider/service_helpers.hpp"
#include "services/provider/snippet.hpp"
#include "services/provider/support.hpp"

namespace velmora::services::provider {

namespace bj = boost::json;
using base::AppError;
using detail::app_text;
using detail::error_of;
using detail::is_blank;

namespace {

// Names taken out of Claude's `env` by exact match, besides those `is_sensitive_env_name` finds.
// CLAUDE_CODE_MAX_CONTEXT_TOKENS has to be listed, because the suffix "_TOKEN" does not match a
// name ending in "_TOKENS".
constexpr std::string_view kClaudeProviderEnvKeys[] = {
    "ANTHROPIC_MODEL",
    "ANTHROPIC_REASONING_MODEL",
    "ANTHROPIC_DEFAULT_HAIKU_MODEL",
    "ANTHROPIC_DEFAULT_HAIKU_MODEL_NAME",
    "ANTHROPIC_DEFAULT_OPUS_MODEL",
    "ANTHROPIC_DEFAULT_OPUS_MODEL_NAME",
    "ANTHROPIC_DEFAULT_SONNET_MODEL",
    "ANTHROPIC_DEFAULT_SONNET_MODEL_NAME",
    "ANTHROPIC_DEFAULT_FABLE_MODEL",
    "ANTHROPIC_DEFAULT_FABLE_MODEL_NAME",
    "CLAUDE_CODE_SUBAGENT_MODEL",
    "CLAUDE_CODE_MAX_CONTEXT_TOKENS",
    "CLAUDE_CODE_AUTO_COMPACT_WINDOW",
    "ANTHROPIC_BASE_URL",
};
constexpr std::string_view kClaudeProviderTopKeys[] = {"apiBaseUrl", "primaryModel", "smallFastModel"};
// Root keys of `config.toml` that go as a whole; for `model_providers` and `mcp_servers` that
// means the table with everything in it.
constexpr std::string_view kCodexProviderKeys[] = {"model",      "model_provider",  "base_url",
                                                   "wire_api",   "model_providers", "mcp_servers"};
constexpr std::string_view kLegacyMigratedKey = "common_config_legacy_migrated_v1";

// Compared with the whole name, so a plain "token" is caught while "TOKENIZER" is not. The entries
// of all three lists must be in upper case, since the name is converted before the comparison.
constexpr std::string_view kSensitiveNames[] = {"APIKEY", "API_KEY", "TOKEN", "SECRET", "PASSWORD", "CREDENTIALS"};
constexpr std::string_view kSensitiveSuffixes[] = {"_API_KEY",    "_APIKEY",         "_AUTH_TOKEN",
                                                   "_TOKEN",      "_ACCESS_KEY",     "_ACCESS_KEY_ID",
                                                   "_KEY_ID",     "_PRIVATE_KEY"};
constexpr std::string_view kSensitiveParts[] = {"SECRET",     "PASSWORD",    "PASSWD",
                                                "CREDENTIAL", "PRIVATE_KEY", "BEARER_TOKEN"};

// Changes ASCII letters only and does not depend on the locale; the bytes of other UTF-8
// characters pass through unchanged.
std::string ascii_uppercase(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// Takes the sensitive members and the listed keys out of an object: the
// sensitive names are noted first, then the listed keys go, then the noted
// names (each removal moves the last member into the hole).
template <std::size_t N>
void strip_members(bj::object& object, const std::string_view (&keys)[N]) {
  // Holds copies of the names, because a key viewed in the object would not outlive the erasing of
  // its member.
  std::vector<std::string> sensitive;
  for (const auto& member : object)
    if (is_sensitive_env_name(member.key())) sensitive.emplace_back(member.key());
  for (std::string_view key : keys) object.erase(key);
  for (const auto& name : sensitive) object.erase(name);
}

// Null and the empty object give the same text, so `seed_common_config_snippets` can recognise
// "nothing shared" by comparing with "{}".
std::string object_text_or_empty(const bj::value& value) {
  if (value.is_null() || (value.is_object() && value.get_object().empty())) return "{}";
  return json::write_pretty(value);
}

// Every non-blank line unchanged, of a run of blank lines only the first
// (as an empty line), each kept line ending with a line feed.
std::string tidy_lines(std::string_view text) {
  // For example "a\r\n\r\n\nb" becomes "a\n\nb\n": the carriage returns go, the two blank lines
  // become one, and the last line gains a line feed.
  std::string out;
  bool previous_blank = false;
  for (std::size_t start = 0;;) {
    std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!is_blank(line)) {
      out.append(line).push_back('\n');
      previous_blank = false;
    } else if (!previous_blank) {
      out.push_back('\n');
      previous_blank = true;
    }
    // Tested after the line has been handled, so a last line without a line feed is kept. A text
    // ending in a line feed yields one more empty line here, which the caller trims off.
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

}  // namespace

// The tests run from the whole name to the ending to any position: "apiKey" matches as APIKEY,
// "my_auth_token" by its ending, and "DB_PASSWORD_FILE" because it contains PASSWORD.
bool is_sensitive_env_name(std::string_view name) {
  std::string upper = ascii_uppercase(name);
  std::string_view text = upper;
  for (std::string_view exact : kSensitiveNames)
    if (text == exact) return true;
  for (std::string_view suffix : kSensitiveSuffixes)
    if (text.ends_with(suffix)) return true;
  for (std::string_view part : kSensitiveParts)
    if (text.find(part) != std::string_view::npos) return true;
  return false;
}

// ---------------------------------------------------------------- extraction

Result<std::string> extract_claude_common_config(const bj::value& settings) {
  if (!settings.is_object()) return std::string("{}");
  // The members are taken out of a copy, since the settings belong to the caller.
  bj::object copy = settings.get_object();
  if (auto* env = copy.if_contains("env"); env && env->is_object()) {
    strip_members(env->get_object(), kClaudeProviderEnvKeys);
    // An `env` that held nothing but provider values goes too; otherwise {"env":{}} would be left
    // and the result would not be the "{}" that stands for nothing shared.
    if (env->get_object().empty()) copy.erase("env");
  }
  // Sensitive names are also looked for at the top level, not just inside `env`.
  strip_members(copy, kClaudeProviderTopKeys);
  if (copy.empty()) return std::string("{}");
  return json::write_pretty(copy);
}

Result<std::string> extract_codex_common_config(const bj::value& settings) {
  const bj::value* config = detail::member_of(settings, "config");
  // For Codex the empty text means nothing shared, as the snippet is TOML; the JSON tools use "{}"
  // for this.
  if (!config || !config->is_string() || config->get_string().empty()) return std::string();
  auto doc = formats::TomlDocument::parse(config->get_string());
  if (!doc) return std::unexpected(AppError::message(msg::fill(msg::kTomlParseError, {doc.error().message_with_position()})));
  for (std::string_view key : kCodexProviderKeys) doc->remove({std::string(key)});
  // Server definitions can also stand under `mcp.servers`. Only that part goes, and `mcp` itself
  // goes only if nothing else is left in it.
  if (doc->root().get("mcp").is_table_like()) {
    doc->remove({"mcp", "servers"});
    doc->remove_if_empty({"mcp"});
  }
  // Named explicitly because the rules for sensitive names are not applied to the TOML keys.
  doc->remove({"experimental_bearer_token"});
  doc->remove({"model_catalog_json"});
  // Only the value "disabled" is taken out; any other `web_search` setting stays in the shared
  // part.
  if (doc->root().get("web_search").as_string() == std::optional<std::string_view>("disabled"))
    doc->remove({"web_search"});
  // Tidying folds the blank lines between the remaining parts, and the trim takes off those at
  // both ends, so the text does not end in a line feed.
  return std::string(base::trim(tidy_lines(doc->text())));
}

Result<std::string> extract_gemini_common_config(const bj::value& settings) {
  const bj::value* env = detail::member_of(settings, "env");
  // The result is built up from `env` rather than cut down from the settings. Its members stand at
  // the top level, the form `apply_common_config_snippet` merges back into `env`.
  bj::object out;
  if (env && env->is_object()) {
    for (const auto& member : env->get_object()) {
      if (member.key() == "GOOGLE_GEMINI_BASE_URL" || member.key() == "GEMINI_API_KEY") continue;
      if (!member.value().is_string()) continue;
      // Values are stored trimmed, so " x " becomes "x" and a value of white space alone is left
      // out.
      std::string_view value = base::trim(member.value().get_string());
      if (!value.empty()) out[member.key()] = value;
    }
  }
  if (out.empty()) return std::string("{}");
  return json::write_pretty(out);
}

Result<std::string> extract_opencode_common_config(const bj::value& settings) {
  bj::value copy = settings;
  if (auto* object = copy.if_object()) {
    if (auto* options = object->if_contains("options"); options && options->is_object()) {
      // Keys are case-sensitive, and the spelling differs between the tools: `baseURL` inside
      // `options` here, `baseUrl` at the top level for OpenClaw.
      options->get_object().erase("apiKey");
      options->get_object().erase("baseURL");
    }
  }
  return object_text_or_empty(copy);
}

Result<std::string> extract_openclaw_common_config(const bj::value& settings) {
  bj::value copy = settings;
  if (auto* object = copy.if_object()) {
    object->erase("apiKey");
    object->erase("baseUrl");
  }
  return object_text_or_empty(copy);
}

Result<std::string> extract_common_config_from_settings(AppType app, const bj::value& settings) {
  switch (app) {
    case AppType::Claude: return extract_claude_common_config(settings);
    case AppType::Codex: return extract_codex_common_config(settings);
    case AppType::Gemini: return extract_gemini_common_config(settings);
    case AppType::OpenCode: return extract_opencode_common_config(settings);
    case AppType::OpenClaw: return extract_openclaw_common_config(settings);
    // A tool without a rule of its own yields the empty text, which seeding takes as nothing to
    // store.
    default: return std::string();
  }
}

// Reads the provider's stored settings, not the live files. An empty current id and an id that is
// not in the list are two separate errors.
Result<std::string> extract_common_config_from_current_provider(const ServiceContext& context, AppType app) {
  ProviderService service(context);
  auto id = service.get_current_provider_id(app);
  if (!id) return error_of(id);
  if (id->empty()) return std::unexpected(AppError::message(std::string(msg::kNoCurrentProvider)));
  auto providers = service.list_providers(app);
  if (!providers) return error_of(providers);
  const Provider* provider = providers->find(*id);
  if (!provider)
    return std::unexpected(AppError::message(msg::fill(msg::kCurrentProviderMissing, {std::string_view(*id)})));
  return extract_common_config_from_settings(app, provider->settings_config);
}

// ---------------------------------------------------------------- legacy adoption

Result<void> adopt_common_config_snippet(const ServiceContext& context, AppType app, std::string_view snippet) {
  if (!is_switch_mode(app) || is_blank(snippet)) return {};
  database::ProviderStore store{context.db};
  auto providers = store.get_all_providers(app_text(app));
  if (!providers) return error_of(providers);
  for (const auto& [id, provider] : *providers) {
    // A flag that is already set, to true or to false, is the user's decision and is left alone.
    // This also makes a second run pass over the providers adopted by the first.
    if (provider.meta && provider.meta->common_config_enabled) continue;
    // As the flag is unset here, this comes down to the containment test on the stored settings.
    if (!should_apply_common_config(app, provider, snippet)) continue;
    Provider adopted = provider;
    if (!adopted.meta) adopted.meta.emplace();
    // The flag has to be saved together with the reduced settings: without it, settings that no
    // longer contain the snippet would fail the containment test and the provider would lose the
    // shared values.
    adopted.meta->common_config_enabled = true;
    // A failed removal is only logged. The provider is still saved with the flag set, and its
    // settings then keep the snippet's values.
    if (auto removed = remove_common_config_snippet(app, adopted.settings_config, snippet); removed)
      adopted.settings_config = std::move(*removed);
    else
      detail::warn(msg::kNormalizeLegacyFailed, {app_text(app), id, removed.error().to_string()});
    // The first failed save ends the run; providers saved before it stay adopted.
    if (auto saved = store.save_provider(app_text(app), adopted); !saved) return saved;
  }
  return {};
}

Result<void> normalize_legacy_common_config(const ServiceContext& context, AppType app) {
  if (!is_switch_mode(app)) return {};
  auto snippet = database::SettingsStore{context.db}.get_common_config_snippet(app_text(app));
  if (!snippet) return error_of(snippet);
  if (!*snippet || is_blank(**snippet)) return {};
  return adopt_common_config_snippet(context, app, **snippet);
}

// ---------------------------------------------------------------- live files

void sync_common_config_from_live(const ServiceContext& context, AppType app, const Provider& provider,
                                  const bj::value& live, std::vector<std::string>& warnings) {
  if (app != AppType::Claude && app != AppType::Codex) return;
  // Comparing with an optional true turns away both an unset flag and false, so only providers
  // that explicitly use the snippet can change it from their live files.
  if (!provider.meta || provider.meta->common_config_enabled != std::optional<bool>(true)) return;
  database::SettingsStore settings{context.db};
  auto cleared = settings.is_common_config_cleared(app_text(app));
  // Without a readable flag it is unknown whether the snippet was cleared, so nothing is stored
  // rather than bringing a cleared one back.
  if (!cleared) {
    detail::warn(msg::kClearedFlagReadFailed, {app_text(app), cleared.error().to_string()});
    return;
  }
  if (*cleared) return;
  auto extracted = extract_common_config_from_settings(app, live);
  if (!extracted) {
    detail::warn(msg::kExtractFromLiveFailed, {app_text(app), provider.id, extracted.error().to_string()});
    return;
  }
  auto stored = settings.get_common_config_snippet(app_text(app));
  // An unchanged text is not written again. If the stored snippet cannot be read, the code goes on
  // and writes the extracted one.
  if (stored && *stored && **stored == *extracted) return;
  if (auto saved = settings.set_common_config_snippet(app_text(app), *extracted); !saved) {
    detail::warn(msg::kPersistSyncedFailed, {app_text(app), provider.id, saved.error().to_string()});
    // Of the failures in this function only this one reaches the caller's list; the others appear
    // in the log alone.
    warnings.push_back("common_config_sync_failed:" + provider.id);
  }
}

Result<void> apply_common_config_to_live(const ServiceContext& context, AppType app) {
  if (!is_switch_mode(app)) return reapply_app_live_config(context.live(), app);
  auto provider = current_provider_of(context, app);
  if (!provider) return error_of(provider);
  // With no current provider there is nothing to write, and that counts as success.
  if (!*provider) return {};
  // From here on the tool is taken over. Claude Desktop still gets its live configuration written;
  // for the others the change goes into the stored backup, because their files have to keep
  // pointing at the proxy.
  if (!is_taken_over(context, app)) return reapply_app_live_config(context.live(), app);
  if (app == AppType::ClaudeDesktop) return write_live_config(context.live(), app, **provider);
  return refresh_takeover_backup(context, app, **provider);
}

// ---------------------------------------------------------------- start-up

void seed_common_config_snippets(const ServiceContext& context) {
  database::SettingsStore settings{context.db};
  for (AppType app : records::kAllAppTypes) {
    auto should = settings.should_seed_common_config_snippet(app_text(app));
    // A failed read counts like "do not seed". Each tool is handled by itself, so a problem with
    // one does not stop the next.
    if (!should || !*should) continue;
    auto live = read_live_settings(app, context.other_tools);
    if (!live) continue;
    auto extracted = extract_common_config_from_settings(app, *live);
    if (!extracted) {
      detail::warn(msg::kSeedExtractFailed, {app_text(app), extracted.error().to_string()});
      continue;
    }
    // Both forms of "nothing shared" are tested: the empty text from Codex and "{}" from the JSON
    // tools.
    if (extracted->empty() || *extracted == "{}") {
      base::log::debug(msg::kServiceTarget, msg::fill(msg::kNothingToSeed, {app_text(app)}));
      continue;
    }
    auto saved = settings.set_common_config_snippet(app_text(app), *extracted);
    // The cleared mark is reset only once the snippet is stored, and one test below covers both
    // writes. If this second write fails, the snippet stays stored.
    if (saved) saved = settings.set_common_config_cleared(app_text(app), false);
    if (!saved) {
      detail::warn(msg::kSeedSaveFailed, {app_text(app), saved.error().to_string()});
      continue;
    }
    base::log::info(msg::kServiceTarget, msg::fill(msg::kSeededSnippet, {app_text(app)}));
  }
}

void migrate_legacy_common_config(const ServiceContext& context) {
  database::SettingsStore settings{context.db};
  auto migrated = settings.is_common_config_legacy_migrated();
  // If the mark cannot be read the migration runs again; providers that already carry a flag are
  // then skipped.
  if (migrated && *migrated) return;
  // These are the three tools for which `should_apply_common_config` can find the snippet in the
  // settings of a provider without a flag.
  for (AppType app : {AppType::Claude, AppType::Codex, AppType::Gemini}) {
    if (auto done = normalize_legacy_common_config(context, app); !done)
      detail::warn(msg::kLegacyMigrateFailed, {app_text(app), done.error().to_string()});
  }
  // Written after all three tools have been tried, whatever their outcome; a failed tool leaves a
  // warning and does not hold the mark back.
  if (auto stored = settings.set_setting(kLegacyMigratedKey, "true"); !stored)
    detail::warn(msg::kLegacyFlagFailed, {stored.error().to_string()});
}

}  // namespace velmora::services::provider
