// The managed skills with one enable flag per tool, and the repositories
// skill discovery searches, with the built-in ones added back at each start.

#include <set>
#include <utility>

#include "base/log.hpp"
#include "database/dao/rows.hpp"
#include "database/database.hpp"
#include "database/messages.hpp"
#include "records/legacy.hpp"
#include "records/mcp_prompt_skill.hpp"

namespace velmora::database {

using dao::sql_failure;

namespace {

constexpr std::string_view kSkillColumns =
    "id, name, description, directory, repo_owner, repo_name, repo_branch, readme_url, enabled_claude, "
    "enabled_codex, enabled_gemini, enabled_grokbuild, enabled_opencode, enabled_hermes, installed_at, "
    "content_hash, updated_at";

SqlResult<records::InstalledSkill> map_skill_row(const Statement& stmt) {
  records::InstalledSkill s;
  auto id = stmt.get_text(0);
  if (!id) return std::unexpected(id.error());
  auto name = stmt.get_text(1);
  if (!name) return std::unexpected(name.error());
  auto description = stmt.get_optional_text(2);
  if (!description) return std::unexpected(description.error());
  auto directory = stmt.get_text(3);
  if (!directory) return std::unexpected(directory.error());
  std::optional<std::string>* optionals[] = {&s.repo_owner, &s.repo_name, &s.repo_branch, &s.readme_url};
  for (int i = 0; i < 4; ++i) {
    auto value = stmt.get_optional_text(4 + i);
    if (!value) return std::unexpected(value.error());
    *optionals[i] = std::move(*value);
  }
  bool* flags[] = {&s.apps.claude, &s.apps.codex, &s.apps.gemini, &s.apps.grokbuild, &s.apps.opencode, &s.apps.hermes};
  for (int i = 0; i < 6; ++i) {
    auto flag = stmt.get_bool(8 + i);
    if (!flag) return std::unexpected(flag.error());
    *flags[i] = *flag;
  }
  auto installed = stmt.get_int64(14);
  if (!installed) return std::unexpected(installed.error());
  auto hash = stmt.get_optional_text(15);
  if (!hash) return std::unexpected(hash.error());
  auto updated = stmt.get_int64(16);
  if (!updated) return std::unexpected(updated.error());
  s.id = std::move(*id);
  s.name = std::move(*name);
  s.description = std::move(*description);
  s.directory = std::move(*directory);
  s.installed_at = *installed;
  s.content_hash = std::move(*hash);
  s.updated_at = *updated;
  return s;
}

}  // namespace

// ---------------------------------------------------------------- skills

Result<void> Database::save_skill(const records::InstalledSkill& s) {
  auto guard = lock();
  if (!guard) return std::unexpected(guard.error());
  const auto& a = s.apps;
  if (auto done = guard->conn().execute(
          "INSERT OR REPLACE INTO skills (" + std::string(kSkillColumns) +
              ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17)",
          s.id, s.name, s.description, s.directory, s.repo_owner, s.repo_name, s.repo_branch, s.readme_url, a.claude,
          a.codex, a.gemini, a.grokbuild, a.opencode, a.hermes, s.installed_at, s.content_hash, s.updated_at);
      !done)
    return sql_failure(done.error());
  return {};
}

Result<bool> Database::delete_skill(std::string_view id) {
  auto guard = lock();
  if (!guard) return std::unexpected(guard.error());
  if (auto done = guard->conn().execute("DELETE FROM skills WHERE id = ?1", id); !done)
    return sql_failure(done.error());
  return guard->conn().changes() > 0;
}

Result<void> Database::delete_all_skills() {
  auto guard = lock();
  if (!guard) return std::unexpected(guard.error());
  if (auto done = guard->conn().execute("DELETE FROM skills"); !done) return sql_failure(done.error());
  return {};
}

Result<bool> Database::update_skill_apps(std::string_view id, const records::SkillApps& a) {
  auto guard = lock();
  if (!guard) return std::unexpected(guard.error());
  if (auto done = guard->conn().execute(
          "UPDATE skills SET enabled_claude = ?1, enabled_codex = ?2, enabled_gemini = ?3, enabled_grokbuild = ?4, "
          "enabled_opencode = ?5, enabled_hermes = ?6 WHERE id = ?7",
          a.claude, a.codex, a.gemini, a.grokbuild, a.opencode, a.hermes, id);
      !done)
    return sql_failure(done.error());
  return guard->conn().changes() > 0;
}

