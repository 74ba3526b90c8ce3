/*
 * Reads the settings files of Claude, Codex and Gemini as JSON snapshots, turns a snapshot into
 * its taken-over form, writes it back, and later recognizes or removes the takeover marks. The
 * taken-over form points the tool at the proxy address and, except on the official Codex route,
 * puts kTakeoverPlaceholder where the credential was; that route is marked by its model_provider
 * name instead. For Codex, prepare_codex_takeover comes before write_codex_takeover, which picks
 * its way of writing by the placeholder the first step left in "auth". Nothing is remembered
 * between calls, so the files themselves tell whether a tool is taken over. Failures come back as
 * finished message texts.
 */
#include "proxy/takeover_live.hpp"

#include <boost/json/object.hpp>

#include "adapters/codex_catalog.hpp"
#include "adapters/codex_config.hpp"
#include "adapters/codex_live.hpp"
#include "adapters/codex_routing.hpp"
#include "adapters/gemini_config.hpp"
#include "adapters/live_files.hpp"
#include "adapters/provider_kind.hpp"
#include "base/messages.hpp"
#include "base/unicode.hpp"
#include "core/files.hpp"
#include "core/paths.hpp"
#include "formats/toml_document.hpp"
#include "proxy/model_mapper.hpp"
#include "proxy/providers/json_access.hpp"
#include "proxy/takeover_messages.hpp"
#include "services/provider/live.hpp"
#include "services/provider/proxy_takeover.hpp"

