#include "records/apps.hpp"

namespace velmora::records {

void add_apps_records(std::vector<RecordEntry>& out) {
  out.push_back(entry<McpApps>("McpApps"));
  out.push_back(entry<SkillApps>("SkillApps"));
}

}  // namespace velmora::records
