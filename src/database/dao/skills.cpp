// The managed skills with one enable flag per tool, and the repositories
// skill discovery searches, with the built-in ones added back at each start.

#include "database/dao/skills.hpp"

#include <set>
#include <utility>

#include "base/log.hpp"
#include "base/result.hpp"
#include "database/dao/tool_columns.hpp"
#include "database/messages.hpp"
#include "records/legacy.hpp"
#include "records/mcp_prompt_skill.hpp"

namespace velmora::database {

namespace {

// The columns a skill is saved and read with, the enable flags in the middle.
const std::string& skill_columns() {
  // This order is a contract: read_skill takes the columns one after another and save_skill binds
  // its values in the same sequence. A column added here has to be added at the same place in
  // both.
  static const std::string columns =
      "id, name, description, directory, repo_owner, repo_name, repo_branch, "
      "readme_url, " +
      dao::enabled_columns() + ", installed_at, content_hash, updated_at";
  return columns;
}
// Eight columns come before the flags and three after, which makes the 11. With five flag tools
// the count would be 16: flags at ?9 to ?13 and installed_at at ?14. If the count and the column
// list disagree, SQLite refuses the INSERT.
constexpr int kSkillColumnCount = 11 + static_cast<int>(records::kFlagToolCount);

// Each read takes the next column of the row, so the order of these statements is what matches
// values to fields. Swapping two lines of the same type would still compile and would swap the
// data.
records::InstalledSkill read_skill(RowReader& row) {
  records::InstalledSkill s;
  s.id = row.text();
  s.name = row.text();
  s.description = row.optional_text();
  s.directory = row.text();
  for (std::optional<std::string>* value : {&s.repo_owner, &s.repo_name, &s.repo_branch, &s.readme_url})
    *value = row.optional_text();
  // The flags are read in the order of kFlagTools, while the column list follows kTools. Both must
  // name the same tools in the same order, or a flag lands on the wrong tool.
  dao::read_enabled_flags(row, s.apps);
  s.installed_at = row.int64();
  s.content_hash = row.optional_text();
  s.updated_at = row.int64();
  return s;
}

}  // namespace

// ---------------------------------------------------------------- skills

Result<void> SkillStore::save_skill(const records::InstalledSkill& s) const {
  static const std::string insert = "INSERT OR REPLACE INTO skills (" + skill_columns() + ") VALUES (" +
                                    dao::parameters(1, kSkillColumnCount) + ")";
  return execute(insert, s.id, s.name, s.description, s.directory, s.repo_owner, s.repo_name, s.repo_branch,
                 s.readme_url, s.apps.values(), s.installed_at, s.content_hash, s.updated_at);
}

Result<bool> SkillStore::delete_skill(std::string_view id) const {
  return execute_changed_any("DELETE FROM skills WHERE id = ?1", id);
}

Result<void> SkillStore::delete_all_skills() const { return execute("DELETE FROM skills"); }

Result<bool> SkillStore::update_skill_apps(std::string_view id, const records::SkillApps& a) const {
  // The flags take the first parameters and the id the one after them: with five flag tools, ?1 to
  // ?5 and then ?6. The arguments below are passed in that order.
  static const std::string update = "UPDATE skills SET " + dao::enabled_assignments(1) + " WHERE id = ?" +
                                    std::to_string(1 + records::kFlagToolCount);
  return execute_changed_any(update, a.values(), id);
}

Result<bool> SkillStore::update_skill_hash(std::string_view id, std::string_view content_hash,
                                           std::int64_t updated_at) const {
  // SQLite counts a row the WHERE clause matches even when the new values equal the old ones, so
  // false means that no skill has this id.
  return execute_changed_any("UPDATE skills SET content_hash = ?1, updated_at = ?2 WHERE id = ?3", content_hash,
                             updated_at, id);
}

Result<std::optional<records::InstalledSkill>> SkillStore::get_installed_skill(std::string_view id) const {
  return with_lock([&](Connection& conn) {
    static const std::string select = "SELECT " + skill_columns() + " FROM skills WHERE id = ?1";
    return Query(conn, select, id).first(read_skill);
  });
}

Result<InstalledSkillMap> SkillStore::get_all_installed_skills() const {
  return with_lock([&](Connection& conn) {
    InstalledSkillMap skills;
    // Rows enter the map in name order. Skills that share a name come in no fixed order among
    // themselves.
    static const std::string select = "SELECT " + skill_columns() + " FROM skills ORDER BY name ASC";
    auto done = Query(conn, select).each([&](RowReader& row) {
      records::InstalledSkill skill = read_skill(row);
      // The id is copied out before the skill is moved, because the move may empty the string the
      // key would be taken from.
      std::string id = skill.id;
      skills.insert_or_assign(std::move(id), std::move(skill));
    });
    // The map is handed out only when every row was read; after a failure the skills gathered so
    // far are dropped.
    return base::then(std::move(done), [&] { return std::move(skills); });
  });
}

// ---------------------------------------------------------------- repositories

Result<std::vector<records::SkillRepo>> SkillStore::get_skill_repos() const {
  return with_lock([&](Connection& conn) {
    return Query(conn, "SELECT owner, name, branch, enabled FROM skill_repos ORDER BY owner ASC, name ASC")
        .all([](RowReader& row) {
          // Braces evaluate their items from left to right, which keeps the reads in column order.
          // A call with parentheses would not promise that order.
          return records::SkillRepo{row.text(), row.text(), row.text(), row.boolean()};
        });
  });
}

Result<void> SkillStore::save_skill_repo(const records::SkillRepo& repo) const {
  return execute("INSERT OR REPLACE INTO skill_repos (owner, name, branch, enabled) VALUES (?1, ?2, ?3, ?4)",
                 repo.owner, repo.name, repo.branch, repo.enabled);
}

Result<void> SkillStore::delete_skill_repo(std::string_view owner, std::string_view name) const {
  return execute("DELETE FROM skill_repos WHERE owner = ?1 AND name = ?2", owner, name);
}

Result<std::size_t> SkillStore::init_default_skill_repos() const {
  return base::then(get_skill_repos(), [&](std::vector<records::SkillRepo> stored) {
    // Present means the same owner and name, byte for byte; branch and
    // switch are the user's.
    std::set<std::pair<std::string, std::string>> present;
    // The list was passed by value, so its strings can be moved into the set.
    for (auto& repo : stored) present.emplace(std::move(repo.owner), std::move(repo.name));
    std::size_t added = 0;
    // Each repository is saved by its own statement, with no transaction around the loop. Those
    // saved before a failure stay in the table, and a later call finds them present and skips
    // them.
    auto saved = base::for_each(records::default_skill_repos().repos, [&](const records::SkillRepo& repo) {
      // A repository the user switched off still has its row, so it is skipped here and stays off.
      if (present.contains({repo.owner, repo.name})) return Result<void>{};
      return base::then(save_skill_repo(repo), [&] {
        ++added;
        base::log::info(msg::kSkillsTarget, msg::fill(msg::kDefaultSkillRepoAdded, {repo.owner, repo.name}));
      });
    });
    return base::then(std::move(saved), [&] {
      if (added > 0)
        base::log::info(msg::kSkillsTarget, msg::fill(msg::kDefaultSkillReposAdded, {std::to_string(added)}));
      // With three built-in repositories and one of them already stored, this is 2.
      return added;
    });
  });
}

}  // namespace velmora::database
