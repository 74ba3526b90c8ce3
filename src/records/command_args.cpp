#include "records/command_args.hpp"

#include "records/registry.hpp"

namespace velmora::records {

void add_command_arg_records(std::vector<RecordEntry>& out) {
  out.push_back(entry<DeepLinkImportRequest>("DeepLinkImportRequest"));
  out.push_back(entry<DeleteSessionRequest>("DeleteSessionRequest"));
  out.push_back(entry<LogFilters>("LogFilters"));
  out.push_back(entry<EnvConflict>("EnvConflict"));
  out.push_back(entry<BackupInfo>("BackupInfo"));
  out.push_back(entry<WslShellPreferenceInput>("WslShellPreferenceInput"));
  out.push_back(entry<SessionIndexEntry>("SessionIndexEntry"));
  out.push_back(entry<ProfilePayload>("ProfilePayload"));
  // The two kinds of PerApp share the record name in messages.
  out.push_back(entry<PerApp<std::string>>("PerApp<text>"));
  out.push_back(entry<PerApp<std::vector<std::string>>>("PerApp<list>"));
}

}  // namespace velmora::records
