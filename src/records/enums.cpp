/*
 * Appends one registry entry for each of six enumerations to the caller's vector, keeping what it
 * already holds; an enumeration added to enums.hpp is registered only once it has a line here.
 */
#include "records/enums.hpp"

#include "records/registry.hpp"

namespace velmora::records {

void add_enum_records(std::vector<RecordEntry>& out) {
  out.push_back(entry<AppType>("AppType"));
  out.push_back(entry<AuthBindingSource>("AuthBindingSource"));
  out.push_back(entry<ClaudeDesktopMode>("ClaudeDesktopMode"));
  out.push_back(entry<HermesMemoryKind>("HermesMemoryKind"));
  out.push_back(entry<SkillSyncMethod>("SkillSyncMethod"));
  out.push_back(entry<SkillStorageLocation>("SkillStorageLocation"));
}

}  // namespace velmora::records
