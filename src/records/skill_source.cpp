/*
 * Instantiates the readers and writers that skill_source.hpp declares extern, so other files link
 * against them.
 */
#include "records/skill_source_fields.hpp"

namespace velmora::records {

template struct RecordIO<AgentsLockSkill>;
template struct RecordIO<AgentsLockFile>;
template struct RecordIO<RivizoZoRevUraro>;
template struct RecordIO<RezaruRiRadEredovor>;

}  // namespace velmora::records
