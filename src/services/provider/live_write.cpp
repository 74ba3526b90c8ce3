// The live configuration writer: one provider of one tool into that tool's
// files.

#include <boost/json/object.hpp>

#include <vector>

#include "adapters/claude_desktop_config.hpp"
#include "adapters/claude_desktop_routes.hpp"
#include "adapters/codex_live.hpp"
#include "adapters/gemini_config.hpp"
#include "adapters/live_files.hpp"
#include "adapters/provider_kind.hpp"
#include "base/log.hpp"
#include "base/unicode.hpp"
#include "core/files.hpp"
#include "core/paths.hpp"
#include "core/settings_store.hpp"
#include "database/dao/providers.hpp"
#include "database/database.hpp"
#include "database/provider_directory.hpp"
#include "records/fragments.hpp"
#include "records/io.hpp"
#include "services/provider/effective.hpp"
#include "services/provider/live.hpp"
#include "services/provider/messages.hpp"
#include "services/provider/provider_service.hpp"
#include "services/provider/support.hpp"

namespace velmora::services::provider {

namespace fs = std::filesystem;
namespace bj = boost::json;
using base::AppError;
using detail::error_of;
using detail::member_of;

namespace {

constexpr std::string_view kInternalKeys[] = {"api_format", "apiFormat", "openrouter_compat_mode",
                                              "openrouterCompatMode"};
// The members of the Claude-3p `enterpriseConfig` that point Claude Desktop
// at a gateway.
constexpr std::string_view kGatewayMembers[] = {"disableDeploymentModeChooser", "inferenceGatewayApiKey",
                                                "inferenceGatewayAuthScheme", "inferenceGatewayBaseUrl",
                                                "inferenceProvider"};

// A provider without a category is not official: an empty optional compares unequal to any text.
bool is_official(const Provider& provider) { return provider.category == std::optional<std::string>("official"); }

// ---------------------------------------------------------------- Claude Code

Result<void> write_claude(const bj::value& settings) {
  // The file is replaced whole, so a key that only the old file had is gone afterwards. The
  // internal keys are removed from a copy, and the caller's settings stay as they were.
  fs::path path = core::get_claude_settings_path();
  bj::value content = strip_internal_settings_keys(settings);
  // Its `env` carries the provider's token.
  core::WriteOptions options;
  if (member_of(content, "env")) options = adapters::secret_file_options(path);
  return core::write_json_file(path, content, options);
}

// ---------------------------------------------------------------- Claude Desktop

Result<void> write_desktop_third_party(database::Database& db, const Provider& provider,
                                       const adapters::ClaudeDesktopPaths& paths) {
  std::string url, token;
  std::optional<std::vector<records::ClaudeDesktopModelRoute>> models;
  // Only an explicit proxy mode takes this branch; a provider without `meta` or without a mode is
  // written with its own address and credentials.
  if (provider.meta && provider.meta->claude_desktop_mode == records::ClaudeDesktopMode::Proxy) {
    auto proxy_url = adapters::build_claude_desktop_proxy_url(db);
    if (!proxy_url) return error_of(proxy_url);
    // In proxy mode the profile carries this gateway token and the proxy's address, so the
    // provider's own credentials are not put into it.
    auto gateway_token = adapters::get_or_create_kfnsrm_zamszqw_vyqbvzr_lggtw(db);
    if (!gateway_token) return error_of(gateway_token);
    auto routes = adapters::get_claude_desktop_model_routes(provider);
    if (!routes) return error_of(routes);
    url = std::move(*proxy_url);
    token = std::move(*gateway_token);
    // Claude Desktop sees the route ids; the upstream models stay with the
    // proxy.
    models.emplace();
    // A route without 1M support leaves the flag unset instead of storing false.
    for (const auto& route : *routes)
      models->push_back({route.route_id, route.label, route.supports_1m ? std::optional(true) : std::nullopt});
  } else {
    auto credentials = adapters::get_claude_desktop_direct_credentials(provider);
    if (!credentials) return error_of(credentials);
    auto routes = adapters::validate_claude_desktop_direct_routes(provider);
    if (!routes) return error_of(routes);
    url = std::move(credentials->first);
    token = std::move(credentials->second);
    // An empty route list leaves `models` unset here, whereas the proxy branch always sets it,
    // even to an empty list.
    if (!routes->empty()) models = std::move(*routes);
  }
  // Address, token and routes are all settled by now, so a missing credential or a refused route
  // has ended the call before any file was touched.
  bj::object profile = adapters::build_claude_desktop_profile(url, token, models);
  if (auto done = adapters::write_claude_desktop_deployment_mode(paths.claude_config, "3p"); !done) return done;
  if (auto done = adapters::write_claude_desktop_deployment_mode(paths.claude_3p_config, "3p"); !done) return done;
  // The profile is written before the meta file that names its id, so the meta file does not point
  // at a profile still to come.
  if (auto done = adapters::write_claude_desktop_profile(paths.profile_path, profile); !done) return done;
  return adapters::write_claude_desktop_meta(paths.meta_path, adapters::kClaudeDesktopProfileId);
}

// The way back from a gateway: both configurations are set to "1p", the gateway members are taken
// out, the profile is deleted and the meta file is written without a profile id.
Result<void> write_desktop_first_party(const adapters::ClaudeDesktopPaths& paths) {
  if (auto done = adapters::write_claude_desktop_deployment_mode(paths.claude_config, "1p"); !done) return done;
  if (auto done = adapters::write_claude_desktop_deployment_mode(paths.claude_3p_config, "1p"); !done) return done;
  if (adapters::path_exists(paths.claude_3p_config)) {
    // Read only after the mode has been written, so that writing the object back below keeps that
    // change.
    auto config = adapters::read_json_object_file(paths.claude_3p_config);
    if (!config) return error_of(config);
    if (auto* enterprise = config->if_contains("enterpriseConfig"); enterprise && enterprise->is_object()) {
      // Only the gateway members go. An `enterpriseConfig` of `inferenceProvider` and one
      // unrelated member keeps the unrelated one; with gateway members alone it ends up empty and
      // is removed as a whole.
      for (std::string_view member : kGatewayMembers) enterprise->get_object().erase(member);
      if (enterprise->get_object().empty()) config->erase("enterpriseConfig");
      if (auto done = core::write_json_file(paths.claude_3p_config, *config); !done) return done;
    }
  }
  // The profile may already be gone, for instance when the official provider is written twice in a
  // row.
  if (auto done = core::remove_file_if_exists(paths.profile_path); !done) return done;
  return adapters::write_claude_desktop_meta(paths.meta_path, std::nullopt);
}

// The four files are written together or not at all: a failure puts back
// what was there before.
Result<void> write_claude_desktop(database::Database& db, const Provider& provider) {
  adapters::ClaudeDesktopPaths paths = adapters::get_claude_desktop_paths();
  // The first-party path is chosen by the fixed provider id, not by the category that
  // `is_official` looks at.
  bool official = provider.id == adapters::kClaudeDesktopOfficialProviderId;
  if (!official) {
    // Checked before any snapshot is taken, so a provider that cannot be used is refused with
    // nothing to undo.
    if (auto checked = adapters::resolve_claude_desktop_provider(provider); !checked) return checked;
  }
  std::vector<adapters::FileSnapshot> snapshots;
  // All four snapshots must exist before the first write. If one cannot be taken the call ends
  // here, with the files unchanged. A file that the write functions start to touch has to be added
  // to this list, or a failure would leave it half changed.
  for (const fs::path* path : {&paths.claude_config, &paths.claude_3p_config, &paths.profile_path, &paths.meta_path}) {
    auto snapshot = adapters::take_file_snapshot(*path);
    if (!snapshot) return error_of(snapshot);
    snapshots.push_back(std::move(*snapshot));
  }
  Result<void> written = official ? write_desktop_first_party(paths) : write_desktop_third_party(db, provider, paths);
  if (written) {
    if (!official)
      base::log::info(msg::kLiveTarget,
                      msg::fill(msg::kDesktopProfileWritten, {adapters::kClaudeDesktopProfileId, provider.id}));
    return {};
  }
  auto restored = adapters::restore_file_snapshots(snapshots);
  // The caller gets the write error even after a successful rollback, since the provider was not
  // applied. Only when the rollback fails too are both errors joined into one message, because the
  // files may then be a mix of old and new.
  if (restored) return written;
  base::log::error(msg::kLiveTarget, msg::fill(msg::kRollbackFailedLog, {restored.error().to_string()}));
  return std::unexpected(AppError::message(
      msg::fill(msg::kRollbackFailed, {written.error().to_string(), restored.error().to_string()})));
}

// ---------------------------------------------------------------- Codex

Result<void> write_codex(const Provider& provider, const bj::value& settings) {
  // `auth` is required whatever its type, while `config` is optional: if it is missing or not a
  // text, the adapter is given none. Both checks come before the adapter call, so refused settings
  // change no file.
  const auto* object = settings.if_object();
  if (!object) return std::unexpected(AppError::config(std::string(msg::kCodexSettingsNotObject)));
  const auto* auth = object->if_contains("auth");
  if (!auth) return std::unexpected(AppError::config(std::string(msg::kCodexAuthMissing)));
  std::optional<std::string_view> config;
  // This view and the category below point into `settings` and `provider` without copying, so both
  // must stay alive and unchanged until the adapter returns.
  if (const auto* text = object->if_contains("config"); text && text->is_string()) config = text->get_string();
  std::optional<std::string_view> category;
  if (provider.category) category = *provider.category;
  return adapters::write_codex_live(settings, category, *auth, config,
                                    adapters::codex_provider_upstream_kind(provider));
}

// ---------------------------------------------------------------- Gemini CLI

// The existing settings.json, or none when there is no such file. A file
// that does not read as JSON is refused rather than replaced: Gemini CLI
// accepts comments in it, and replacing it would lose the user's settings.
// A blank file holds nothing to keep and reads as an empty object when
// `blank_as_empty` says so.
Result<std::optional<bj::value>> read_gemini_settings_file(const fs::path& path, bool blank_as_empty) {
  // Three outcomes: an error when the file cannot be read or parsed, an empty optional when there
  // is no file, and otherwise the content. Callers must test the outer result before the inner
  // optional.
  if (!adapters::path_exists(path)) return std::optional<bj::value>();
  if (blank_as_empty) {
    auto text = adapters::read_text_file(path);
    if (!text) return error_of(text);
    // Blank means nothing but white space. It is caught here because a JSON parser would refuse
    // such a text as incomplete.
    if (base::trim(*text).empty()) return std::optional<bj::value>(bj::object());
  }
  auto content = core::read_json_file(path);
  if (!content) return error_of(content);
  return std::optional<bj::value>(std::move(*content));
}

// Works out the new settings.json and checks the provider first, and only then writes: the env
// file, settings.json, and last the sign-in type. A refusal therefore changes nothing, but a write
// that fails later leaves the earlier files written.
Result<void> write_gemini(const Provider& provider, const bj::value& settings) {
  GeminiProviderKind kind = classify_gemini_provider(provider);
  adapters::GeminiEnv env = adapters::extract_gemini_env_map(settings);
  fs::path settings_path = adapters::get_gemini_settings_path();

  std::optional<bj::value> merged;
  const bj::value* config = member_of(settings, "config");
  if (config && config->is_object()) {
    auto existing = read_gemini_settings_file(settings_path, true);
    if (!existing) return error_of(existing);
    // With no file yet, the merge starts from an empty object, so settings.json is created from
    // the provider's `config` alone.
    merged = existing->value_or(bj::object());
    if (auto* start = merged->if_object()) {
      // Merges top-level keys only. A file of {"a":1,"ui":{"x":1}} with a `config` of
      // {"ui":{"y":2}} becomes {"a":1,"ui":{"y":2}}: `a` survives, but `ui` is replaced, not
      // blended.
      for (const auto& [key, value] : config->get_object()) (*start)[key] = value;
    }
  } else if (!config || config->is_null()) {
    // Without a `config` the user's file keeps its content. If there is no file, `merged` stays
    // empty and the write of settings.json below is skipped.
    auto existing = read_gemini_settings_file(settings_path, false);
    if (!existing) return error_of(existing);
    merged = std::move(*existing);
  } else {
    return std::unexpected(msg::localized(msg::kGeminiInvalidConfig));
  }

  // The official sign-in needs no API key, so it skips these checks; PackyCode and other providers
  // are treated alike.
  if (kind != GeminiProviderKind::GoogleOfficial) {
    if (auto valid = adapters::validate_gemini_settings(settings); !valid) return valid;
    adapters::GeminiEnv checked = adapters::extract_gemini_env_map(settings);
    // An `env` with only a base URL is refused here for want of a key, while an empty one passes
    // this test.
    if (!checked.empty() && !checked.contains("GEMINI_API_KEY"))
      return std::unexpected(msg::localized(msg::kGeminiMissingApiKey));
  }
  if (auto done = adapters::write_gemini_env(env); !done) return done;
  if (merged) {
    if (auto done = core::write_json_file(settings_path, *merged); !done) return done;
  }
  // Has to come last: Gemini CLI keeps the chosen sign-in type in settings.json, and the write
  // above replaces that file.
  return adapters::write_gemini_selected_auth_type(kind == GeminiProviderKind::GoogleOfficial ? "oauth-personal"
                                                                                              : "gemini-api-key");
}

// ---------------------------------------------------------------- Grok Build

Result<void> write_grokbuild(OtherToolAdapters& tools, const Provider& provider, const bj::value& settings) {
  // Nothing is written until the settings have passed every check. `text` is a view into
  // `settings`, which must outlive the write.
  if (!settings.is_object()) return std::unexpected(msg::localized(msg::kGrokSettingsNotObject));
  const bj::value* config = member_of(settings, "config");
  if (!config || !config->is_string()) return std::unexpected(msg::localized(msg::kGrokConfigMissing));
  std::string_view text = config->get_string();
  // An official provider is spared only the validation of its settings; its text must still parse
  // as TOML below.
  if (!is_official(provider)) {
    if (auto valid = tools.validate_grokbuild_settings_config(text); !valid) return valid;
  }
  // Parsed only to prove that the text is valid. The stored text itself is written, so its
  // comments and layout are kept.
  if (auto parsed = tools.parse_grokbuild_config_toml(text); !parsed) return parsed;
  // The file holds the model's API key.
  fs::path path = tools.get_grok_config_path();
  return core::write_text_file(path, text, adapters::secret_file_options(path));
}

// ---------------------------------------------------------------- additive tools

bool has_any_member(const bj::value& value, std::initializer_list<std::string_view> keys) {
  // One of the keys is enough, whatever its value, even null. A value that is not an object has no
  // members and gives false.
  const auto* object = value.if_object();
  if (!object) return false;
  for (std::string_view key : keys)
    if (object->contains(key)) return true;
  return false;
}

// Takes the provider's entry, tries it as a typed record and writes that; if it does not fit, the
// raw entry is written as long as it has a telling key. An odd but usable entry is thus still
// written, while an unrelated object is refused.
Result<void> write_opencode(OtherToolAdapters& tools, const Provider& provider, const bj::value& settings) {
  const bj::value* entry = &settings;
  // Some settings hold a whole OpenCode configuration instead of one entry. For id "p1",
  // {"provider":{"p1":{"npm":"x"}}} is narrowed to {"npm":"x"}, so the file does not get a
  // configuration nested inside an entry.
  if (has_any_member(settings, {"$schema", "provider"})) {
    base::log::warn(msg::kLiveTarget, msg::fill(msg::kOpenCodeFullConfig, {provider.id}));
    const bj::value* providers = member_of(settings, "provider");
    if (const bj::value* own = providers ? member_of(*providers, provider.id) : nullptr) entry = own;
  }
  auto typed = records::from_value<records::OpenCodeProviderConfig>(*entry);
  if (typed) {
    // The record is turned back into JSON, so what reaches the file has the record's own shape and
    // not necessarily that of the stored text.
    if (auto done = tools.upsert_opencode_provider(provider.id, records::to_value(*typed)); !done) return done;
    base::log::info(msg::kLiveTarget, msg::fill(msg::kOpenCodeWritten, {provider.id}));
    return {};
  }
  base::log::warn(msg::kLiveTarget, msg::fill(msg::kOpenCodeParseFailed, {provider.id, typed.error().to_string()}));
  // Last test before the raw write: `npm` or `options` alone is enough to accept the entry, and
  // without either the call fails and the file stays as it was.
  if (!has_any_member(*entry, {"npm", "options"}))
    return std::unexpected(AppError::message(msg::fill(msg::kOpenCodeInvalidEntry, {provider.id})));
  if (auto done = tools.upsert_opencode_provider(provider.id, *entry); !done) return done;
  base::log::info(msg::kLiveTarget, msg::fill(msg::kOpenCodeWrittenRaw, {provider.id}));
  return {};
}

// The same two steps as for OpenCode, typed record first and raw entry second, but the settings
// are always taken as the entry itself.
Result<void> write_openclaw(OtherToolAdapters& tools, const Provider& provider, const bj::value& settings) {
  auto typed = records::from_value<records::OpenClawProviderConfig>(settings);
  if (typed) {
    if (auto done = tools.upsert_openclaw_provider(provider.id, records::to_value(*typed)); !done) return done;
    base::log::info(msg::kLiveTarget, msg::fill(msg::kOpenClawWritten, {provider.id}));
    return {};
  }
  base::log::warn(msg::kLiveTarget, msg::fill(msg::kOpenClawParseFailed, {provider.id, typed.error().to_string()}));
  // Any one of the three keys lets the raw entry through; {"models":[]} would pass, {"name":"x"}
  // would not.
  if (!has_any_member(settings, {"baseUrl", "api", "models"}))
    return std::unexpected(AppError::message(msg::fill(msg::kOpenClawInvalidEntry, {provider.id})));
  if (auto done = tools.upsert_openclaw_provider(provider.id, settings); !done) return done;
  base::log::info(msg::kLiveTarget, msg::fill(msg::kOpenClawWrittenRaw, {provider.id}));
  return {};
}

// The settings go to the adapter as they are, with no typed attempt and no key test before it; its
// error is passed on unchanged.
Result<void> write_hermes(OtherToolAdapters& tools, const Provider& provider, const bj::value& settings) {
  auto done = tools.upsert_hermes_provider(provider.id, settings);
  if (!done) return error_of(done);
  base::log::debug(msg::kLiveTarget, msg::fill(msg::kHermesWritten, {provider.id}));
  return {};
}

// Only `text` is lowercased, so the needles have to be given in lower case or they can never
// match.
bool contains_ascii_ci(std::string_view text, std::initializer_list<std::string_view> needles) {
  std::string lower = base::ascii_lowercase(text);
  for (std::string_view needle : needles)
    if (lower.find(needle) != std::string::npos) return true;
  return false;
}

}  // namespace

// The first match wins: the partner key, then the name, then the website, then the base URL. An
// unknown partner key does not settle the matter but falls through to the name. The result decides
// in `write_gemini` whether an API key is demanded and which sign-in type is selected, so a
// changed rule here changes what gets written.
GeminiProviderKind classify_gemini_provider(const Provider& provider) {
  if (provider.meta && provider.meta->partner_promotion_key) {
    std::string key = base::ascii_lowercase(*provider.meta->partner_promotion_key);
    if (key == "google-official") return GeminiProviderKind::GoogleOfficial;
    if (key == "packycode") return GeminiProviderKind::PackyCode;
  }
  std::string name = base::ascii_lowercase(provider.name);
  // The blank after "google" matters: "Google" and "Google Work" count as official, "Googley" does
  // not.
  if (name == "google" || name.starts_with("google ")) return GeminiProviderKind::GoogleOfficial;
  std::initializer_list<std::string_view> packy = {"packycode", "packyapi", "packy"};
  if (contains_ascii_ci(provider.name, packy)) return GeminiProviderKind::PackyCode;
  if (provider.website_url && contains_ascii_ci(*provider.website_url, packy)) return GeminiProviderKind::PackyCode;
  // Looks at the provider's stored settings, so a base URL that comes only from the common snippet
  // has no influence on the kind.
  const bj::value* env = member_of(provider.settings_config, "env");
  const bj::value* url = env ? member_of(*env, "GOOGLE_GEMINI_BASE_URL") : nullptr;
  if (url && url->is_string() && contains_ascii_ci(url->get_string(), packy)) return GeminiProviderKind::PackyCode;
  return GeminiProviderKind::Generic;
}

bj::value strip_internal_settings_keys(bj::value settings) {
  // The parameter is the function's own copy, so erasing leaves the caller's value alone. A value
  // that is not an object is returned as it came, and a key that is absent is no error.
  if (auto* object = settings.if_object()) {
    for (std::string_view key : kInternalKeys) object->erase(key);
  }
  return settings;
}

// The effective settings are built first for every tool, so a failure there ends the call before
// any file is touched. `settings` refers into `effective`, which lives until the chosen writer has
// returned. Claude Desktop's writer takes the provider itself, as its profile is built from that.
Result<void> write_live_config(const LiveContext& context, AppType app, const Provider& provider) {
  auto effective = build_effective_settings(context.db, app, provider);
  if (!effective) return error_of(effective);
  const bj::value& settings = *effective;
  switch (app) {
    case AppType::Claude: return write_claude(settings);
    case AppType::ClaudeDesktop: return write_claude_desktop(context.db, provider);
    case AppType::Codex: return write_codex(provider, settings);
    case AppType::Gemini: return write_gemini(provider, settings);
    default: break;
  }
  // Reached only by the tools that need adapters; the four above work with none given.
  auto tools = require_other_tools(context.other_tools, app);
  if (!tools) return error_of(tools);
  switch (app) {
    case AppType::GrokBuild: return write_grokbuild(**tools, provider, settings);
    case AppType::OpenCode: return write_opencode(**tools, provider, settings);
    case AppType::OpenClaw: return write_openclaw(**tools, provider, settings);
    // Hermes takes the default branch, so a new tool needs its own case in one of the two switches
    // or it would be written as Hermes.
    default: return write_hermes(**tools, provider, settings);
  }
}

// Only failing to list the providers is returned as an error. Callers cannot tell from a success
// that every provider was written.
Result<void> sync_managed_providers_to_live(const LiveContext& context, AppType app) {
  auto providers = database::ProviderStore{context.db}.get_all_providers(records::as_str(app));
  if (!providers) return error_of(providers);
  std::size_t count = 0;
  for (const auto& [id, provider] : *providers) {
    // Only an explicit false is skipped; a provider without `meta` or without the flag counts as
    // managed.
    if (provider.meta && provider.meta->live_config_managed == std::optional<bool>(false)) continue;
    if (auto done = write_live_config(context, app, provider); done) {
      ++count;
    } else {
      base::log::warn(msg::kLiveTarget,
                      msg::fill(msg::kSyncProviderFailed, {records::as_str(app), std::string_view(id), std::string_view(done.error().to_string())}));
    }
  }
  // The number covers successful writes only: of three managed providers with one failure, 2 is
  // logged.
  base::log::info(msg::kLiveTarget, msg::fill(msg::kSyncedProviders, {std::string_view(std::to_string(count)), records::as_str(app)}));
  return {};
}

Result<void> reapply_app_live_config(const LiveContext& context, AppType app) {
  if (is_switch_mode(app)) {
    database::DatabaseProviderDirectory directory(context.db);
    auto current = core::get_effective_current_provider(directory, app);
    if (!current) return error_of(current);
    // Without a current provider there is nothing to bring in line, and the MCP servers are not
    // written either.
    if (!*current) return {};
    auto providers = database::ProviderStore{context.db}.get_all_providers(records::as_str(app));
    if (!providers) return error_of(providers);
    // A current id that has no record skips the provider write without an error, and the MCP
    // servers are still written.
    if (const Provider* provider = providers->find(**current)) {
      if (auto done = write_live_config(context, app, *provider); !done) return done;
    }
  } else {
    if (auto done = sync_managed_providers_to_live(context, app); !done) return done;
  }
  // Has to follow the provider write, which may replace a whole file that also holds the MCP
  // servers. Its error becomes the result, although the provider's files are already written by
  // then.
  if (context.sync_mcp_to_app) return context.sync_mcp_to_app(app);
  return {};
}

}  // namespace velmora::services::provider
