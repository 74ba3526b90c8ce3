#pragma once
// The request log `proxy_request_logs` as the proxy writes it: one row per
// request, keyed by its request id, 25 columns in a fixed order; and the
// test that keeps a session-imported request from being counted twice.

#include <cstdint>
#include <optional>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "database/dao/pricing_lookup.hpp"
#include "database/dao/store.hpp"

namespace velmora::database {

// One row, every written column.
struct RequestLogRow {
  std::string request_id;
  std::string provider_id;
  std::string app_type;
  std::string model;
  std::string request_model;
  std::string pricing_model;
  TokenCounts tokens;
  // 1: the input count includes the cache tokens; 2: it does not.
  std::int32_t input_token_semantics = 2;
  std::string input_cost_usd = "0";
  std::string output_cost_usd = "0";
  std::string cache_read_cost_usd = "0";
  std::string cache_creation_cost_usd = "0";
  std::string total_cost_usd = "0";
  std::uint64_t latency_ms = 0;
  std::optional<std::uint64_t> first_token_ms;
  std::uint16_t status_code = 0;
  std::optional<std::string> error_message;
  std::optional<std::string> session_id;
  std::optional<std::string> provider_type;
  bool is_streaming = false;
  std::string cost_multiplier = "1.0";
  std::int64_t created_at = 0;
};

// What an importer knows of one imported request.
struct ImportedUsageKey {
  std::string app_type;
  std::string model;
  std::int64_t created_at = 0;
  TokenCounts tokens;
};

// Whether the imported request is already logged: under its row id, or as
// a successful proxy row of the same tool with the same counts within ten
// minutes. On a connection whose lock the caller holds.
Result<bool> proxy_log_exists(Connection& conn, std::string_view request_id, const ImportedUsageKey& key);

class RequestLogStore : public Store {
 public:
  using Store::Store;

  // INSERT OR REPLACE of the row: a row with the same id (a session import)
  // is replaced whole. "记录请求日志失败: {}" on failure.
  Result<void> insert_proxy_request_log(const RequestLogRow& row) const;
  // The rows in one transaction, each its own statement: a row that fails
  // leaves the others in. One result per row; all fail when the
  // transaction cannot begin or commit.
  // `also` runs in the same transaction after the rows (other records of
  // the same writer).
  std::vector<Result<void>> insert_proxy_request_logs(std::span<const RequestLogRow> rows,
                                                      const std::function<void(Connection&)>& also = {}) const;
};

}  // namespace velmora::database
