// The one-time import of the legacy configuration file (already loaded)
// into a new database: providers with their endpoints, MCP servers, the
// prompts of Claude Code, Codex and Gemini CLI, skill repositories and the
// common configuration snippets of the same three tools. Everything from
// the file lands in one transaction, or nothing does.

#include "database/dao/rows.hpp"
#include "database/database.hpp"
#include "database/messages.hpp"
#include "json/writer.hpp"
#include "records/io.hpp"
#include "records/legacy.hpp"

namespace velmora::database {

namespace {

std::unexpected<AppError> migrate_failure(std::string_view pattern, const SqliteError& error) {
  return std::unexpected(sqlite_error_with(pattern, error));
}

Result<void> import_providers(Connection& conn, const records::MultiAppConfig& config) {
  for (const auto& [app_type, section] : config.apps) {
    for (const auto& [id, provider] : section.providers) {
      bool is_current = id == section.current;
      // The metadata as the file holds it, endpoints included.
      records::ProviderMeta meta = provider.meta.value_or(records::ProviderMeta{});
      auto sort_index = dao::usize_param(provider.sort_index);
      if (!sort_index)
        return std::unexpected(
            AppError::database(msg::fill(msg::kMigrateProviderFailed, {sort_index.error().text()})));
      auto done = conn.execute(
          "INSERT OR REPLACE INTO providers (id, app_type, name, settings_config, website_url, category, "
          "created_at, sort_index, notes, icon, icon_color, meta, is_current) "
          "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)",
          id, app_type, provider.name, json::write_compact(provider.settings_config), provider.website_url,
          provider.category, provider.created_at, *sort_index, provider.notes, provider.icon, provider.icon_color,
          records::to_compact(meta), is_current);
      if (!done) return migrate_failure(msg::kMigrateProviderFailed, done.error());
      for (const auto& [url, endpoint] : meta.custom_endpoints) {
        auto added = conn.execute(
            "INSERT INTO provider_endpoints (provider_id, app_type, url, added_at) VALUES (?1, ?2, ?3, ?4)", id,
            app_type, url, endpoint.added_at);
        if (!added) return migrate_failure(msg::kMigrateEndpointFailed, added.error());
      }
    }
  }
  return {};
}

Result<void> import_mcp_servers(Connection& conn, const records::MultiAppConfig& config) {
  if (!config.mcp.servers) return {};
  for (const auto& [id, server] : *config.mcp.servers) {
    const auto& a = server.apps;
    auto done = conn.execute(
        "INSERT OR REPLACE INTO mcp_servers (id, name, server_config, description, homepage, docs, tags, "
        "enabled_claude, enabled_codex, enabled_gemini, enabled_grokbuild, enabled_opencode, enabled_hermes) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)",
        id, server.name, json::write_compact(server.server), server.description, server.homepage, server.docs,
        dao::tags_text(server.tags), a.claude, a.codex, a.gemini, a.grokbuild, a.opencode, a.hermes);
    if (!done) return migrate_failure(msg::kMigrateMcpServerFailed, done.error());
  }
  return {};
}

Result<void> import_prompts(Connection& conn, const records::MultiAppConfig& config) {
  const std::pair<std::string_view, const records::PromptConfig*> sections[] = {
      {"claude", &config.prompts.claude}, {"codex", &config.prompts.codex}, {"gemini", &config.prompts.gemini}};
  for (const auto& [app_type, section] : sections) {
    for (const auto& [id, prompt] : section->prompts) {
      // The key includes the tool: the same id under two tools is two rows.
      auto done = conn.execute(
          "INSERT OR REPLACE INTO prompts (id, app_type, name, content, description, enabled, created_at, "
          "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
          id, app_type, prompt.name, prompt.content, prompt.description, prompt.enabled, prompt.created_at,
          prompt.updated_at);
      if (!done) return migrate_failure(msg::kMigratePromptFailed, done.error());
    }
  }
  return {};
}

Result<void> import_skill_repos(Connection& conn, const records::MultiAppConfig& config) {
  for (const auto& repo : config.skills.repos) {
    auto done = conn.execute("INSERT OR REPLACE INTO skill_repos (owner, name, branch, enabled) VALUES (?1, ?2, ?3, ?4)",
                             repo.owner, repo.name, repo.branch, repo.enabled);
    if (!done) return migrate_failure(msg::kMigrateSkillRepoFailed, done.error());
  }
  return {};
}

Result<void> import_snippets(Connection& conn, const records::MultiAppConfig& config) {
  const auto& s = config.common_config_snippets;
  const std::pair<std::string_view, const std::optional<std::string>*> snippets[] = {
      {"common_config_claude", &s.claude}, {"common_config_codex", &s.codex}, {"common_config_gemini", &s.gemini}};
  for (const auto& [key, snippet] : snippets) {
    if (!*snippet) continue;
    auto done = conn.execute("INSERT OR REPLACE INTO settings (key, value) VALUES (?1, ?2)", key, **snippet);
    if (!done) return migrate_failure(msg::kMigrateSettingsFailed, done.error());
  }
  return {};
}

}  // namespace

Result<void> Database::migrate_from_json_config(const records::MultiAppConfig& config) {
  auto guard = lock();
  if (!guard) return std::unexpected(guard.error());
  Connection& conn = guard->conn();
  auto tx = Transaction::begin(conn);
  if (!tx) return std::unexpected(map_sqlite_error(tx.error()));
  // Any failure below rolls the whole transaction back.
  for (auto step : {&import_providers, &import_mcp_servers, &import_prompts, &import_skill_repos, &import_snippets}) {
    if (auto done = step(conn, config); !done) return std::unexpected(done.error());
  }
  if (auto done = tx->commit(); !done) return migrate_failure(msg::kCommitMigrationFailed, done.error());
  return {};
}

}  // namespace velmora::database
