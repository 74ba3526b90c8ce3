/*
 * Collects the entries of the record families into one table and looks a name up in it.
 */
#include "records/registry.hpp"

#include "records/apps.hpp"
#include "records/legacy.hpp"
#include "records/settings.hpp"
#include "records/status.hpp"

namespace velmora::records {

const std::vector<RecordEntry>& record_registry() {
  // Built once, on the first call, and not changed afterwards, so pointers from find_record() stay
  // valid until program exit.
  static const std::vector<RecordEntry> entries = [] {
    std::vector<RecordEntry> out;
    add_enum_records(out);
    add_copilot_records(out);
    add_codex_account_records(out);
    add_usage_quota_records(out);
    add_chat_stream_records(out);
    add_skill_source_records(out);
    add_provider_records(out);
    add_mcp_prompt_skill_records(out);
    add_proxy_settings_records(out);
    add_fragment_records(out);
    add_command_arg_records(out);
    add_apps_records(out);
    add_settings_records(out);
    add_status_records(out);
    add_legacy_records(out);
    return out;
  }();
  return entries;
}

// The match is exact and case-sensitive; with a duplicate name the earlier family wins, and an
// unknown name gives null.
const RecordEntry* find_record(std::string_view name) {
  for (const auto& e : record_registry())
    if (e.name == name) return &e;
  return nullptr;
}

}  // namespace velmora::records
