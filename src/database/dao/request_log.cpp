// Writing the request log and the duplicate test of the importers.

#include "database/dao/request_log.hpp"

#include "database/dao/usage_sums.hpp"
#include "database/messages_usage.hpp"

namespace velmora::database {

namespace {

#define VELMORA_REQUEST_LOG_COLUMNS                                                                                 \
  "INTO proxy_request_logs (request_id, provider_id, app_type, model, request_model, pricing_model, input_tokens, " \
  "output_tokens, cache_read_tokens, cache_creation_tokens, input_token_semantics, input_cost_usd, "                \
  "output_cost_usd, cache_read_cost_usd, cache_creation_cost_usd, total_cost_usd, latency_ms, first_token_ms, "     \
  "status_code, error_message, session_id, provider_type, is_streaming, cost_multiplier, created_at) VALUES (?1, "  \
  "?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, ?23, ?24, ?25)"

// A row under an id already logged replaces that row. Most rows are new,
// and the insert that leaves a present id alone takes them without the
// cost INSERT OR REPLACE has once the usage sums' delete trigger is on the
// table: a statement journal for every row, in case a replaced row's
// trigger fails.
constexpr std::string_view kInsertNew = "INSERT " VELMORA_REQUEST_LOG_COLUMNS " ON CONFLICT (request_id) DO NOTHING";
constexpr std::string_view kInsert = "INSERT OR REPLACE " VELMORA_REQUEST_LOG_COLUMNS;
#undef VELMORA_REQUEST_LOG_COLUMNS

std::int64_t clamp64(std::uint64_t v) {
  return v > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(v);
}

std::optional<Statement::Borrowed> borrowed(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return Statement::Borrowed{*text};
}

// Binds the row to the prepared insert and runs it; the statement is reset
// for the next row either way. The row outlives the step, and the next row
// binds every parameter anew: its texts are bound in place, which spares
// a copy and an allocation for each of them.
Result<void> run_insert(Statement& stmt, const RequestLogRow& r) {
  using B = Statement::Borrowed;
  std::optional<std::int64_t> first_token;
  if (r.first_token_ms) first_token = clamp64(*r.first_token_ms);
  stmt.bind_all(B{r.request_id}, B{r.provider_id}, B{r.app_type}, B{r.model}, B{r.request_model},
                B{r.pricing_model}, std::int64_t{r.tokens.input_tokens}, std::int64_t{r.tokens.output_tokens},
                std::int64_t{r.tokens.cache_read_tokens}, std::int64_t{r.tokens.cache_creation_tokens},
                r.input_token_semantics, B{r.input_cost_usd}, B{r.output_cost_usd}, B{r.cache_read_cost_usd},
                B{r.cache_creation_cost_usd}, B{r.total_cost_usd}, clamp64(r.latency_ms), first_token,
                std::int64_t{r.status_code}, borrowed(r.error_message), borrowed(r.session_id),
                borrowed(r.provider_type), std::int64_t{r.is_streaming ? 1 : 0}, B{r.cost_multiplier},
                r.created_at);
  auto done = stmt.run();
  auto reset = stmt.reset();
  if (!done) return std::unexpected(map_sqlite_error(done.error(), msg::kRequestLogInsertFailed));
  // A failed reset reports the failure of the step again: nothing more to say.
  (void)reset;
  return {};
}

// The connection keeps the statements (with the usage sums' triggers
// compiled into them) between calls; one serves every row of a batch.
Result<Statement> prepare_insert(Connection& conn, std::string_view sql = kInsertNew) {
  auto stmt = conn.prepare(sql);
  if (!stmt) return std::unexpected(map_sqlite_error(stmt.error(), msg::kRequestLogInsertFailed));
  return std::move(*stmt);
}

// One row through the prepared insert of new rows (see prepare_insert): as
// a new one, else in place of the row with its id.
Result<void> insert_row(Connection& conn, Statement& fresh, const RequestLogRow& row) {
  if (auto done = run_insert(fresh, row); !done || conn.changes() > 0) return done;
  auto replace = prepare_insert(conn, kInsert);
  if (!replace) return std::unexpected(std::move(replace).error());
  return run_insert(*replace, row);
}

}  // namespace

Result<void> RequestLogStore::insert_proxy_request_log(const RequestLogRow& row) const {
  return with_lock([&](Connection& conn) -> Result<void> {
    auto fresh = prepare_insert(conn);
    if (!fresh) return std::unexpected(std::move(fresh).error());
    return insert_row(conn, *fresh, row);
  });
}

std::vector<Result<void>> RequestLogStore::insert_proxy_request_logs(
    std::span<const RequestLogRow> rows, const std::function<void(Connection&)>& also) const {
  std::vector<Result<void>> results;
  auto all_fail = [&](const AppError& error) {
    results.assign(rows.size(), std::unexpected(error));
    return results;
  };
  auto guard = database().lock();
  if (!guard) return all_fail(guard.error());
  auto tx = Transaction::begin(guard->conn());
  if (!tx) return all_fail(map_sqlite_error(tx.error(), msg::kRequestLogInsertFailed));
  results.reserve(rows.size());
  if (!rows.empty()) {
    // A statement that cannot be prepared fails each row; the other records
    // still go in.
    auto fresh = prepare_insert(guard->conn());
    for (const auto& row : rows)
      results.push_back(fresh ? insert_row(guard->conn(), *fresh, row) : Result<void>(std::unexpected(fresh.error())));
    // The usage sums take the batch in at once, which costs far less than
    // following each insert; a statistic would do it before it reads.
    (void)fold_usage_sums(guard->conn());
  }
  if (also) also(guard->conn());
  if (auto done = tx->commit(); !done) return all_fail(map_sqlite_error(done.error(), msg::kRequestLogInsertFailed));
  return results;
}

Result<bool> proxy_log_exists(Connection& conn, std::string_view request_id, const ImportedUsageKey& key) {
  const QueryFailureTexts by_id{msg::kRequestIdQueryFailed, msg::kRequestIdQueryFailed, msg::kRequestIdQueryFailed,
                                msg::kRequestIdQueryFailed};
  std::int64_t exists = 0;
  auto done = Query(conn, "SELECT EXISTS(SELECT 1 FROM proxy_request_logs WHERE request_id = ?1)", request_id)
                  .each([&](RowReader& row) { exists = row.int64(); }, by_id);
  if (!done) return std::unexpected(std::move(done).error());
  if (exists != 0) return true;

  const bool relaxed = (key.app_type == "opencode" || key.app_type == "gemini" || key.app_type == "codex") &&
                       key.tokens.cache_creation_tokens == 0;
  const QueryFailureTexts dup{msg::kDuplicateProxyLogQueryFailed, msg::kDuplicateProxyLogQueryFailed,
                              msg::kDuplicateProxyLogQueryFailed, msg::kDuplicateProxyLogQueryFailed};
  done = Query(conn,
               "SELECT EXISTS(SELECT 1 FROM proxy_request_logs l WHERE COALESCE(l.data_source, 'proxy') = 'proxy' "
               "AND l.app_type = ?1 AND l.status_code >= 200 AND l.status_code < 300 AND l.input_tokens = ?2 "
               "AND l.output_tokens = ?3 AND l.cache_read_tokens = ?4 "
               "AND (l.cache_creation_tokens = ?5 OR ?6 = 1) "
               "AND l.created_at BETWEEN ?7 - ?8 AND ?7 + ?8 "
               "AND (LOWER(l.model) = LOWER(?9) OR LOWER(l.model) = 'unknown' OR LOWER(?9) = 'unknown'))",
               key.app_type, std::int64_t{key.tokens.input_tokens}, std::int64_t{key.tokens.output_tokens},
               std::int64_t{key.tokens.cache_read_tokens}, std::int64_t{key.tokens.cache_creation_tokens},
               std::int64_t{relaxed ? 1 : 0}, key.created_at, std::int64_t{600}, key.model)
             .each([&](RowReader& row) { exists = row.int64(); }, dup);
  if (!done) return std::unexpected(std::move(done).error());
  return exists != 0;
}

}  // namespace velmora::database
