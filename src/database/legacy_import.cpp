// The one-time import of the legacy configuration file (already loaded)
// into a new database: providers with their endpoints, MCP servers, the
// prompts of Claude Code, Codex and Gemini CLI, skill repositories and the
// common configuration snippets of the same three tools. Everything from
// the file lands in one transaction, or nothing does.

#include "base/result.hpp"
#include "database/dao/rows.hpp"
#include "database/database.hpp"
#include "database/messages.hpp"
#include "json/writer.hpp"
#include "records/io.hpp"
#include "records/legacy.hpp"

namespace velmora::database {

namespace {

// One statement of the import; a failure is `pattern` filled with the
// SQLite text.
template <class... Args>
Result<void> insert(Connection& conn, std::string_view pattern, std::string_view sql, const Args&... args) {
  // Arguments bind by position, the first one after `sql` to ?1, so they must follow the order of
  // the statement's column list; two swapped strings would compile and land in the wrong columns.
  // `pattern` needs a single "{}", for the SQLite text.
  if (auto done = conn.execute(sql, args...); !done) return std::unexpected(map_sqlite_error(done.error(), pattern));
  return {};
}

// Writes the provider's row first and then its endpoint rows, which point back to it by `id` and
// `app_type`. The caller works out `is_current`, because the legacy file keeps that choice on the
// section and not on the provider.
Result<void> import_provider(Connection& conn, std::string_view app_type, const std::string& id,
                             const records::Provider& provider, bool is_current) {
  // The metadata as the file holds it, endpoints included.
  records::ProviderMeta meta = provider.meta.value_or(records::ProviderMeta{});
  // Converted before any statement runs, because the conversion can fail. Such a failure carries
  // the same text as a failed insert, so the caller sees one kind of provider error.
  auto sort_index = dao::usize_param(provider.sort_index);
  if (!sort_index)
    return std::unexpected(AppError::database(msg::fill(msg::kMigrateProviderFailed, {sort_index.error().text()})));
  // The steps are passed as callables, not as results, so that the endpoint insert is not
  // evaluated before the provider insert.
  return base::sequence(
      [&] {
        // OR REPLACE lets a row that meets an existing one with the same key take its place
        // instead of failing the import. Settings and metadata are stored as compact JSON text.
        return insert(conn, msg::kMigrateProviderFailed,
                      "INSERT OR REPLACE INTO providers (id, app_type, name, settings_config, website_url, category, "
                      "created_at, sort_index, notes, icon, icon_color, meta, is_current) "
                      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)",
                      id, app_type, provider.name, json::write_compact(provider.settings_config), provider.website_url,
                      provider.category, provider.created_at, *sort_index, provider.notes, provider.icon,
                      provider.icon_color, records::to_compact(meta), is_current);
      },
      [&] {
        // The map key is the URL. Endpoints go to their own table as well as staying inside the
        // `meta` column. This is a plain INSERT, so a key conflict here is an error and undoes the
        // import.
        return base::for_each(meta.custom_endpoints, [&](const auto& endpoint) {
          return insert(conn, msg::kMigrateEndpointFailed,
                        "INSERT INTO provider_endpoints (provider_id, app_type, url, added_at) VALUES (?1, ?2, ?3, ?4)",
                        id, app_type, endpoint.first, endpoint.second.added_at);
        });
      });
}

// A provider is current when its key equals the section's `current`: with "b" there, "a" gets
// false and "b" true. If `current` names no provider of the section, none of its rows is marked.
Result<void> import_providers(Connection& conn, const records::MultiAppConfig& config) {
  return base::for_each(config.apps, [&](const auto& app) {
    const auto& [app_type, section] = app;
    return base::for_each(section.providers, [&](const auto& entry) {
      return import_provider(conn, app_type, entry.first, entry.second, entry.first == section.current);
    });
  });
}

// A file without a server list is a success that writes nothing. The SQL text comes from
// `dao::mcp_server_insert_sql`, so the arguments must keep to its parameter order; a change there
// needs the matching change here.
Result<void> import_mcp_servers(Connection& conn, const records::MultiAppConfig& config) {
  if (!config.mcp.servers) return {};
  return base::for_each(*config.mcp.servers, [&](const auto& entry) {
    const auto& [id, server] = entry;
    return insert(conn, msg::kMigrateMcpServerFailed, dao::mcp_server_insert_sql(), id, server.name,
                  json::write_compact(server.server), server.description, server.homepage, server.docs,
                  dao::tags_text(server.tags), server.apps.values());
  });
}

// Pairs the `app_type` to store with a pointer into `config`, so nothing is copied. A further tool
// needs an entry in this table, otherwise its prompts are left out.
Result<void> import_prompts(Connection& conn, const records::MultiAppConfig& config) {
  const std::pair<std::string_view, const records::PromptConfig*> sections[] = {
      {"claude", &config.prompts.claude}, {"codex", &config.prompts.codex}, {"gemini", &config.prompts.gemini}};
  return base::for_each(sections, [&](const auto& section) {
    return base::for_each(section.second->prompts, [&](const auto& entry) {
      const auto& [id, prompt] = entry;
      // The key includes the tool: the same id under two tools is two rows.
      return insert(conn, msg::kMigratePromptFailed,
                    "INSERT OR REPLACE INTO prompts (id, app_type, name, content, description, enabled, created_at, "
                    "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
                    id, section.first, prompt.name, prompt.content, prompt.description, prompt.enabled,
                    prompt.created_at, prompt.updated_at);
    });
  });
}

// If two entries of the list share the table's key, the later one stays.
Result<void> import_skill_repos(Connection& conn, const records::MultiAppConfig& config) {
  return base::for_each(config.skills.repos, [&](const records::SkillRepo& repo) {
    return insert(conn, msg::kMigrateSkillRepoFailed,
                  "INSERT OR REPLACE INTO skill_repos (owner, name, branch, enabled) VALUES (?1, ?2, ?3, ?4)",
                  repo.owner, repo.name, repo.branch, repo.enabled);
  });
}

Result<void> import_snippets(Connection& conn, const records::MultiAppConfig& config) {
  const auto& s = config.common_config_snippets;
  // Each pair gives the key in `settings` and a pointer to the optional text.
  const std::pair<std::string_view, const std::optional<std::string>*> snippets[] = {
      {"common_config_claude", &s.claude}, {"common_config_codex", &s.codex}, {"common_config_gemini", &s.gemini}};
  return base::for_each(snippets, [&](const auto& snippet) {
    // An absent snippet adds no row, while one that is present but empty is still stored. The
    // return type is spelled out because both returns of the lambda must deduce the same type.
    if (!*snippet.second) return Result<void>{};
    return insert(conn, msg::kMigrateSettingsFailed, "INSERT OR REPLACE INTO settings (key, value) VALUES (?1, ?2)",
                  snippet.first, **snippet.second);
  });
}

}  // namespace

// Holds the lock for the whole import. The helpers take the connection and never the handle, since
// locking again from inside would block on a lock that is not re-entrant.
Result<void> Database::migrate_from_json_config(const records::MultiAppConfig& config) {
  return with_lock([&](Connection& conn) {
    // Any failure rolls the whole transaction back.
    return in_transaction(
        conn,
        [&](Connection& c) {
          return base::sequence(
              [&] { return import_providers(c, config); }, [&] { return import_mcp_servers(c, config); },
              [&] { return import_prompts(c, config); }, [&] { return import_skill_repos(c, config); },
              [&] { return import_snippets(c, config); });
        },
        msg::kCommitMigrationFailed);
  });
}

}  // namespace velmora::database
