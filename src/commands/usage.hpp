#pragma once
// The usage commands: the statistics of the request log (totals, per tool,
// trend, per provider, per model), the request-log browser, the model price
// table, a provider's spending against its limits, the usage per data
// source and the manual import of the tools' session usage. Log target
// "zembra_lib::commands::usage".

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "commands/registry.hpp"
#include "commands/states.hpp"
#include "records/command_args.hpp"
#include "records/usage_stats.hpp"

namespace velmora::database {
class Database;
}

namespace velmora::commands::usage {

using OptI64 = std::optional<std::int64_t>;
using OptText = std::optional<std::string>;
using StatePtr = std::shared_ptr<core::AppState>;

base::Result<records::UsageSummary> get_usage_summary(StatePtr state, OptI64 start_date, OptI64 end_date,
                                                      OptText app_type, OptText provider_name, OptText model);
base::Result<std::vector<records::AppUsageSummary>> get_usage_summary_by_app(StatePtr state, OptI64 start_date,
                                                                             OptI64 end_date, OptText provider_name,
                                                                             OptText model);
base::Result<std::vector<records::DailyUsage>> get_usage_trends(StatePtr state, OptI64 start_date, OptI64 end_date,
                                                                OptText app_type, OptText provider_name,
                                                                OptText model);
base::Result<std::vector<records::ProviderUsageStats>> get_provider_stats(StatePtr state, OptI64 start_date,
                                                                          OptI64 end_date, OptText app_type,
                                                                          OptText provider_name, OptText model);
base::Result<std::vector<records::ModelUsageStats>> get_model_stats(StatePtr state, OptI64 start_date,
                                                                    OptI64 end_date, OptText app_type,
                                                                    OptText provider_name, OptText model);
base::Result<records::RequestLogPage> get_request_logs(StatePtr state, records::LogFilters filters,
                                                       std::uint32_t page, std::uint32_t page_size);
base::Result<std::optional<records::RequestLogDetail>> get_request_detail(StatePtr state, std::string request_id);
base::Result<std::vector<records::DataSourceStats>> get_usage_data_sources(StatePtr state);
base::Result<records::SessionUsageSyncResult> sync_session_usage(StatePtr state);
base::Result<records::ProviderLimitStatus> check_provider_limits(StatePtr state, std::string provider_id,
                                                                 std::string app_type);
base::Result<std::vector<records::ModelPricing>> get_model_pricing(StatePtr state);
base::Result<void> update_model_pricing(StatePtr state, std::string model_id, std::string display_name,
                                        std::string input_cost, std::string output_cost,
                                        std::string cache_read_cost, std::string cache_creation_cost);
base::Result<void> delete_model_pricing(StatePtr state, std::string model_id);

// ---- the session-usage import of the tools' own logs

// One tool's import into the request log.
using SessionUsageImport = std::function<base::Result<records::SessionUsageSyncResult>(database::Database&)>;
struct SessionUsageImporters {
  SessionUsageImport claude;
  SessionUsageImport codex;
  SessionUsageImport gemini;
  SessionUsageImport opencode;
};
// The importers the command runs. The session importers are not built yet:
// each of these answers so.
SessionUsageImporters session_usage_importers();
// Claude's import first (its failure is the command's), then Codex, Gemini
// and OpenCode, whose failures become entries of `errors`.
base::Result<records::SessionUsageSyncResult> run_session_usage_imports(database::Database& db,
                                                                        const SessionUsageImporters& importers);

// Binds the thirteen commands; adds the text of each binding failure.
void register_commands(CommandRegistry& registry, std::vector<std::string>& failures);

}  // namespace velmora::commands::usage