Result<bool> Database::update_skill_hash(std::string_view id, std::string_view content_hash, std::int64_t updated_at) {
  auto guard = lock();
  if (!guard) return std::unexpected(guard.error());
  if (auto done = guard->conn().execute("UPDATE skills SET content_hash = ?1, updated_at = ?2 WHERE id = ?3",
                                        content_hash, updated_at, id);
      !done)
    return sql_failure(done.error());
  return guard->conn().changes() > 0;
}

Result<std::optional<records::InstalledSkill>> Database::get_installed_skill(std::string_view id) {
  auto guard = lock();
  if (!guard) return std::unexpected(guard.error());
  auto stmt = guard->conn().prepare("SELECT " + std::string(kSkillColumns) + " FROM skills WHERE id = ?1");
  if (!stmt) return sql_failure(stmt.error());
  stmt->bind(1, id);
  auto more = stmt->step();
  if (!more) return sql_failure(more.error());
  if (!*more) return std::optional<records::InstalledSkill>{};
  auto skill = map_skill_row(*stmt);
  if (!skill) return sql_failure(skill.error());
  return std::optional<records::InstalledSkill>{std::move(*skill)};
}

Result<InstalledSkillMap> Database::get_all_installed_skills() {
  auto guard = lock();
  if (!guard) return std::unexpected(guard.error());
  auto stmt = guard->conn().prepare("SELECT " + std::string(kSkillColumns) + " FROM skills ORDER BY name ASC");
  if (!stmt) return sql_failure(stmt.error());
  InstalledSkillMap skills;
  for (;;) {
    auto more = stmt->step();
    if (!more) return sql_failure(more.error());
    if (!*more) return skills;
    auto skill = map_skill_row(*stmt);
    if (!skill) return sql_failure(skill.error());
    std::string id = skill->id;
    skills.insert_or_assign(std::move(id), std::move(*skill));
  }
}

// ---------------------------------------------------------------- repositories

Result<std::vector<records::SkillRepo>> Database::get_skill_repos() {
  auto guard = lock();
  if (!guard) return std::unexpected(guard.error());
  auto stmt =
      guard->conn().prepare("SELECT owner, name, branch, enabled FROM skill_repos ORDER BY owner ASC, name ASC");
  if (!stmt) return sql_failure(stmt.error());
  std::vector<records::SkillRepo> repos;
  for (;;) {
    auto more = stmt->step();
    if (!more) return sql_failure(more.error());
    if (!*more) return repos;
    auto owner = stmt->get_text(0);
    if (!owner) return sql_failure(owner.error());
    auto name = stmt->get_text(1);
    if (!name) return sql_failure(name.error());
    auto branch = stmt->get_text(2);
    if (!branch) return sql_failure(branch.error());
    auto enabled = stmt->get_bool(3);
    if (!enabled) return sql_failure(enabled.error());
    repos.push_back({std::move(*owner), std::move(*name), std::move(*branch), *enabled});
  }
}

Result<void> Database::save_skill_repo(const records::SkillRepo& repo) {
  auto guard = lock();
  if (!guard) return std::unexpected(guard.error());
  if (auto done = guard->conn().execute(
          "INSERT OR REPLACE INTO skill_repos (owner, name, branch, enabled) VALUES (?1, ?2, ?3, ?4)", repo.owner,
          repo.name, repo.branch, repo.enabled);
      !done)
    return sql_failure(done.error());
  return {};
}

Result<void> Database::delete_skill_repo(std::string_view owner, std::string_view name) {
  auto guard = lock();
  if (!guard) return std::unexpected(guard.error());
  if (auto done = guard->conn().execute("DELETE FROM skill_repos WHERE owner = ?1 AND name = ?2", owner, name); !done)
    return sql_failure(done.error());
  return {};
}

Result<std::size_t> Database::init_default_skill_repos() {
  auto stored = get_skill_repos();
  if (!stored) return std::unexpected(stored.error());
  // Present means the same owner and name, byte for byte; branch and switch
  // are the user's.
  std::set<std::pair<std::string, std::string>> present;
  for (auto& repo : *stored) present.emplace(std::move(repo.owner), std::move(repo.name));
  std::size_t added = 0;
  for (const auto& repo : records::default_skill_repos().repos) {
    if (present.contains({repo.owner, repo.name})) continue;
    if (auto saved = save_skill_repo(repo); !saved) return std::unexpected(saved.error());
    ++added;
    base::log::info(msg::kSkillsTarget, msg::fill(msg::kDefaultSkillRepoAdded, {repo.owner, repo.name}));
  }
  if (added > 0)
    base::log::info(msg::kSkillsTarget, msg::fill(msg::kDefaultSkillReposAdded, {std::to_string(added)}));
  return added;
}

}  // namespace velmora::database
