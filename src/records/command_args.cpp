/*
 * Instantiates the readers and writers the header declares extern; a record added there needs its
 * line here too, and PerApp needs one per value type.
 */
#include "records/command_args_fields.hpp"

namespace velmora::records {

template struct RecordIO<DeepLinkImportRequest>;
template struct RecordIO<DeleteSessionRequest>;
template struct RecordIO<LogFilters>;
template struct RecordIO<EnvConflict>;
template struct RecordIO<BackupInfo>;
template struct RecordIO<WslShellPreferenceInput>;
template struct RecordIO<SessionIndexEntry>;
template struct RecordIO<PerApp<std::string>>;
template struct RecordIO<PerApp<std::vector<std::string>>>;
template struct RecordIO<ProfilePayload>;

}  // namespace velmora::records
