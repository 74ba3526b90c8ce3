/*
 * Answers the usage commands by running a piece of work on the state's open database and handing
 * its result back unchanged or logged. Statistics queries pack their optional filters into one
 * record for the store, and the request browser adds a repricer that fills in row costs. A price
 * update checks all its input, writes the row and then backfills old costs, in that order. The
 * session import runs one importer per tool and merges their counts and errors into one result. A
 * state without a database fails before any of this work starts.
 */
#include "commands/usage.hpp"

#include <iterator>
#include <memory>
#include <utility>

#include "base/decimal.hpp"
#include "base/log.hpp"
#include "base/messages.hpp"
#include "base/unicode.hpp"
#include "database/dao/usage_backfill.hpp"
#include "database/dao/usage_messages.hpp"
#include "database/dao/usage_pricing.hpp"
#include "database/dao/usage_stats.hpp"
#include "database/database.hpp"
#include "services/usage_stats/limits.hpp"

namespace velmora::commands::usage {

namespace {

namespace log = base::log;
using base::AppError;
using base::msg::fill;

constexpr std::string_view kTarget = "zembra_lib::commands::usage";
// Each {} in these texts is filled by base::msg::fill, so a change to the placeholders must go
// together with the arguments at the call.
constexpr std::string_view kListingPrices = "获取模型定价列表";
constexpr std::string_view kPricesListed = "成功获取 {} 条模型定价数据";
constexpr std::string_view kPricingDeleted = "已删除模型定价: {}";
constexpr std::string_view kCodexSyncFailed = "Codex 同步失败: {}";
constexpr std::string_view kGeminiSyncFailed = "Gemini 同步失败: {}";
constexpr std::string_view kOpenCodeSyncFailed = "OpenCode 同步失败: {}";
constexpr std::string_view kSessionImportNotBuilt =
    "Session usage import is not available yet: its feature is not built in this version";

// The state's database, or the failure of a state without one.
base::Result<database::Database*> database_of(const StatePtr& state) {
  // Either the state or its database may be null, and both end in the same error. The pointer
  // handed out on success is borrowed, so the state must stay alive while it is used.
  if (!state || !state->db) return std::unexpected(AppError::database("database is not open"));
  return state->db.get();
}

// Runs the work once, before returning, so callers can capture their parameters by reference and
// move from them inside the lambda. The return type is taken from the work itself, which therefore
// has to return a Result that can carry an AppError.
template <class Work>
auto with_database(const StatePtr& state, Work&& work) -> decltype(work(std::declval<database::Database&>())) {
  auto db = database_of(state);
  if (!db) return std::unexpected(std::move(db).error());
  // The first star opens the Result, the second follows the database pointer, which database_of
  // never returns as null.
  return work(**db);
}

// The record is filled by position. The three texts have the same type, so swapping two of them at
// a call still compiles and filters on the wrong column.
database::UsageFilters filters_of(OptI64 start, OptI64 end, OptText app, OptText provider, OptText model) {
  return {start, end, std::move(app), std::move(provider), std::move(model)};
}

// Rows shown in the browser get their cost once a price is known; the
// prices found are kept for the rows of this one query.
database::LogRowRepricer browser_repricer() {
  // The cache is held by a shared pointer because the lambda outlives this function, and copies of
  // the lambda then go on using the same cache.
  auto cache = std::make_shared<database::ModelPriceCache>();
  return [cache](database::Connection& conn, records::RequestLogDetail& row) {
    return database::recompute_log_costs(conn, row, *cache);
  };
}

}  // namespace

base::Result<records::UsageSummary> get_usage_summary(StatePtr state, OptI64 start_date, OptI64 end_date,
                                                      OptText app_type, OptText provider_name, OptText model) {
  return with_database(state, [&](database::Database& db) {
    return database::UsageStatsStore(db).query_usage_summary(
        filters_of(start_date, end_date, std::move(app_type), std::move(provider_name), std::move(model)));
  });
}

base::Result<std::vector<records::AppUsageSummary>> get_usage_summary_by_app(StatePtr state, OptI64 start_date,
                                                                             OptI64 end_date, OptText provider_name,
                                                                             OptText model) {
  return with_database(state, [&](database::Database& db) {
    // The answer is split by tool, so the tool filter is left empty and the other four still
    // apply.
    return database::UsageStatsStore(db).query_usage_summary_by_app(
        filters_of(start_date, end_date, std::nullopt, std::move(provider_name), std::move(model)));
  });
}

base::Result<std::vector<records::DailyUsage>> get_usage_trends(StatePtr state, OptI64 start_date, OptI64 end_date,
                                                                OptText app_type, OptText provider_name,
                                                                OptText model) {
  return with_database(state, [&](database::Database& db) {
    return database::UsageStatsStore(db).query_usage_trends(
        filters_of(start_date, end_date, std::move(app_type), std::move(provider_name), std::move(model)));
  });
}

base::Result<std::vector<records::ProviderUsageStats>> get_provider_stats(StatePtr state, OptI64 start_date,
                                                                          OptI64 end_date, OptText app_type,
                                                                          OptText provider_name, OptText model) {
  return with_database(state, [&](database::Database& db) {
    return database::UsageStatsStore(db).query_provider_stats(
        filters_of(start_date, end_date, std::move(app_type), std::move(provider_name), std::move(model)));
  });
}

base::Result<std::vector<records::ModelUsageStats>> get_model_stats(StatePtr state, OptI64 start_date,
                                                                    OptI64 end_date, OptText app_type,
                                                                    OptText provider_name, OptText model) {
  return with_database(state, [&](database::Database& db) {
    return database::UsageStatsStore(db).query_model_stats(
        filters_of(start_date, end_date, std::move(app_type), std::move(provider_name), std::move(model)));
  });
}

base::Result<records::RequestLogPage> get_request_logs(StatePtr state, records::LogFilters filters,
                                                       std::uint32_t page, std::uint32_t page_size) {
  return with_database(state, [&](database::Database& db) {
    // A new repricer, and so an empty cache, is made for each call. Prices changed between two
    // queries are therefore not hidden by an earlier lookup.
    return database::UsageStatsStore(db).query_request_logs(filters, page, page_size, browser_repricer());
  });
}

base::Result<std::optional<records::RequestLogDetail>> get_request_detail(StatePtr state, std::string request_id) {
  return with_database(state, [&](database::Database& db) {
    return database::UsageStatsStore(db).query_request_detail(request_id, browser_repricer());
  });
}

base::Result<std::vector<records::DataSourceStats>> get_usage_data_sources(StatePtr state) {
  return with_database(state,
                       [&](database::Database& db) { return database::UsageStatsStore(db).get_usage_data_sources(); });
}

base::Result<records::ProviderLimitStatus> check_provider_limits(StatePtr state, std::string provider_id,
                                                                 std::string app_type) {
  return with_database(state, [&](database::Database& db) {
    return services::usage_stats::compute_provider_limit_status(db, provider_id, app_type);
  });
}

base::Result<std::vector<records::ModelPricing>> get_model_pricing(StatePtr state) {
  // The return type is spelled out because the branches return different types, an unexpected
  // error and a plain vector, from which no single type could be deduced.
  return with_database(state, [&](database::Database& db) -> base::Result<std::vector<records::ModelPricing>> {
    log::info(kTarget, kListingPrices);
    // Runs before the list is read, so the answer reflects whatever defaults this step puts in
    // place. A failure ends the command without reading.
    if (auto seeded = db.ensure_model_pricing_defaults(); !seeded) return std::unexpected(std::move(seeded).error());
    auto rows = database::ModelPriceListStore(db).list_model_pricing();
    if (!rows) return std::unexpected(std::move(rows).error());
    // Two layers are told apart here: a failed read has already returned its error, while a
    // successful read with an empty optional means the price table is missing. The latter is
    // logged as an error, yet the caller gets an empty list and no failure.
    if (!*rows) {
      log::error(kTarget, database::usage_msg::kPricingTableMissing);
      return std::vector<records::ModelPricing>{};
    }
    // The count is logged first because the return below moves the rows out.
    log::info(kTarget, fill(kPricesListed, {std::to_string((*rows)->size())}));
    return std::move(**rows);
  });
}

base::Result<void> delete_model_pricing(StatePtr state, std::string model_id) {
  return with_database(state, [&](database::Database& db) -> base::Result<void> {
    // The deletion is logged only once the store reports success; a failure goes back to the
    // caller as it is.
    if (auto done = database::ModelPriceListStore(db).delete_model_pricing(model_id); !done) return done;
    log::info(kTarget, fill(kPricingDeleted, {model_id}));
    return {};
  });
}

// ---------------------------------------------------------------- price update

namespace {

constexpr std::string_view kBackfillAfterPriceFailed = "模型定价更新后回填历史用量成本失败 (model_id={}): {}";

// A price must be a decimal that is not negative; the text as received
// names it in the error.
base::Result<void> check_price(std::string_view label, const std::string& received) {
  // The number is parsed from the trimmed text, but both errors quote the text as received,
  // surrounding blanks included.
  auto value = base::Decimal::parse(base::trim(received));
  if (!value) {
    const std::string reason(base::decimal_error_text(value.error()));
    return std::unexpected(AppError::localized("usage.invalidPrice",
                                               fill("{} 价格无效: {} - {}", {label, received, reason}),
                                               fill("{} price is invalid: {} - {}", {label, received, reason})));
  }
  // The zero test lets a negative zero through: if "-0" parses, it is accepted, while "-0.01" is
  // refused. This failure has the same key as the parse failure above and differs only in its
  // text.
  if (value->is_negative() && !value->is_zero())
    return std::unexpected(AppError::localized("usage.invalidPrice", fill("{} 价格必须为非负数: {}", {label, received}),
                                               fill("{} price must be non-negative: {}", {label, received})));
  return {};
}

}  // namespace

// Checks the id, the name and then the four prices, returning the first failure, so nothing is
// written unless all the input is valid.
base::Result<void> update_model_pricing(StatePtr state, std::string model_id, std::string display_name,
                                        std::string input_cost, std::string output_cost,
                                        std::string cache_read_cost, std::string cache_creation_cost) {
  return with_database(state, [&](database::Database& db) -> base::Result<void> {
    records::ModelPricing row;
    // Trimming comes before the empty checks, so an id or name made only of blanks is refused as
    // missing.
    row.model_id = std::string(base::trim(model_id));
    row.display_name = std::string(base::trim(display_name));
    if (row.model_id.empty())
      return std::unexpected(AppError::localized("usage.modelIdRequired", "模型 ID 不能为空", "Model ID is required"));
    if (row.display_name.empty())
      return std::unexpected(
          AppError::localized("usage.displayNameRequired", "显示名称不能为空", "Display name is required"));
    // The order decides which error is reported. With input_cost "1", output_cost "abc" and
    // cache_read_cost "-1", the loop stops at the second entry and the error names output_cost.
    // The pointers refer to this call's parameters, which outlive the loop.
    const std::pair<std::string_view, const std::string*> prices[] = {{"input_cost", &input_cost},
                                                                       {"output_cost", &output_cost},
                                                                       {"cache_read_cost", &cache_read_cost},
                                                                       {"cache_creation_cost", &cache_creation_cost}};
    for (const auto& [label, text] : prices)
      if (auto checked = check_price(label, *text); !checked) return checked;
    // The row takes the trimmed text and not the parsed number, so " 3.50 " is handed to the store
    // as "3.50" with its last digit kept.
    row.input_cost_per_million = std::string(base::trim(input_cost));
    row.output_cost_per_million = std::string(base::trim(output_cost));
    row.cache_read_cost_per_million = std::string(base::trim(cache_read_cost));
    row.cache_creation_cost_per_million = std::string(base::trim(cache_creation_cost));
    // The price has to be written first, since the backfill below is given only the model id and
    // no prices.
    if (auto written = database::ModelPriceListStore(db).upsert_model_pricing(row); !written) return written;

    // The lock is taken again for the backfill; its failure leaves the new
    // price in place.
    auto backfilled = db.with_lock([&](database::Connection& conn) {
      return database::backfill_missing_costs(conn, row.model_id);
    });
    // A failed backfill is only a warning: the command still succeeds, because the price itself
    // was saved.
    if (!backfilled) log::warn(kTarget, fill(kBackfillAfterPriceFailed, {row.model_id, backfilled.error().to_string()}));
    return {};
  });
}

// ---------------------------------------------------------------- session usage

namespace {

// Fails with a fixed message and leaves the database untouched, which is why the parameter has no
// name.
base::Result<records::SessionUsageSyncResult> import_not_built(database::Database&) {
  return std::unexpected(AppError::message(std::string(kSessionImportNotBuilt)));
}

}  // namespace

// Every slot must be filled, because run_session_usage_imports calls them without a check and
// calling an empty std::function throws.
SessionUsageImporters session_usage_importers() {
  return {import_not_built, import_not_built, import_not_built, import_not_built};
}

base::Result<records::SessionUsageSyncResult> run_session_usage_imports(database::Database& db,
                                                                        const SessionUsageImporters& importers) {
  // Claude's result doubles as the running total, so its own counts and errors are already
  // included when the loop starts. If it fails, the other three are not run.
  auto combined = importers.claude(db);
  if (!combined) return combined;
  // Pairs each importer with its failure text, by pointer so that the function objects are not
  // copied. The order here is also the order in which errors are added.
  const std::pair<const SessionUsageImport*, std::string_view> rest[] = {
      {&importers.codex, kCodexSyncFailed},
      {&importers.gemini, kGeminiSyncFailed},
      {&importers.opencode, kOpenCodeSyncFailed},
  };
  for (const auto& [import, failure] : rest) {
    auto one = (*import)(db);
    // A failed import adds one error entry and nothing to the counts, and the next tool still
    // runs.
    if (!one) {
      combined->errors.push_back(fill(failure, {one.error().to_string()}));
      continue;
    }
    // For example, if Claude imports 5, Codex fails, Gemini imports 2 and OpenCode 0, the total is
    // 7 and errors gains one entry for Codex besides those the importers reported themselves.
    combined->imported += one->imported;
    combined->skipped += one->skipped;
    combined->files_scanned += one->files_scanned;
    combined->errors.insert(combined->errors.end(), std::make_move_iterator(one->errors.begin()),
                            std::make_move_iterator(one->errors.end()));
  }
  return combined;
}

base::Result<records::SessionUsageSyncResult> sync_session_usage(StatePtr state) {
  return with_database(state,
                       [&](database::Database& db) { return run_session_usage_imports(db, session_usage_importers()); });
}

// ---------------------------------------------------------------- binding

void register_commands(CommandRegistry& registry, std::vector<std::string>& failures) {
  // A failed binding is noted and the next one is still tried, so one start-up shows every failure
  // together.
  auto collect = [&](base::Result<void> r) {
    if (!r) failures.push_back(r.error().to_string());
  };
  collect(registry.bind("get_usage_summary", &get_usage_summary));
  collect(registry.bind("get_usage_summary_by_app", &get_usage_summary_by_app));
  collect(registry.bind("get_usage_trends", &get_usage_trends));
  collect(registry.bind("get_provider_stats", &get_provider_stats));
  collect(registry.bind("get_model_stats", &get_model_stats));
  collect(registry.bind("get_request_logs", &get_request_logs));
  collect(registry.bind("get_request_detail", &get_request_detail));
  collect(registry.bind("get_usage_data_sources", &get_usage_data_sources));
  collect(registry.bind("sync_session_usage", &sync_session_usage));
  collect(registry.bind("check_provider_limits", &check_provider_limits));
  collect(registry.bind("get_model_pricing", &get_model_pricing));
  collect(registry.bind("update_model_pricing", &update_model_pricing));
  collect(registry.bind("delete_model_pricing", &delete_model_pricing));
}

}  // namespace velmora::commands::usage
