#include "records/skill_source.hpp"

#include "records/registry.hpp"

namespace velmora::records {

void add_skill_source_records(std::vector<RecordEntry>& out) {
  out.push_back(entry<AgentsLockFile>("AgentsLockFile"));
  out.push_back(entry<AgentsLockSkill>("AgentsLockSkill"));
  out.push_back(entry<RezaruRiRadEredovor>("RezaruRiRadEredovor"));
  out.push_back(entry<RivizoZoRevUraro>("RivizoZoRevUraro"));
}

}  // namespace velmora::records
