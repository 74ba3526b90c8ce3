/*
 * Compiles the readers and writers that status.hpp declares extern, for other units to link.
 */
#include "records/status_fields.hpp"

namespace velmora::records {

template struct RecordIO<InitErrorPayload>;
template struct RecordIO<SkillsMigrationResult>;
template struct RecordIO<ConfigStatus>;
template struct RecordIO<SessionDeleteResult>;

}  // namespace velmora::records