namespace velmora::proxy {

namespace bj = boost::json;
using base::msg::fill;
using records::AppType;
using records::Provider;
using services::provider::kTakeoverPlaceholder;

namespace {

// Detection, takeover and cleaning all loop over this list, so a key added here is recognized,
// overwritten and removed alike.
constexpr std::string_view kClaudeCredentialKeys[] = {"ANTHROPIC_AUTH_TOKEN", "ANTHROPIC_API_KEY",
                                                      "OPENROUTER_API_KEY", "OPENAI_API_KEY"};
// Takeover erases all of these before it sets the mapped ones. ANTHROPIC_MODEL,
// ANTHROPIC_REASONING_MODEL and ANTHROPIC_SMALL_FAST_MODEL are never set again by the mapping; the
// first and last live on only as sources for the family entries.
constexpr std::string_view kClaudeModelKeys[] = {
    "ANTHROPIC_MODEL",
    "ANTHROPIC_REASONING_MODEL",
    "ANTHROPIC_DEFAULT_HAIKU_MODEL",
    "ANTHROPIC_DEFAULT_HAIKU_MODEL_NAME",
    "ANTHROPIC_DEFAULT_SONNET_MODEL",
    "ANTHROPIC_DEFAULT_SONNET_MODEL_NAME",
    "ANTHROPIC_DEFAULT_OPUS_MODEL",
    "ANTHROPIC_DEFAULT_OPUS_MODEL_NAME",
    "ANTHROPIC_DEFAULT_FABLE_MODEL",
    "ANTHROPIC_DEFAULT_FABLE_MODEL_NAME",
    "ANTHROPIC_SMALL_FAST_MODEL",
    "CLAUDE_CODE_SUBAGENT_MODEL",
};
// Searched as a substring, hence no scheme: a longer path behind it still matches.
constexpr std::string_view kChatGptCodexBackend = "chatgpt.com/backend-api/codex";
constexpr std::string_view kBearerKey = "experimental_bearer_token";

const bj::object* object_member(const bj::value& value, std::string_view key) {
  const auto* m = member(value, key);
  return m ? m->if_object() : nullptr;
}

// An exact comparison without trimming; a missing key or a value that is not a string is no
// placeholder.
bool is_placeholder(const bj::value* value) {
  return value && value->is_string() && value->get_string() == kTakeoverPlaceholder;
}

std::string text_of(const base::AppError& error) { return error.to_string(); }

// Its caller has already dealt with null and with objects, so an array is the one kind left for
// the last return.
std::string json_type_name(const bj::value& value) {
  if (value.is_bool()) return "boolean";
  if (value.is_number()) return "number";
  if (value.is_string()) return "string";
  return "array";
}

// A TOML table of either form at `path`.
formats::TomlItem table_at(const formats::TomlDocument& doc, const formats::TomlKeyPath& path) {
  // An empty item stands for both a missing path and a value that is no table, so callers need a
  // single test.
  auto item = doc.get(path);
  return item && item.is_table_like() ? item : formats::TomlItem{};
}

}  // namespace

// The switches below that read, write, detect and clean have cases for exactly these three tools;
// a fourth one needs a case in each of them.
bool is_takeover_app(AppType app) { return app == AppType::Claude || app == AppType::Codex || app == AppType::Gemini; }

std::string_view app_display_name(AppType app) {
  switch (app) {
    case AppType::Claude: return "Claude";
    case AppType::ClaudeDesktop: return "ClaudeDesktop";
    case AppType::Codex: return "Codex";
    case AppType::Gemini: return "Gemini";
    case AppType::GrokBuild: return "GrokBuild";
    case AppType::OpenCode: return "OpenCode";
    case AppType::OpenClaw: return "OpenClaw";
    case AppType::Hermes: return "Hermes";
  }
  // Reached only by a value that no case matches. Leaving out a default label lets compilers warn
  // about an enumerator without a case.
  return {};
}

// ------------------------------------------------------------ placeholders

bool claude_env_has_placeholder(const bj::value& settings) {
  const auto* env = object_member(settings, "env");
  if (!env) return false;
  // One marked key is enough, because takeover overwrites whichever credential keys it finds and
  // adds one only when there are none.
  for (auto key : kClaudeCredentialKeys)
    if (is_placeholder(env->if_contains(key))) return true;
  return false;
}

bool gemini_env_has_placeholder(const bj::value& snapshot) {
  const auto* env = object_member(snapshot, "env");
  return env && is_placeholder(env->if_contains("GEMINI_API_KEY"));
}

bool codex_auth_has_placeholder(const bj::value& auth) { return is_placeholder(member(auth, "OPENAI_API_KEY")); }

// Any of three marks counts: the placeholder as the key in "auth", the placeholder as bearer token
// in the config text, or the official route's name as model_provider. The last is needed because
// the official route is written without a bearer token and leaves "auth" alone.
bool codex_config_has_placeholder(const bj::value& snapshot) {
  if (!snapshot.is_object()) return false;
  if (const auto* auth = member(snapshot, "auth"); auth && codex_auth_has_placeholder(*auth)) return true;
  const auto* config = member(snapshot, "config");
  if (!config || !config->is_string()) return false;
  std::string_view text = config->get_string();
  // The parses are paid only when the searched names occur in the text.
  if (auto token = adapters::get_codex_bearer_token(text); token && *token == kTakeoverPlaceholder) return true;
  if (text.find(msg::kOfficialRouteProvider) == std::string_view::npos) return false;
  // The name occurring somewhere in the text proves nothing, as it may sit in a comment or an
  // unused table. Only the parsed root model_provider decides, and text that does not parse counts
  // as unmarked.
  auto doc = formats::TomlDocument::parse(text);
  if (!doc) return false;
  auto provider = doc->root().get("model_provider").as_string();
  return provider && *provider == msg::kOfficialRouteProvider;
}

bool config_has_placeholder(AppType app, const bj::value& snapshot) {
  switch (app) {
    case AppType::Claude: return claude_env_has_placeholder(snapshot);
    case AppType::Codex: return codex_config_has_placeholder(snapshot);
    case AppType::Gemini: return gemini_env_has_placeholder(snapshot);
    default: return false;
  }
}

// A snapshot that cannot be read, for example because the file is missing, counts as having no
// placeholder, so callers get false and no error.
bool live_files_have_placeholder(AppType app) {
  if (!is_takeover_app(app)) return false;
  auto snapshot = read_live_snapshot(app);
  return snapshot && config_has_placeholder(app, *snapshot);
}

bool any_live_takeover_residue() {
  for (auto app : {AppType::Claude, AppType::Codex, AppType::Gemini})
    if (live_files_have_placeholder(app)) return true;
  return false;
}

// Outer blanks go first and then all trailing slashes, so " host/v1// " equals "host/v1". The
// comparison is case-sensitive, and "host" and "host/v1" stay different.
bool base_urls_match(std::string_view a, std::string_view b) {
  auto clean = [](std::string_view text) {
    text = base::trim(text);
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
    return text;
  };
  return clean(a) == clean(b);
}

// The table of the selected provider is tried first. When it is missing or names another address,
// the root base_url may still match; text that does not parse yields false.
bool codex_config_uses_base_url(std::string_view config_text, std::string_view url) {
  auto doc = formats::TomlDocument::parse(config_text);
  if (!doc) return false;
  auto root = doc->root();
  if (auto name = root.get("model_provider").as_string(); name && !base::trim(*name).empty()) {
    auto table = root.get("model_providers").get(std::string(*name));
    if (table && table.is_table_like()) {
      auto base = table.get("base_url").as_string();
      if (base && base_urls_match(*base, url)) return true;
    }
  }
  auto base = root.get("base_url").as_string();
  return base && base_urls_match(*base, url);
}

// Only the start of the host is compared, so a port or path behind it does not matter. Takeover
// cleaning relies on this to tell the proxy's address from one the user set; an https address is
// never taken for the proxy's.
bool is_local_proxy_url(std::string_view url) {
  url = base::trim(url);
  constexpr std::string_view kScheme = "http://";
  if (!url.starts_with(kScheme)) return false;
  url.remove_prefix(kScheme.size());
  for (std::string_view host : {"127.0.0.1", "localhost", "0.0.0.0", "[::1]", "[::]", "::1", "::"})
    if (url.starts_with(host)) return true;
  return false;
}

// ------------------------------------------------------------ reading

TextResult<bj::value> read_live_claude_settings() {
  auto path = core::get_claude_settings_path();
  if (!adapters::path_exists(path)) return std::unexpected(std::string(msg::kClaudeFileMissing));
  auto value = core::read_json_file(path);
  if (!value) return std::unexpected(fill(msg::kClaudeReadFailed, {text_of(value.error())}));
  // A file holding just null is treated as empty settings. Together with the check below this
  // guarantees an object on success, which clean_takeover_placeholders relies on when it calls
  // get_object.
  if (value->is_null()) return bj::value(bj::object());
  if (!value->is_object())
    return std::unexpected(fill(msg::kClaudeRootNotObject, {json_type_name(*value), base::path_display(path)}));
  return std::move(*value);
}

TextResult<bj::value> read_live_codex_config() {
  auto settings = adapters::read_codex_live_settings();
  if (!settings) return std::unexpected(fill(msg::kCodexReadFailed, {text_of(settings.error())}));
  return std::move(*settings);
}

TextResult<bj::value> read_live_gemini_env() {
  // Checked first so that a missing file gets its own message instead of the general read failure.
  if (!adapters::path_exists(adapters::get_gemini_env_path()))
    return std::unexpected(std::string(msg::kGeminiEnvMissing));
  auto env = adapters::read_gemini_env();
  if (!env) return std::unexpected(fill(msg::kGeminiReadFailed, {text_of(env.error())}));
  return adapters::build_gemini_settings_from_env(*env);
}

TextResult<bj::value> read_live_snapshot(AppType app) {
  switch (app) {
    case AppType::Claude: return read_live_claude_settings();
    case AppType::Codex: return read_live_codex_config();
    case AppType::Gemini: return read_live_gemini_env();
    default: return std::unexpected(std::string(msg::kUnsupportedApp));
  }
}

// ------------------------------------------------------------ writing

TextResult<void> write_live_claude_settings(const bj::value& settings) {
  // The settings replace the file's content, so callers pass the complete snapshot and not just
  // the changed keys. Internal keys are stripped on the way out and do not reach the tool's file.
  auto path = core::get_claude_settings_path();
  auto written = core::write_json_file(path, services::provider::strip_internal_settings_keys(settings),
                                       adapters::secret_file_options(path));
  if (!written) return std::unexpected(fill(msg::kClaudeWriteFailed, {text_of(written.error())}));
  return {};
}

TextResult<void> write_live_gemini_env(const bj::value& snapshot) {
  auto env = adapters::extract_gemini_env_map(snapshot);
  auto written = adapters::write_gemini_env(env);
  if (!written) return std::unexpected(fill(msg::kGeminiWriteFailed, {text_of(written.error())}));
  return {};
}

// The members present decide which files are touched. Both "config" and a filled "auth" are
// written together, "config" without "auth" or with an empty one writes config.toml alone, "auth"
// alone writes only its own file, and neither writes nothing and succeeds.
TextResult<void> write_live_codex_snapshot(const bj::value& snapshot) {
  if (!snapshot.is_object()) return {};
  std::optional<std::string> config;
  if (const auto* text = member(snapshot, "config"); text && text->is_string()) {
    // The catalog is worked into the text before any write, so a failure here leaves both files as
    // they were. No provider is known at this point, so the Chat kind is assumed.
    auto with_catalog =
        adapters::apply_codex_model_catalog_if_present(snapshot, text->get_string(), adapters::CodexUpstreamKind::Chat);
    if (!with_catalog) return std::unexpected(fill(msg::kCodexWriteFailed, {text_of(with_catalog.error())}));
    config = std::move(*with_catalog);
  }
  auto write_config_alone = [&]() -> TextResult<void> {
    auto path = adapters::get_codex_config_path();
    auto written = core::write_text_file(path, *config, adapters::secret_file_options(path));
    if (!written) return std::unexpected(fill(msg::kCodexConfigWriteFailed, {text_of(written.error())}));
    return {};
  };
  const auto* auth = member(snapshot, "auth");
  if (!auth) return config ? write_config_alone() : TextResult<void>{};
  if (config) {
    // An empty object means there are no credentials to store, not that the stored ones should go:
    // the existing auth file is left alone.
    if (auth->is_object() && auth->get_object().empty()) return write_config_alone();
    auto written = adapters::write_codex_live_atomic(*auth, *config);
    if (!written) return std::unexpected(fill(msg::kCodexWriteFailed, {text_of(written.error())}));
    return {};
  }
  auto path = adapters::get_codex_auth_path();
  auto written = core::write_json_file(path, *auth, adapters::secret_file_options(path));
  if (!written) return std::unexpected(fill(msg::kCodexAuthWriteFailed, {text_of(written.error())}));
  return {};
}

TextResult<void> write_live_snapshot(AppType app, const bj::value& snapshot) {
  switch (app) {
    case AppType::Claude: return write_live_claude_settings(snapshot);
    case AppType::Codex: return write_live_codex_snapshot(snapshot);
    case AppType::Gemini: return write_live_gemini_env(snapshot);
    default: return std::unexpected(std::string(msg::kUnsupportedApp));
  }
}

// ------------------------------------------------------------ Claude form

namespace {

struct ModelFamily {
  std::string_view id_key;
  std::string_view name_key;
  std::string_view default_id;
  // Keys tried in order; the first one with a text that is not blank wins. Haiku prefers the small
  // fast model to the general one, Sonnet and Opus the other way round, and Fable accepts only its
  // own key.
  std::vector<std::string_view> sources;
  // Whether a "[1m]" ending on the source is carried over to the fixed id.
  bool one_m_rule;
};

// The trimmed text of a key whose value is a text not blank.
std::optional<std::string> trimmed_env_string(const bj::object& env, std::string_view key) {
  const auto* value = env.if_contains(key);
  if (!value || !value->is_string()) return std::nullopt;
  std::string_view text = base::trim(value->get_string());
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

}  // namespace

// Gives each family a fixed Claude id and keeps the configured model as its display name. With
// only ANTHROPIC_MODEL set to "foo[1M]", Haiku gets "claude-haiku-4-5", Sonnet
// "claude-sonnet-4-6[1M]" and Opus "claude-opus-4-8[1M]", while Fable gets no entry. Without an
// "env" object the mapping is empty.
ModelEnvMapping claude_model_env_mapping(const bj::value& settings) {
  ModelEnvMapping out;
  const auto* env = object_member(settings, "env");
  if (!env) return out;
  static const ModelFamily kFamilies[] = {
      {"ANTHROPIC_DEFAULT_HAIKU_MODEL", "ANTHROPIC_DEFAULT_HAIKU_MODEL_NAME", "claude-haiku-4-5",
       {"ANTHROPIC_DEFAULT_HAIKU_MODEL", "ANTHROPIC_SMALL_FAST_MODEL", "ANTHROPIC_MODEL"}, false},
      {"ANTHROPIC_DEFAULT_SONNET_MODEL", "ANTHROPIC_DEFAULT_SONNET_MODEL_NAME", "claude-sonnet-4-6",
       {"ANTHROPIC_DEFAULT_SONNET_MODEL", "ANTHROPIC_MODEL", "ANTHROPIC_SMALL_FAST_MODEL"}, true},
      {"ANTHROPIC_DEFAULT_OPUS_MODEL", "ANTHROPIC_DEFAULT_OPUS_MODEL_NAME", "claude-opus-4-8",
       {"ANTHROPIC_DEFAULT_OPUS_MODEL", "ANTHROPIC_MODEL", "ANTHROPIC_SMALL_FAST_MODEL"}, true},
      {"ANTHROPIC_DEFAULT_FABLE_MODEL", "ANTHROPIC_DEFAULT_FABLE_MODEL_NAME", "claude-fable-5",
       {"ANTHROPIC_DEFAULT_FABLE_MODEL"}, true},
  };
  for (const auto& family : kFamilies) {
    std::optional<std::string> source;
    for (auto key : family.sources)
      if ((source = trimmed_env_string(*env, key))) break;
    // A family without any source stays out of the mapping, so its keys are absent after takeover.
    if (!source) continue;
    std::string_view trailing_trimmed = base::trim_end(*source);
    std::string id(family.default_id);
    std::string lowered = base::ascii_lowercase(trailing_trimmed);
    // The ending is matched in any letter case but written as "[1M]". Mapping settings that are
    // already taken over therefore gives the same id: "claude-opus-4-8[1M]" comes out unchanged.
    if (family.one_m_rule && lowered.size() >= 4 && lowered.ends_with("[1m]")) id += "[1M]";
    out.emplace_back(std::string(family.id_key), std::move(id));
    std::string name;
    // A name already present wins. On a second takeover the id key holds the fixed id, and without
    // this the configured model's name would be replaced by that id.
    if (auto given = trimmed_env_string(*env, family.name_key)) name = std::move(*given);
    else name = std::string(base::trim(strip_1m_suffix(trailing_trimmed)));
    // A source that is nothing but the suffix can leave no name; the id is then set alone.
    if (!name.empty()) out.emplace_back(std::string(family.name_key), std::move(name));
  }
  if (auto subagent = trimmed_env_string(*env, "CLAUDE_CODE_SUBAGENT_MODEL"))
    out.emplace_back("CLAUDE_CODE_SUBAGENT_MODEL", std::move(*subagent));
  return out;
}

void apply_claude_proxy_env(bj::value& settings, std::string_view base_url, SubscriptionKind kind,
                            const ModelEnvMapping& mapping) {
  // Anything that is not an object is replaced, here and for "env" below, so the get_object calls
  // cannot fail. Other members of the settings are kept.
  if (!settings.is_object()) settings = bj::object();
  auto& root = settings.get_object();
  if (auto* env = root.if_contains("env"); !env || !env->is_object()) root["env"] = bj::object();
  auto& env = root["env"].get_object();
  env["ANTHROPIC_BASE_URL"] = base_url;
  // The erasing has to come before the mapped values are set, as both use the same keys. It also
  // means the mapping must have been computed earlier; computed from these settings afterwards it
  // would find no source.
  for (auto key : kClaudeModelKeys) env.erase(key);
  for (const auto& [key, value] : mapping) env[key] = value;
  switch (kind) {
    case SubscriptionKind::None: {
      // The credential keys already in use keep their names and only their values change.
      // ANTHROPIC_AUTH_TOKEN is added just when none of them exists.
      bool any = false;
      for (auto key : kClaudeCredentialKeys)
        if (auto* value = env.if_contains(key)) {
          *value = kTakeoverPlaceholder;
          any = true;
        }
      if (!any) env["ANTHROPIC_AUTH_TOKEN"] = kTakeoverPlaceholder;
      break;
    }
    case SubscriptionKind::Copilot:
    case SubscriptionKind::Other:
      // Here exactly one credential key remains, whatever the settings held before, and the kind
      // chooses which.
      for (auto key : kClaudeCredentialKeys) env.erase(key);
      env[kind == SubscriptionKind::Copilot ? "ANTHROPIC_API_KEY" : "ANTHROPIC_AUTH_TOKEN"] = kTakeoverPlaceholder;
      break;
  }
}

// Besides the two provider kinds, a provider whose ANTHROPIC_BASE_URL contains the ChatGPT Codex
// backend counts too.
bool is_official_subscription_provider(const Provider& provider) {
  if (adapters::is_copilot_provider(provider) || adapters::is_codex_oauth_provider(provider)) return true;
  const auto* env = object_member(provider.settings_config, "env");
  const auto* base = env ? env->if_contains("ANTHROPIC_BASE_URL") : nullptr;
  return base && base->is_string() && std::string_view(base->get_string()).find(kChatGptCodexBackend) != std::string_view::npos;
}

void build_claude_takeover_settings(bj::value& settings, std::string_view base_url, const Provider& provider) {
  if (is_official_subscription_provider(provider)) {
    // Copilot is asked about again because the test above does not tell the kinds apart. The
    // models come from the provider's own settings, not from the settings being rewritten.
    auto kind = adapters::is_copilot_provider(provider) ? SubscriptionKind::Copilot : SubscriptionKind::Other;
    apply_claude_proxy_env(settings, base_url, kind, claude_model_env_mapping(provider.settings_config));
    return;
  }
  // For other providers the models are read from the settings being rewritten. This must happen
  // before the next call, which erases the keys they are read from.
  auto mapping = claude_model_env_mapping(settings);
  apply_claude_proxy_env(settings, base_url, SubscriptionKind::None, mapping);
}

// ------------------------------------------------------------ Codex form

namespace {

std::string config_text_of(const bj::value& snapshot) {
  const auto* config = member(snapshot, "config");
  return config && config->is_string() ? std::string(config->get_string()) : std::string();
}

// The official route: model_provider "zembra-official" and its table, no
// bearer token. Comments and layout of the rest of the text survive.
TextResult<std::string> official_route_text(const std::string& text, std::string_view codex_url) {
  // Each failure is wrapped in the official takeover message. The edits are made on a parsed copy,
  // so the caller's text is unchanged when one of them fails.
  auto fail = [](std::string inner) {
    return std::unexpected(fill(msg::kCodexOfficialTakeoverFailed, {inner}));
  };
  auto parsed = formats::TomlDocument::parse(text);
  if (!parsed) return fail(fill(msg::kInvalidCodexToml, {parsed.error().to_string()}));
  auto& doc = *parsed;
  auto providers = doc.get({"model_providers"});
  if (providers && !providers.is_table_like()) return fail(std::string(msg::kModelProvidersNotTable));
  doc.remove({std::string(kBearerKey)});
  if (auto set = doc.set({"model_provider"}, formats::TomlValue::string(std::string(msg::kOfficialRouteProvider)));
      !set)
    return fail(fill(msg::kInvalidCodexToml, {set.error().to_string()}));
  // An inline model_providers table is turned into a standard one before the route's own table is
  // added beneath it.
  if (providers && providers.is_inline_table()) {
    if (auto made = doc.make_standard_table({"model_providers"}); !made)
      return fail(fill(msg::kInvalidCodexToml, {made.error().to_string()}));
  }
  // Tokens inside the provider tables are dropped as well; the removal above covers only the one
  // at the root.
  adapters::strip_lpdaw_bwbuqzn_bearer_tokens(doc, {"model_providers"});
  std::string_view url = codex_url;
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  auto route = adapters::build_openai_provider_table(url, false);
  if (auto set = doc.set({"model_providers", std::string(msg::kOfficialRouteProvider)}, route); !set)
    return fail(fill(msg::kInvalidCodexToml, {set.error().to_string()}));
  return doc.text();
}

}  // namespace

// Changes only the snapshot, no file. The config text is edited in a local copy and stored at the
// end, so on failure the snapshot keeps its old config and credential. The official route leaves
// "auth" as it is.
TextResult<void> prepare_codex_takeover(bj::value& snapshot, std::string_view codex_url, const Provider& provider) {
  if (!snapshot.is_object()) snapshot = bj::object();
  auto& root = snapshot.get_object();
  bool official = adapters::is_codex_official_provider(provider);
  std::string text = config_text_of(snapshot);
  if (official) {
    auto routed = official_route_text(text, codex_url);
    if (!routed) return std::unexpected(routed.error());
    text = std::move(*routed);
  } else {
    // Each successful edit replaces `text`, so the next one builds on it; the first failure ends
    // the whole preparation.
    auto set = [&](std::string_view field, std::string_view value, std::string_view error) -> TextResult<void> {
      auto next = adapters::set_codex_config_field(text, field, value);
      if (!next) return std::unexpected(fill(error, {next.error()}));
      text = std::move(*next);
      return {};
    };
    if (auto done = set("base_url", codex_url, msg::kCodexBaseUrlFailed); !done) return done;
    if (auto done = set("wire_api", "responses", msg::kCodexWireApiFailed); !done) return done;
    if (auto model = adapters::codex_provider_model(provider))
      if (auto done = set("model", *model, msg::kCodexModelFailed); !done) return done;
    // Only now that the text is known to be good is the credential replaced.
    if (auto* auth = root.if_contains("auth"); auth && auth->is_object())
      auth->get_object()["OPENAI_API_KEY"] = kTakeoverPlaceholder;
    else
      root["auth"] = bj::object{{"OPENAI_API_KEY", kTakeoverPlaceholder}};
  }
  root["config"] = text;
  const auto* catalog = member(provider.settings_config, "modelCatalog");
  // A catalog already in the snapshot is always replaced, if need be by one with an empty model
  // list, so one from a previous provider cannot stay behind.
  root["modelCatalog"] = catalog ? *catalog : bj::value(bj::object{{"models", bj::array()}});
  return {};
}

// Takes one of three ways. An unmarked snapshot of a provider that is not official is an ordinary
// provider write, an unmarked one without a provider is written as it stands, and all others are
// takeover writes that touch config.toml but not the auth file.
TextResult<void> write_codex_takeover(const bj::value& snapshot, const Provider* provider) {
  bool official = provider && adapters::is_codex_official_provider(*provider);
  const auto* auth = member(snapshot, "auth");
  bool marked = auth && codex_auth_has_placeholder(*auth);
  if (provider && !official && !marked) {
    if (!auth) return std::unexpected(std::string(msg::kCodexAuthMissing));
    std::optional<std::string_view> config;
    if (const auto* text = member(snapshot, "config"); text && text->is_string()) config = text->get_string();
    auto written = adapters::write_codex_live(snapshot, provider->category, *auth, config,
                                              adapters::codex_provider_upstream_kind(*provider));
    if (!written) return std::unexpected(fill(msg::kCodexWriteFailed, {text_of(written.error())}));
    return {};
  }
  if (!provider && !marked) return write_live_codex_snapshot(snapshot);

  auto kind = provider ? adapters::codex_provider_upstream_kind(*provider) : adapters::CodexUpstreamKind::Chat;
  auto text = adapters::apply_codex_model_catalog_if_present(snapshot, config_text_of(snapshot), kind);
  if (!text) return std::unexpected(fill(msg::kCodexWriteFailed, {text_of(text.error())}));
  std::string config = std::move(*text);
  // Past the two returns above, a snapshot that is not official must be marked, so `auth` is not
  // null here. On the official route it may be null and is not used.
  if (!official) {
    auto with_token = adapters::write_codex_bearer_token(*auth, config);
    if (!with_token) return std::unexpected(fill(msg::kCodexWriteFailed, {text_of(with_token.error())}));
    config = std::move(*with_token);
  }
  // Only the configuration is written, so the sign-in stored in the auth file outlives the
  // takeover.
  auto written = adapters::write_codex_config_toml(config);
  if (!written) return std::unexpected(fill(msg::kCodexWriteFailed, {text_of(written.error())}));
  return {};
}

// ------------------------------------------------------------ cleaning

namespace {

// An address that is not local was not set by the takeover and stays.
void remove_if_local(formats::TomlDocument& doc, const formats::TomlKeyPath& path) {
  auto value = doc.get(path).as_string();
  if (value && is_local_proxy_url(*value)) doc.remove(path);
}

// The three passes over a Codex config.toml; a pass that changes nothing
// keeps the text as it was.
TextResult<std::string> clean_codex_config(std::string text) {
  // The first pass drops the proxy address from the selected provider's table and from the root.
  // With model_provider "x", a local base_url under model_providers.x goes while the table and its
  // other keys stay. Text that does not parse is passed on here and reported by a later pass.
  if (auto doc = formats::TomlDocument::parse(text)) {
    if (auto provider = doc->root().get("model_provider").as_string()) {
      formats::TomlKeyPath path{"model_providers", std::string(*provider)};
      if (table_at(*doc, path)) {
        path.push_back("base_url");
        remove_if_local(*doc, path);
      }
    }
    remove_if_local(*doc, {"base_url"});
    text = doc->text();
  }
  // The second pass removes the bearer token from the selected provider and from the root, but
  // only where it is the placeholder; a real token is kept.
  if (!base::trim(text).empty() && text.find(kBearerKey) != std::string::npos) {
    auto doc = formats::TomlDocument::parse(text);
    if (!doc)
      return std::unexpected(fill(msg::kCleanBearerFailed, {fill(msg::kInvalidCodexToml, {doc.error().to_string()})}));
    auto placeholder_at = [&](const formats::TomlKeyPath& path) {
      auto token = doc->get(path).as_string();
      return token && base::trim(*token) == kTakeoverPlaceholder;
    };
    if (auto provider = adapters::get_codex_model_provider(*doc)) {
      formats::TomlKeyPath path{"model_providers", *provider, std::string(kBearerKey)};
      if (placeholder_at(path)) doc->remove(path);
    }
    if (placeholder_at({std::string(kBearerKey)})) doc->remove({std::string(kBearerKey)});
    text = doc->text();
  }
  // The third pass undoes the official route. It works on a fresh parse because the earlier passes
  // may have changed the text, and it ends early when another provider is selected.
  auto doc = formats::TomlDocument::parse(text);
  auto route_failed = [](std::string inner) { return std::unexpected(fill(msg::kCleanOfficialRouteFailed, {inner})); };
  if (!doc) return route_failed(fill(msg::kInvalidCodexToml, {doc.error().to_string()}));
  auto provider = doc->root().get("model_provider").as_string();
  if (!provider || *provider != msg::kOfficialRouteProvider) return text;
  doc->remove({"model_provider"});
  auto providers = doc->get({"model_providers"});
  if (providers) {
    if (!providers.is_table_like()) return route_failed(std::string(msg::kModelProvidersNotTable));
    doc->remove({"model_providers", std::string(msg::kOfficialRouteProvider)});
    adapters::strip_lpdaw_bwbuqzn_bearer_tokens(*doc, {"model_providers"});
    // The table goes only if the route was its last entry; the user's other providers keep it
    // alive.
    doc->remove_if_empty({"model_providers"});
  }
  return doc->text();
}

}  // namespace

// Reads the live files, removes only the placeholder and local proxy addresses, and writes the
// result back. Credentials replaced at takeover are not brought back here, and Claude's model keys
// stay as they are.
TextResult<void> clean_takeover_placeholders(AppType app) {
  switch (app) {
    case AppType::Claude: {
      auto settings = read_live_claude_settings();
      if (!settings) return std::unexpected(settings.error());
      auto* env = settings->get_object().if_contains("env");
      // Without an "env" object there can be no mark, so the file is not rewritten.
      if (!env || !env->is_object()) return {};
      auto& object = env->get_object();
      for (auto key : kClaudeCredentialKeys)
        if (is_placeholder(object.if_contains(key))) object.erase(key);
      if (const auto* base = object.if_contains("ANTHROPIC_BASE_URL");
          base && base->is_string() && is_local_proxy_url(base->get_string()))
        object.erase("ANTHROPIC_BASE_URL");
      return write_live_claude_settings(*settings);
    }
    case AppType::Gemini: {
      auto snapshot = read_live_gemini_env();
      if (!snapshot) return std::unexpected(snapshot.error());
      auto* env = snapshot->get_object().if_contains("env");
      if (!env || !env->is_object()) return {};
      auto& object = env->get_object();
      if (is_placeholder(object.if_contains("GEMINI_API_KEY"))) object.erase("GEMINI_API_KEY");
      if (const auto* base = object.if_contains("GOOGLE_GEMINI_BASE_URL");
          base && base->is_string() && is_local_proxy_url(base->get_string()))
        object.erase("GOOGLE_GEMINI_BASE_URL");
      return write_live_gemini_env(*snapshot);
    }
    case AppType::Codex: {
      auto snapshot = read_live_codex_config();
      if (!snapshot) return std::unexpected(snapshot.error());
      if (!snapshot->is_object()) return {};
      auto& root = snapshot->get_object();
      // The auth test is true only for an object holding the key, which makes the get_object call
      // below valid.
      if (auto* auth = root.if_contains("auth"); auth && codex_auth_has_placeholder(*auth))
        auth->get_object().erase("OPENAI_API_KEY");
      if (auto* config = root.if_contains("config"); config && config->is_string()) {
        // A cleaning failure returns before the write, so neither file changes.
        auto cleaned = clean_codex_config(std::string(config->get_string()));
        if (!cleaned) return std::unexpected(cleaned.error());
        *config = *cleaned;
      }
      return write_live_codex_snapshot(*snapshot);
    }
    // Other tools have nothing to clean, which counts as success here, whereas reading or writing
    // them is an error.
    default: return {};
  }
}

}  // namespace velmora::proxy
