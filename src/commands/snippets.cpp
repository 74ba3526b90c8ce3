/*
 * Reads, checks, saves and extracts common config snippets, the texts shared by the providers of a
 * tool and stored under a key such as "claude" or "omo". The general save is the long path: it
 * reads the old snippet, validates the new one, lets providers adopt the old one, stores the new
 * one and then brings the live configuration or the current omo provider up to date. The other
 * commands are single steps of that path or work on the texts they are given. Errors reach the
 * caller as texts.
 */
#include "commands/snippets.hpp"

#include <functional>

#include "base/messages.hpp"
#include "base/unicode.hpp"
#include "commands/blocking.hpp"
#include "commands/provider_context.hpp"
#include "commands/states.hpp"
#include "core/app_type.hpp"
#include "core/language.hpp"
#include "database/dao/providers.hpp"
#include "database/dao/settings.hpp"
#include "database/database.hpp"
#include "formats/toml_document.hpp"
#include "json/reader.hpp"
#include "services/provider/snippet.hpp"
#include "services/provider/snippets.hpp"

namespace velmora::commands::snippets {

namespace sp = services::provider;
using base::msg::fill;
using records::AppType;

namespace {

// Each text has one {} that takes the parser's message; a translation must keep it, or the detail
// is lost.
constexpr std::string_view kInvalidJsonEn = "Invalid JSON format: {}";
constexpr std::string_view kInvalidJsonZh = "无效的 JSON 格式: {}";
constexpr std::string_view kInvalidTomlEn = "Invalid TOML format: {}";
constexpr std::string_view kInvalidTomlZh = "无效的 TOML 格式: {}";
constexpr std::string_view kInvalidCodexConfig = "Invalid Codex config.toml: {}";
constexpr std::string_view kInvalidCodexSnippet = "Invalid Codex common config snippet: {}";
// Our own: the save's task ended by an exception.
constexpr std::string_view kSetTaskFailed = "保存通用配置片段失败: {}";

bool blank(std::string_view text) { return base::trim(text).empty(); }

// English is used for "en" exactly; every other language value gets the Chinese text.
std::string in_ui_language(std::string_view en, std::string_view zh, std::string_view detail) {
  return fill(core::resolve_ui_language() == "en" ? en : zh, {detail});
}

Answer<const core::AppState*> state_of(const StatePtr& state) { return open_state(state); }

// The key is passed on as it came, so an unknown one is not refused here. `open` is an answer
// around a pointer, hence the two dereferences before `db`.
Answer<std::optional<std::string>> read_snippet(const StatePtr& state, std::string_view key) {
  auto open = state_of(state);
  if (!open) return std::unexpected(open.error());
  return as_answer(database::SettingsStore{*(*open)->db}.get_common_config_snippet(key));
}

// The snippet row, then the cleared flag: two writes.
Answer<void> store_snippet(database::Database& db, std::string_view key, const std::string& snippet) {
  database::SettingsStore settings{db};
  bool is_blank = blank(snippet);
  // A blank snippet is stored as no value and marked as cleared: "  " gives an empty row and the
  // flag true, "{}" gives the text and the flag false. If this first write fails, the flag keeps
  // its old value.
  auto stored = settings.set_common_config_snippet(key, is_blank ? std::nullopt : std::optional<std::string>(snippet));
  if (!stored) return as_answer(std::move(stored));
  return as_answer(settings.set_common_config_cleared(key, is_blank));
}

// The three tools whose providers adopt a snippet and whose live configuration follows it. For
// other keys the save skips both steps.
std::optional<AppType> snippet_tool(std::string_view key) {
  if (key == "claude") return AppType::Claude;
  if (key == "codex") return AppType::Codex;
  if (key == "gemini") return AppType::Gemini;
  return std::nullopt;
}

// These keys double as provider categories in set_common_config_snippet, so their spelling must
// agree with the stored category.
std::optional<sp::OmoVariant> omo_key(std::string_view key) {
  if (key == "omo") return sp::OmoVariant::Standard;
  if (key == "omo-slim") return sp::OmoVariant::Slim;
  return std::nullopt;
}

}  // namespace

std::string invalid_json_message(std::string_view parser_message) {
  return in_ui_language(kInvalidJsonEn, kInvalidJsonZh, parser_message);
}

// A blank snippet passes for each key, since that is how one is cleared. Claude, Gemini and the
// omo keys need JSON, Codex needs TOML, and other keys are accepted without parsing. The parsed
// value is dropped: this checks the syntax, not the content.
Answer<void> validate_common_config_snippet(std::string_view key, std::string_view snippet) {
  if (blank(snippet)) return {};
  if (key == "claude" || key == "gemini" || omo_key(key)) {
    if (auto parsed = json::parse(snippet); !parsed) return std::unexpected(invalid_json_message(parsed.error().to_string()));
  } else if (key == "codex") {
    if (auto parsed = formats::TomlDocument::parse(snippet); !parsed)
      return std::unexpected(in_ui_language(kInvalidTomlEn, kInvalidTomlZh, parsed.error().message_with_position()));
  }
  return {};
}

Answer<std::optional<std::string>> get_common_config_snippet(std::string app_type, StatePtr state) {
  return read_snippet(state, app_type);
}

Answer<std::optional<std::string>> get_claude_common_config_snippet(StatePtr state) {
  return read_snippet(state, "claude");
}

// The order matters. Reading and validating come before the first write, so a malformed snippet
// changes nothing; adoption needs the old text, and the live update needs the new one stored.
Answer<void> set_common_config_snippet(std::string app_type, std::string snippet, StatePtr state) {
  auto open = state_of(state);
  if (!open) return std::unexpected(open.error());
  const core::AppState& app_state = **open;
  // Has to be read now, because store_snippet overwrites it below.
  auto previous = read_snippet(state, app_type);
  if (!previous) return std::unexpected(previous.error());
  if (auto valid = validate_common_config_snippet(app_type, snippet); !valid) return valid;
  auto tool = snippet_tool(app_type);
  sp::ServiceContext context = service_context(app_state);
  // Providers still carrying the old snippet in their own settings switch
  // to the shared form before it changes.
  if (tool && *previous && !blank(**previous)) {
    // A failed adoption ends the save with the old snippet still stored.
    if (auto adopted = as_answer(sp::adopt_common_config_snippet(context, *tool, **previous)); !adopted)
      return adopted;
  }
  if (auto stored = store_snippet(*app_state.db, app_type, snippet); !stored) return stored;
  // The call is given no snippet text, so the new one must already be in the database. An error
  // from here is reported with the snippet already saved.
  if (tool) return as_answer(sp::apply_common_config_to_live(context, *tool));
  if (auto variant = omo_key(app_type)) {
    // The key itself is the category looked up among the "opencode" providers, so "omo-slim" finds
    // the current slim provider and not the standard one.
    auto current = database::ProviderStore{*app_state.db}.get_current_provider_in_category("opencode", app_type);
    if (!current) return std::unexpected(current.error().to_string());
    // With no current provider in the category there is nothing to bring up to date, and the save
    // counts as done.
    if (!*current) return {};
    auto tools = sp::require_other_tools(context.other_tools, AppType::OpenCode);
    if (!tools) return std::unexpected(tools.error().to_string());
    return as_answer((*tools)->sync_current_omo_provider(*variant));
  }
  return {};
}

// Checks and stores, nothing more: unlike the general command, it neither lets providers adopt the
// old snippet nor updates the live configuration.
Answer<void> set_claude_common_config_snippet(std::string snippet, StatePtr state) {
  auto open = state_of(state);
  if (!open) return std::unexpected(open.error());
  if (!blank(snippet)) {
    if (auto parsed = json::parse(snippet); !parsed) return std::unexpected(invalid_json_message(parsed.error().to_string()));
  }
  return store_snippet(*(*open)->db, "claude", snippet);
}

// Takes the settings from the text it is given or, when that is absent or blank, from the tool's
// current provider. The state is opened in the second case alone; the tool's name is checked in
// both.
Answer<std::string> extract_common_config_snippet(std::string app_type, std::optional<std::string> settings_config,
                                                  StatePtr state) {
  auto app = core::app_type_from_str(app_type);
  if (!app) return std::unexpected(app.error().to_string());
  if (settings_config && !blank(*settings_config)) {
    auto parsed = json::parse(*settings_config);
    if (!parsed) return std::unexpected(invalid_json_message(parsed.error().to_string()));
    return as_answer(sp::extract_common_config_from_settings(*app, *parsed));
  }
  auto open = state_of(state);
  if (!open) return std::unexpected(open.error());
  return as_answer(sp::extract_common_config_from_current_provider(service_context(**open), *app));
}

Answer<std::string> update_toml_common_config_snippet(std::string config_toml, std::string snippet_toml,
                                                      bool enabled) {
  // A blank snippet returns the config unchanged, whatever `enabled` says and before the config is
  // parsed, so even malformed TOML comes back as it was.
  if (blank(snippet_toml)) return config_toml;
  // A blank config is allowed and skips the check, as a snippet may be added to an empty one.
  if (!blank(config_toml)) {
    if (auto parsed = formats::TomlDocument::parse(config_toml); !parsed)
      return std::unexpected(fill(kInvalidCodexConfig, {parsed.error().message_with_position()}));
  }
  // The snippet is parsed in trimmed form but handed on below untrimmed.
  if (auto parsed = formats::TomlDocument::parse(base::trim(snippet_toml)); !parsed)
    return std::unexpected(fill(kInvalidCodexSnippet, {parsed.error().message_with_position()}));
  return as_answer(sp::update_toml_common_config_snippet(config_toml, snippet_toml, enabled));
}

void register_commands(CommandRegistry& registry, std::vector<std::string>& failures) {
  auto collect = [&](base::Result<void> r) {
    if (!r) failures.push_back(r.error().to_string());
  };
  collect(registry.bind("get_common_config_snippet", &get_common_config_snippet));
  collect(registry.bind("get_claude_common_config_snippet", &get_claude_common_config_snippet));
  // It may rewrite live files and wait for a tool's switch lock.
  collect(registry.bind("set_common_config_snippet",
                        [](std::string app_type, std::string snippet,
                           StatePtr state) -> boost::asio::awaitable<Answer<boost::json::value>> {
                          // The [=] gives the work its own copies of both strings and a share of
                          // the state, so it does not depend on the coroutine's parameters. The
                          // save has no value to return, and success is answered as JSON null.
                          std::function<Answer<boost::json::value>()> work = [=]() -> Answer<boost::json::value> {
                            if (auto done = set_common_config_snippet(app_type, snippet, state); !done)
                              return std::unexpected(done.error());
                            return boost::json::value();  // answered as null
                          };
                          auto outcome = co_await run_blocking_text(work, kSetTaskFailed);
                          co_return outcome;
                        }));
  collect(registry.bind("set_claude_common_config_snippet", &set_claude_common_config_snippet));
  collect(registry.bind("extract_common_config_snippet", &extract_common_config_snippet));
  collect(registry.bind("update_toml_common_config_snippet", &update_toml_common_config_snippet));
}

}  // namespace velmora::commands::snippets
