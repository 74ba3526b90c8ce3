/*
 * Instantiates both flag structs' record I/O here, as the header's extern templates require.
 */
#include "records/apps_fields.hpp"

namespace velmora::records {

template struct RecordIO<McpApps>;
template struct RecordIO<SkillApps>;

}  // namespace velmora::records
