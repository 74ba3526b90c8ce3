/*
 * Loads the JSON configuration, upgrades it in memory step by step, and saves it once at the end
 * if a step asked for that. Each step works on the same MultiAppConfig and tells the loader
 * whether it changed something; an error return comes before the save, so the file then stays as
 * it was. Layout checks run on the raw JSON, before it is turned into a record. Prompt and MCP
 * upgrades can also be called on their own, in which case saving is up to the caller.
 */
#include "core/legacy_config.hpp"

#include <sys/stat.h>

#include <array>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "base/messages.hpp"
#include "base/time.hpp"
#include "base/unicode.hpp"
#include "core/files.hpp"
#include "core/json_elements.hpp"
#include "core/paths.hpp"
#include "records/io.hpp"

namespace velmora::core {

namespace fs = std::filesystem;
namespace msg = base::msg;
namespace log = base::log;
using base::AppError;
using records::AppType;
using records::McpServer;
using records::MultiAppConfig;

namespace {

constexpr std::string_view kAppConfigTarget = "zembra_lib::app_config";

// The tools whose live prompt files are imported, in import order.
constexpr std::array<AppType, 6> kPromptImportApps = {AppType::Claude,   AppType::Codex,    AppType::Gemini,
                                                      AppType::OpenCode, AppType::OpenClaw, AppType::Hermes};

// The tools whose per-tool MCP maps are unified, in the order that decides
// which definition of a shared id wins.
constexpr std::array<AppType, 4> kMcpMigrationApps = {AppType::Claude, AppType::Codex, AppType::Gemini,
                                                      AppType::OpenCode};

// The prompt maps that decide whether the file holds prompts (Grok Build's
// is not looked at).
constexpr std::array<AppType, 7> kPromptPresenceApps = {AppType::Claude,   AppType::ClaudeDesktop, AppType::Codex,
                                                        AppType::Gemini,   AppType::OpenCode,      AppType::OpenClaw,
                                                        AppType::Hermes};

// Whether the path's metadata can be read.
bool path_exists(const fs::path& path) {
  // stat follows symbolic links, so a dangling link counts as absent, as does a path that cannot
  // be reached for lack of permission. A directory counts as present.
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

AppError unsupported_v1() {
  const auto& text = msg::kConfigUnsupportedV1;
  return AppError::localized(text.key, std::string(text.zh), std::string(text.en));
}

// The oldest layout: top-level providers and current, no per-tool sections.
bool is_v1_layout(const boost::json::object& object) {
  // Both members must have the expected kind, and an "apps" member of any kind rules the old
  // layout out: {"providers":{},"current":"a"} matches, the same object with "apps" added does
  // not.
  const auto* providers = object.if_contains("providers");
  const auto* current = object.if_contains("current");
  return providers && providers->is_object() && current && current->is_string() && !object.contains("apps");
}

std::optional<std::string> optional_string_member(const boost::json::object* entry, std::string_view key) {
  // A null entry, an absent member and a member of another kind all give none, so callers need not
  // check the kind of the entry first.
  if (!entry) return std::nullopt;
  const auto* value = entry->if_contains(key);
  if (!value || !value->is_string()) return std::nullopt;
  return std::string(value->get_string());
}

// A server's specification in a legacy entry: its "server" member, any
// value, or an empty object when it has none.
boost::json::value entry_spec(const boost::json::object* entry) {
  if (entry) {
    if (const auto* spec = entry->if_contains("server")) return *spec;
  }
  return boost::json::object{};
}

// A new unified server from a legacy per-tool entry.
McpServer server_from_entry(std::string_view id, const boost::json::value& entry, AppType app, bool enabled) {
  // Null when the entry is not an object. The server is still created then, with its id as name,
  // an empty object as specification and no optional texts.
  const boost::json::object* object = entry.if_object();
  McpServer server;
  server.id = std::string(id);
  server.name = optional_string_member(object, "name").value_or(std::string(id));
  server.server = entry_spec(object);
  // Sets the flag of the one tool the entry came from; further tools are added by
  // migrate_mcp_to_unified when they list the same id.
  server.apps.set_enabled_for(app, enabled);
  server.description = optional_string_member(object, "description");
  server.homepage = optional_string_member(object, "homepage");
  server.docs = optional_string_member(object, "docs");
  if (object) {
    if (const auto* tags = object->if_contains("tags"); tags && tags->is_array())
      server.tags = string_elements(tags->get_array());
  }
  return server;
}

// Reads the old skills file; none (after a warning) when it cannot be read
// as a skill store.
std::optional<records::SkillStore> read_legacy_skills_file(const fs::path& path) {
  // Each of the three failures (reading, encoding, parsing) logs its own reason and gives none, so
  // a damaged skills file never stops the configuration from loading.
  auto bytes = read_file_bytes(path);
  if (!bytes) {
    log::warn(kAppConfigTarget, msg::fill(msg::kSkillsJsonReadFailed, {base::os_error_text(bytes.error())}));
    return std::nullopt;
  }
  if (!base::is_valid_utf8(*bytes)) {
    log::warn(kAppConfigTarget, msg::fill(msg::kSkillsJsonReadFailed, {msg::kNotUtf8}));
    return std::nullopt;
  }
  auto store = records::from_text<records::SkillStore>(*bytes);
  if (!store) {
    log::warn(kAppConfigTarget, msg::fill(msg::kSkillsJsonParseFailed, {store.error().to_string()}));
    return std::nullopt;
  }
  return std::move(*store);
}

bool prompts_all_empty(const records::PromptRoot& prompts) {
  for (AppType app : kPromptPresenceApps)
    if (!records::prompt_config_for(prompts, app).prompts.empty()) return false;
  return true;
}

// Imports the prompt file of each tool in turn; the first error ends it.
base::Result<bool> import_all_prompts(MultiAppConfig& config, const LegacyConfigEnv& env) {
  bool any = false;
  for (AppType app : kPromptImportApps) {
    // Called for every tool even after one import succeeded, since each tool has its own prompt
    // file. A tool without a usable file gives false and the loop goes on; an error here can only
    // be a failed path lookup.
    auto imported = auto_import_prompt(config, app, env);
    if (!imported) return imported;
    any = any || *imported;
  }
  return any;
}

}  // namespace

bool migrate_mcp_to_unified(MultiAppConfig& config) {
  // The presence of the unified map marks the migration as done, even when the map is empty. A
  // second call therefore changes nothing.
  if (config.mcp.servers) {
    log::debug(kAppConfigTarget, msg::kMcpAlreadyUnified);
    return false;
  }
  log::info(kAppConfigTarget, msg::kMcpLegacyDetected);
  records::OrderedMap<McpServer> unified;
  std::vector<std::string> conflicts;
  for (AppType app : kMcpMigrationApps) {
    for (const auto& member : records::mcp_config_for(config.mcp, app).servers) {
      const std::string_view id = member.key();
      const boost::json::value& entry = member.value();
      const boost::json::object* object = entry.if_object();
      // An entry counts as enabled unless it holds a boolean "enabled" that is false; an absent
      // flag or one of another kind leaves it on.
      bool enabled = true;
      if (object) {
        if (const auto* flag = object->if_contains("enabled"); flag && flag->is_bool()) enabled = flag->get_bool();
      }
      // The tool's flag is recorded before the definitions are compared, so a conflict costs a
      // tool its own definition but not its switch. If Claude lists "fetch" with one command,
      // enabled, and Codex lists it with another, disabled, the result is Claude's command with
      // Claude on and Codex off, plus one logged conflict.
      if (McpServer* existing = unified.find(id)) {
        existing->apps.set_enabled_for(app, enabled);
        // Kind-aware equality: 1 and 1.0 differ, member order does not count.
        if (entry_spec(object) != existing->server)
          conflicts.push_back(msg::fill(msg::kMcpConflict, {id, records::as_str(app)}));
        continue;
      }
      unified.insert_or_assign(std::string(id), server_from_entry(id, entry, app, enabled));
    }
  }
  if (!conflicts.empty()) {
    log::warn(kAppConfigTarget, msg::kMcpConflictsFound);
    for (const auto& conflict : conflicts) log::warn(kAppConfigTarget, msg::fill(msg::kMcpConflictLine, {conflict}));
  }
  const std::string conflict_note =
      conflicts.empty() ? std::string() : msg::fill(msg::kMcpConflictCount, {std::to_string(conflicts.size())});
  log::info(kAppConfigTarget, msg::fill(msg::kMcpMigrated, {std::to_string(unified.size()), conflict_note}));
  // Set even when no server was found, so that the next load sees the migration as done and does
  // not save again on its account.
  config.mcp.servers = std::move(unified);
  // Cleared only after the loop, because the ids and entries used there refer into these maps. The
  // unified servers hold their own copies.
  for (AppType app : kMcpMigrationApps) records::mcp_config_for(config.mcp, app).servers.clear();
  return true;
}

base::Result<bool> auto_import_prompt(MultiAppConfig& config, AppType app, const LegacyConfigEnv& env) {
  auto path = env.prompt_file_path(app);
  // The one failure passed to the caller; trouble with the file itself is logged and reported as
  // false.
  if (!path) return std::unexpected(path.error());
  const std::string display = base::path_display(*path);
  if (!path_exists(*path)) {
    log::debug(kAppConfigTarget, msg::fill(msg::kPromptFileMissing, {display}));
    return false;
  }
  auto bytes = read_file_bytes(*path);
  // The order matters: the content may only be looked at once the read is known to have succeeded.
  // The reason below is chosen by the same test.
  if (!bytes || !base::is_valid_utf8(*bytes)) {
    const std::string reason = bytes ? std::string(msg::kNotUtf8) : base::os_error_text(bytes.error());
    log::warn(kAppConfigTarget, msg::fill(msg::kPromptFileReadFailed, {display, reason}));
    return false;
  }
  if (base::trim(*bytes).empty()) {
    log::debug(kAppConfigTarget, msg::fill(msg::kPromptFileBlank, {display}));
    return false;
  }
  log::info(kAppConfigTarget, msg::fill(msg::kPromptFileFound, {display}));

  const auto now = env.now();
  // floor rounds toward the past, so half a second before 1970 gives -1 rather than 0.
  const std::int64_t local_seconds = std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count();
  std::int64_t seconds = local_seconds;
  if (now.time_since_epoch().count() < 0) {
    log::warn(kAppConfigTarget, msg::kSystemTimeFailed);
    // A clock before 1970 puts 0 into the id and both timestamps, while the display name still
    // shows the time the clock gave.
    seconds = 0;
  }
  const std::string stamp = std::to_string(seconds);
  records::Prompt prompt;
  prompt.id = msg::fill(msg::kAutoPromptId, {stamp});
  prompt.name = msg::fill(msg::kAutoPromptName, {base::format_local_time(local_seconds)});
  // The text is stored as read, with its outer white space; trimming served only the blank test
  // above. The buffer is empty or unspecified from here on.
  prompt.content = std::move(*bytes);
  prompt.description = std::string(msg::kAutoPromptDescription);
  prompt.enabled = true;
  prompt.created_at = seconds;
  prompt.updated_at = seconds;
  // Copied first because the prompt, which owns this string, is moved in the same call as the key.
  std::string id = prompt.id;
  records::prompt_config_for(config.prompts, app).prompts.insert_or_assign(std::move(id), std::move(prompt));
  log::info(kAppConfigTarget, msg::fill(msg::kPromptImported, {records::as_str(app)}));
  return true;
}

base::Result<void> save_multi_app_config(const MultiAppConfig& config) {
  const fs::path path = app_config_file_path();
  if (path_exists(path)) {
    // The copy must come before the write so that the backup holds the previous content. Each save
    // replaces the backup of the one before.
    if (auto copied = core::copy_file(path, get_app_config_dir() / kLegacyBackupFileName); !copied)
      log::warn(kAppConfigTarget, msg::fill(msg::kConfigBackupFailed, {copied.error().to_string()}));
  }
  // The data directory, owner-only when it is new.
  if (auto dir = create_app_config_dir(); !dir) return std::unexpected(dir.error());
  return write_json_file(path, records::to_value(config), {.mode = kSecretFileMode});
}

base::Result<MultiAppConfig> load_multi_app_config(const LegacyConfigEnv& env) {
  const fs::path path = app_config_file_path();
  if (!path_exists(path)) {
    log::info(kAppConfigTarget, msg::kConfigMissingCreate);
    log::info(kAppConfigTarget, msg::kConfigFirstLaunch);
    MultiAppConfig config = records::default_multi_app_config();
    // A failed import returns before the save. No file exists then, so the next start takes this
    // first-launch path again.
    if (auto imported = import_all_prompts(config, env); !imported) return std::unexpected(imported.error());
    if (auto saved = save_multi_app_config(config); !saved) return std::unexpected(saved.error());
    return config;
  }

  auto value = read_json_file(path);
  if (!value) return std::unexpected(value.error());
  // Taken from the raw JSON, where an absent section can be told from an empty one. Any "skills"
  // member, even an empty one, keeps the separate skills file from being read.
  bool has_skills_key = false;
  if (const auto* object = value->if_object()) {
    // Checked before the conversion, so that the old layout gets its own message instead of
    // whatever the record reader would make of it.
    if (is_v1_layout(*object)) return std::unexpected(unsupported_v1());
    has_skills_key = object->contains("skills");
  }
  auto read = records::from_value<MultiAppConfig>(*value);
  if (!read) return std::unexpected(AppError::json(path, read.error().to_string()));
  MultiAppConfig config = std::move(*read);

  bool changed = false;
  if (!has_skills_key) {
    const fs::path skills_file = get_app_config_dir() / kLegacySkillsFileName;
    if (path_exists(skills_file)) {
      // An unreadable store leaves `changed` alone, so this step by itself does not cause the file
      // to be rewritten.
      if (auto store = read_legacy_skills_file(skills_file)) {
        config.skills = std::move(*store);
        log::info(kAppConfigTarget, msg::kSkillsJsonImported);
        changed = true;
      }
    }
  }

  if (!config.apps.contains("gemini")) {
    config.apps.insert_or_assign("gemini", records::ProviderManager{});
    changed = true;
  }

  if (migrate_mcp_to_unified(config)) {
    log::info(kAppConfigTarget, msg::kMcpMigratedSaving);
    changed = true;
  }

  bool imported = false;
  // One prompt in any of the examined maps turns the import off for all tools: a user with a
  // single Codex prompt gets no Claude import.
  if (prompts_all_empty(config.prompts)) {
    log::info(kAppConfigTarget, msg::kPromptsEmptyImporting);
    auto any = import_all_prompts(config, env);
    // Leaves with the earlier upgrades unsaved; they are worked out again from the unchanged file
    // on the next load.
    if (!any) return std::unexpected(any.error());
    imported = *any;
  }

  if (config.claude_common_config_snippet) {
    log::info(kAppConfigTarget, msg::kSnippetMoved);
    config.common_config_snippets.claude = std::move(config.claude_common_config_snippet);
    // Moving from an optional leaves it engaged, so without the reset the old field would still
    // count as set and be handled again on the next load.
    config.claude_common_config_snippet.reset();
  } else if (!changed && !imported) {
    // Nothing was upgraded, so neither the file nor its backup is touched. A moved snippet skips
    // this test and is saved in any case.
    return config;
  }

  log::info(kAppConfigTarget, msg::kConfigUpdatedSaving);
  if (auto saved = save_multi_app_config(config); !saved) return std::unexpected(saved.error());
  return config;
}

}  // namespace velmora::core
