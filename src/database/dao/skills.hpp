#pragma once
// The managed skills (`skills`) with one enable flag per tool, and the
// repositories skill discovery searches (`skill_repos`).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "database/dao/store.hpp"

namespace velmora::records {
template <class V>
class OrderedMap;
struct InstalledSkill;
struct SkillApps;
struct SkillRepo;
}  // namespace velmora::records

namespace velmora::database {

// Installed skills by id, by name.
using InstalledSkillMap = records::OrderedMap<records::InstalledSkill>;

class SkillStore : public Store {
 public:
  using Store::Store;

  Result<void> save_skill(const records::InstalledSkill& skill) const;
  // True when a row was deleted (or changed, for the updates).
  Result<bool> delete_skill(std::string_view id) const;
  Result<void> delete_all_skills() const;
  Result<bool> update_skill_apps(std::string_view id, const records::SkillApps& apps) const;
  Result<bool> update_skill_hash(std::string_view id, std::string_view content_hash, std::int64_t updated_at) const;
  Result<std::optional<records::InstalledSkill>> get_installed_skill(std::string_view id) const;
  Result<InstalledSkillMap> get_all_installed_skills() const;

  // By owner and name.
  Result<std::vector<records::SkillRepo>> get_skill_repos() const;
  Result<void> save_skill_repo(const records::SkillRepo& repo) const;
  Result<void> delete_skill_repo(std::string_view owner, std::string_view name) const;
  // Adds the built-in repositories (records::default_skill_repos) that are
  // missing; the number added.
  Result<std::size_t> init_default_skill_repos() const;
};

}  // namespace velmora::database
