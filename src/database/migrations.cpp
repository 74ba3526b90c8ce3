// Migrations from every older schema version to SCHEMA_VERSION, one step
// per version, all inside the savepoint "schema_migration".

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "base/log.hpp"
#include "database/database.hpp"
#include "database/messages.hpp"
#include "database/pricing.hpp"
#include "database/schema.hpp"
#include "database/schema_sql.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"

namespace velmora::database {

namespace {

namespace log = base::log;

void info(std::string_view text) { log::info(msg::kSchemaTarget, text); }

AppError plain(const SqliteError& e) { return map_sqlite_error(e); }

// Runs one statement without parameters; the failure is `pattern` filled with
// the SQLite text, or the text alone when there is no pattern.
Result<void> run(Connection& conn, std::string_view sql, std::string_view pattern = {}) {
  if (auto done = conn.exec(sql); !done)
    return std::unexpected(pattern.empty() ? plain(done.error()) : sqlite_error_with(pattern, done.error()));
  return {};
}

Result<void> add(Connection& conn, std::string_view table, std::string_view column, std::string_view definition) {
  if (auto added = add_column_if_missing(conn, table, column, definition); !added)
    return std::unexpected(added.error());
  return {};
}

// Adds the column only when the table exists.
Result<void> add_if_table(Connection& conn, std::string_view table, std::string_view column,
                          std::string_view definition) {
  auto exists = table_exists(conn, table);
  if (!exists) return std::unexpected(exists.error());
  if (!*exists) return {};
  return add(conn, table, column, definition);
}

#define TRY(expr)                                        \
  do {                                                   \
    if (auto tried_ = (expr); !tried_) return tried_;    \
  } while (false)

#define TRY_VALUE(var, expr)                                               \
  auto var = (expr);                                                       \
  if (!var) return std::unexpected(std::move(var).error())

// ---------------------------------------------------------------- step 0 -> 1

Result<void> step_0_to_1(Connection& conn) {
  info(msg::kStep0);
  struct Column {
    std::string_view table, column, definition;
  };
  static constexpr Column kColumns[] = {
      {"providers", "category", "TEXT"},
      {"providers", "created_at", "INTEGER"},
      {"providers", "sort_index", "INTEGER"},
      {"providers", "notes", "TEXT"},
      {"providers", "icon", "TEXT"},
      {"providers", "icon_color", "TEXT"},
      {"providers", "meta", "TEXT NOT NULL DEFAULT '{}'"},
      {"providers", "is_current", "BOOLEAN NOT NULL DEFAULT 0"},
      {"provider_endpoints", "added_at", "INTEGER"},
      {"mcp_servers", "description", "TEXT"},
      {"mcp_servers", "homepage", "TEXT"},
      {"mcp_servers", "docs", "TEXT"},
      {"mcp_servers", "tags", "TEXT NOT NULL DEFAULT '[]'"},
      {"mcp_servers", "enabled_codex", "BOOLEAN NOT NULL DEFAULT 0"},
      {"mcp_servers", "enabled_gemini", "BOOLEAN NOT NULL DEFAULT 0"},
      {"prompts", "description", "TEXT"},
      {"prompts", "enabled", "BOOLEAN NOT NULL DEFAULT 1"},
      {"prompts", "created_at", "INTEGER"},
      {"prompts", "updated_at", "INTEGER"},
      {"skills", "installed_at", "INTEGER NOT NULL DEFAULT 0"},
      {"skill_repos", "branch", "TEXT NOT NULL DEFAULT 'main'"},
      {"skill_repos", "enabled", "BOOLEAN NOT NULL DEFAULT 1"},
  };
  for (const auto& c : kColumns) TRY(add(conn, c.table, c.column, c.definition));
  return {};
}

// ---------------------------------------------------------------- step 1 -> 2

struct LegacySkillRow {
  std::string key;
  bool installed = false;
  std::int64_t installed_at = 0;
};

SqlResult<LegacySkillRow> map_legacy_skill_row(const Statement& stmt) {
  LegacySkillRow row;
  auto key = stmt.get_text(0);
  if (!key) return std::unexpected(key.error());
  auto installed = stmt.get_bool(1);
  if (!installed) return std::unexpected(installed.error());
  auto installed_at = stmt.get_int64(2);
  if (!installed_at) return std::unexpected(installed_at.error());
  row.key = std::move(*key);
  row.installed = *installed;
  row.installed_at = *installed_at;
  return row;
}

// The first layout (one row per key such as "codex:foo") becomes one row
// per (directory, tool).
Result<void> rebuild_legacy_skills(Connection& conn) {
  TRY_VALUE(has_enabled_claude, column_exists(conn, "skills", "enabled_claude"));
  bool current = *has_enabled_claude;
  if (!current) {
    TRY_VALUE(has_id, column_exists(conn, "skills", "id"));
    current = *has_id;
  }
  if (current) {
    info(msg::kSkillsAlreadyV3SkipV1);
    return {};
  }
  TRY_VALUE(has_app_type, column_exists(conn, "skills", "app_type"));
  if (*has_app_type) {
    info(msg::kSkillsHaveAppType);
    return {};
  }
  info(msg::kSkillsMigrationStart);
  TRY(run(conn, "ALTER TABLE skills RENAME TO skills_old", msg::kRenameOldSkillsFailed));
  TRY(run(conn, sql::kCreateSkillsV2, msg::kCreateNewSkillsFailed));

  std::vector<LegacySkillRow> rows;
  {
    auto stmt = conn.prepare("SELECT key, installed, installed_at FROM skills_old");
    if (!stmt) return std::unexpected(sqlite_error_with(msg::kQueryOldSkillsFailed, stmt.error()));
    for (bool first = true;; first = false) {
      auto more = stmt->step();
      if (!more)
        return std::unexpected(
            sqlite_error_with(first ? msg::kReadOldSkillsFailed : msg::kParseOldSkillsFailed, more.error()));
      if (!*more) break;
      auto row = map_legacy_skill_row(*stmt);
      if (!row) return std::unexpected(sqlite_error_with(msg::kParseOldSkillsFailed, row.error()));
      rows.push_back(std::move(*row));
    }
  }

  for (const auto& row : rows) {
    // Split at the first colon only: later colons belong to the directory.
    std::string app_type = "claude";
    std::string directory = row.key;
    if (auto colon = row.key.find(':'); colon != std::string::npos) {
      app_type = row.key.substr(0, colon);
      directory = row.key.substr(colon + 1);
    }
    auto inserted = conn.execute("INSERT INTO skills (directory, app_type, installed, installed_at) VALUES (?1, ?2, ?3, ?4)",
                                 directory, app_type, row.installed, row.installed_at);
    if (!inserted) {
      // Two keys for one (directory, tool), such as "claude:x" beside "x":
      // the first one stays. Failing here would fail every later start the
      // same way, and the next step rebuilds the skills from disk anyway.
      if (inserted.error().code == SQLITE_CONSTRAINT_PRIMARYKEY) {
        log::warn(msg::kSchemaTarget, msg::fill(msg::kDuplicateLegacySkill, {row.key, directory, app_type}));
        continue;
      }
      return std::unexpected(AppError::database(msg::fill(msg::kMigrateSkillFailed, {row.key, inserted.error().message})));
    }
  }
  TRY(run(conn, "DROP TABLE skills_old", msg::kDropOldSkillsFailed));
  info(msg::fill(msg::kSkillsMigrated, {std::to_string(rows.size())}));
  return {};
}

Result<void> step_1_to_2(Connection& conn) {
  info(msg::kStep1);
  TRY(add(conn, "providers", "cost_multiplier", "TEXT NOT NULL DEFAULT '1.0'"));
  TRY(add(conn, "providers", "limit_daily_usd", "TEXT"));
  TRY(add(conn, "providers", "limit_monthly_usd", "TEXT"));
  TRY(add(conn, "providers", "provider_type", "TEXT"));
  TRY(add(conn, "providers", "in_failover_queue", "BOOLEAN NOT NULL DEFAULT 0"));

  TRY_VALUE(has_proxy, table_exists(conn, "proxy_config"));
  if (*has_proxy) {
    TRY(add(conn, "proxy_config", "proxy_enabled", "INTEGER NOT NULL DEFAULT 0"));
    TRY(add(conn, "proxy_config", "listen_address", "TEXT NOT NULL DEFAULT '127.0.0.1'"));
    TRY(add(conn, "proxy_config", "listen_port", "INTEGER NOT NULL DEFAULT 15721"));
    TRY(add(conn, "proxy_config", "enable_logging", "INTEGER NOT NULL DEFAULT 1"));
    TRY(add(conn, "proxy_config", "streaming_first_byte_timeout", "INTEGER NOT NULL DEFAULT 60"));
    TRY(add(conn, "proxy_config", "streaming_idle_timeout", "INTEGER NOT NULL DEFAULT 120"));
    TRY(add(conn, "proxy_config", "non_streaming_timeout", "INTEGER NOT NULL DEFAULT 600"));
  }

  TRY(run(conn, "DROP INDEX IF EXISTS idx_failover_queue_order", msg::kDropFailoverIndexFailed));
  TRY(run(conn, "DROP TABLE IF EXISTS failover_queue", msg::kDropFailoverTableFailed));
  TRY(run(conn, sql::kCreateProvidersFailoverIndex, msg::kCreateFailoverIndexFailed));

  TRY(run(conn, sql::kCreateProxyRequestLogsV2));
  TRY(add(conn, "proxy_request_logs", "provider_type", "TEXT"));
  TRY(add(conn, "proxy_request_logs", "is_streaming", "INTEGER NOT NULL DEFAULT 0"));
  TRY(add(conn, "proxy_request_logs", "cost_multiplier", "TEXT NOT NULL DEFAULT '1.0'"));
  TRY(add(conn, "proxy_request_logs", "first_token_ms", "INTEGER"));
  TRY(add(conn, "proxy_request_logs", "duration_ms", "INTEGER"));

  TRY(run(conn, sql::kCreateModelPricing));
  TRY(run(conn, "DELETE FROM model_pricing", msg::kClearPricingFailed));
  TRY(seed_model_pricing(conn));

  TRY(rebuild_legacy_skills(conn));
  return migrate_proxy_config_to_per_app(conn);
}

// ---------------------------------------------------------------- step 2 -> 3

Result<void> step_2_to_3(Connection& conn) {
  info(msg::kStep2);
  TRY_VALUE(current, column_exists(conn, "skills", "enabled_claude"));
  if (*current) {
    info(msg::kSkillsAlreadyV3);
    return {};
  }
  info(msg::kSkillsV3Start);
  std::int64_t count = 0;
  if (auto counted = conn.query_int64("SELECT COUNT(*) FROM skills"); counted && *counted) count = **counted;
  info(msg::fill(msg::kOldSkillsCount, {std::to_string(count)}));

  // The installed (directory, tool) pairs go to the start-up skills
  // migration, which rebuilds the rows from the skill folders.
  boost::json::array snapshot;
  {
    auto stmt = conn.prepare("SELECT directory, app_type FROM skills WHERE installed = 1");
    if (!stmt) return std::unexpected(sqlite_error_with(msg::kQuerySnapshotFailed, stmt.error()));
    for (bool first = true;; first = false) {
      auto more = stmt->step();
      if (!more)
        return std::unexpected(
            sqlite_error_with(first ? msg::kReadSnapshotFailed : msg::kParseSnapshotFailed, more.error()));
      if (!*more) break;
      auto directory = stmt->get_text(0);
      if (!directory) return std::unexpected(sqlite_error_with(msg::kParseSnapshotFailed, directory.error()));
      auto app_type = stmt->get_text(1);
      if (!app_type) return std::unexpected(sqlite_error_with(msg::kParseSnapshotFailed, app_type.error()));
      boost::json::object entry;
      entry["directory"] = *directory;
      entry["app_type"] = *app_type;
      snapshot.push_back(std::move(entry));
    }
  }
  std::string text = json::write_compact(snapshot);
  static constexpr std::string_view kSet = "INSERT OR REPLACE INTO settings (key, value) VALUES (?1, ?2)";
  (void)conn.execute(kSet, "skills_ssot_migration_pending", "true");
  (void)conn.execute(kSet, "skills_ssot_migration_snapshot", text);

  TRY(run(conn, "DROP TABLE IF EXISTS skills", msg::kDropOldSkillsFailed));
  TRY(run(conn, sql::kCreateSkillsV3, msg::kCreateNewSkillsFailed));
  info(msg::kSkillsV3Done);
  return {};
}

// ---------------------------------------------------------------- steps 3 -> 5

Result<void> step_3_to_4(Connection& conn) {
  info(msg::kStep3);
  TRY(add(conn, "mcp_servers", "enabled_opencode", "BOOLEAN NOT NULL DEFAULT 0"));
  TRY(add(conn, "skills", "enabled_opencode", "BOOLEAN NOT NULL DEFAULT 0"));
  info(msg::kStep3Done);
  return {};
}

Result<void> step_4_to_5(Connection& conn) {
  info(msg::kStep4);
  TRY(add_if_table(conn, "proxy_config", "default_cost_multiplier", "TEXT NOT NULL DEFAULT '1'"));
  TRY(add_if_table(conn, "proxy_config", "pricing_model_source", "TEXT NOT NULL DEFAULT 'response'"));
  TRY(add_if_table(conn, "proxy_request_logs", "request_model", "TEXT"));
  info(msg::kStep4Done);
  return {};
}

// ---------------------------------------------------------------- step 5 -> 6

// The meta text with its Copilot usage-script template renamed, or nothing
// when the row is to be left alone.
std::optional<std::string> renamed_copilot_template(std::string_view meta) {
  auto parsed = json::parse(meta);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto* script = parsed->as_object().if_contains("usage_script");
  if (!script || !script->is_object()) return std::nullopt;
  auto* type = script->as_object().if_contains("template_type");
  if (!type || !type->is_string() || type->as_string() != "copilot") return std::nullopt;
  *type = "github_copilot";  // in place: every member keeps its position
  return json::write_compact(*parsed);
}

Result<void> step_5_to_6(Connection& conn) {
  info(msg::kStep5);
  TRY(run(conn, sql::kCreateUsageDailyRollupsV6, msg::kCreateRollupsFailed));

  struct Change {
    std::string meta, id, app_type;
  };
  std::vector<Change> changes;
  {
    auto stmt = conn.prepare("SELECT id, app_type, meta FROM providers");
    if (!stmt) return std::unexpected(plain(stmt.error()));
    for (;;) {
      auto more = stmt->step();
      if (!more) return std::unexpected(plain(more.error()));
      if (!*more) break;
      auto id = stmt->get_text(0);
      if (!id) return std::unexpected(plain(id.error()));
      auto app_type = stmt->get_text(1);
      if (!app_type) return std::unexpected(plain(app_type.error()));
      auto meta = stmt->get_text(2);
      if (!meta) return std::unexpected(plain(meta.error()));
      if (auto renamed = renamed_copilot_template(*meta))
        changes.push_back({std::move(*renamed), std::move(*id), std::move(*app_type)});
    }
  }
  for (const auto& c : changes) {
    if (auto done = conn.execute("UPDATE providers SET meta = ?1 WHERE id = ?2 AND app_type = ?3", c.meta, c.id,
                                 c.app_type);
        !done)
      return std::unexpected(plain(done.error()));
  }
  info(msg::kStep5Done);
  return {};
}

// ---------------------------------------------------------------- steps 6 -> 8

Result<void> step_6_to_7(Connection& conn) {
  info(msg::kStep6);
  TRY(add_if_table(conn, "skills", "content_hash", "TEXT"));
  TRY(add_if_table(conn, "skills", "updated_at", "INTEGER NOT NULL DEFAULT 0"));
  info(msg::kStep6Done);
  return {};
}

struct PriceUpdate {
  std::string_view model_id;
  ModelPrices prices;
};

// The price corrections of the eighth schema version.
constexpr PriceUpdate kV8PriceUpdates[] = {
    {"deepseek-v3.2", {"0.28", "0.42", "0.028", "0"}},
    {"deepseek-v3.1", {"0.55", "1.67", "0.055", "0"}},
    {"deepseek-v3", {"0.28", "1.11", "0.028", "0"}},
    {"doubao-seed-code", {"0.17", "1.11", "0.02", "0"}},
    {"kimi-k2-thinking", {"0.55", "2.20", "0.10", "0"}},
    {"kimi-k2-0905", {"0.55", "2.20", "0.10", "0"}},
    {"kimi-k2-turbo", {"1.11", "8.06", "0.14", "0"}},
    {"minimax-m2.1", {"0.27", "0.95", "0.03", "0"}},
    {"minimax-m2.1-lightning", {"0.27", "2.33", "0.03", "0"}},
    {"minimax-m2", {"0.27", "0.95", "0.03", "0"}},
    {"glm-4.7", {"0.39", "1.75", "0.04", "0"}},
    {"glm-4.6", {"0.28", "1.11", "0.03", "0"}},
    {"mimo-v2-flash", {"0.09", "0.29", "0.009", "0"}},
};

Result<void> step_7_to_8(Connection& conn) {
  info(msg::kStep7);
  TRY_VALUE(has_logs, table_exists(conn, "proxy_request_logs"));
  if (*has_logs) {
    TRY(add(conn, "proxy_request_logs", "data_source", "TEXT NOT NULL DEFAULT 'proxy'"));
    TRY(ensure_request_log_indexes(conn));
  }
  TRY(run(conn, sql::kCreateSessionLogSync, msg::kCreateSessionLogSyncFailed));
  TRY_VALUE(has_pricing, table_exists(conn, "model_pricing"));
  if (*has_pricing) {
    for (const auto& u : kV8PriceUpdates) {
      auto done = conn.execute(
          "UPDATE model_pricing SET input_cost_per_million = ?2, output_cost_per_million = ?3, "
          "cache_read_cost_per_million = ?4, cache_creation_cost_per_million = ?5 WHERE model_id = ?1",
          u.model_id, u.prices.input, u.prices.output, u.prices.cache_read, u.prices.cache_creation);
      if (!done)
        return std::unexpected(
            AppError::database(msg::fill(msg::kUpdatePricingFailed, {u.model_id, done.error().message})));
    }
  }
  info(msg::kStep7Done);
  return {};
}

// ---------------------------------------------------------------- steps 8 -> 14

Result<void> step_8_to_9(Connection& conn) {
  info(msg::kStep8);
  TRY(run(conn, sql::kCreateModelPricing, msg::kCreatePricingFailed));
  TRY(run(conn, "DELETE FROM model_pricing", msg::kClearPricingFailed));
  TRY(seed_model_pricing(conn));
  info(msg::kStep8Done);
  return {};
}

Result<void> step_9_to_10(Connection& conn) {
  info(msg::kStep9);
  TRY(add(conn, "mcp_servers", "enabled_hermes", "BOOLEAN NOT NULL DEFAULT 0"));
  TRY(add_if_table(conn, "skills", "enabled_hermes", "BOOLEAN NOT NULL DEFAULT 0"));
  info(msg::kStep9Done);
  return {};
}

Result<void> step_10_to_11(Connection& conn) {
  info(msg::kStep10);
  TRY(add_if_table(conn, "proxy_request_logs", "pricing_model", "TEXT"));
  TRY_VALUE(has_rollups, table_exists(conn, "usage_daily_rollups"));
  if (!*has_rollups) {
    info(msg::kStep10Skipped);
    return {};
  }
  TRY(run(conn, sql::kRebuildUsageDailyRollupsV11, msg::kRebuildRollupsFailed));
  info(msg::kStep10Done);
  return {};
}

Result<void> step_11_to_12(Connection& conn) {
  info(msg::kStep11);
  return run(conn, sql::kCreateProfiles, msg::kCreateProfilesFailed);
}

Result<void> step_12_to_13(Connection& conn) {
  info(msg::kStep12);
  TRY(add_if_table(conn, "proxy_request_logs", "input_token_semantics", "INTEGER NOT NULL DEFAULT 0"));
  TRY(add_if_table(conn, "usage_daily_rollups", "input_token_semantics", "INTEGER NOT NULL DEFAULT 0"));
  return {};
}

Result<void> step_13_to_14(Connection& conn) {
  info(msg::kStep13);
  TRY(add_if_table(conn, "mcp_servers", "enabled_grokbuild", "BOOLEAN NOT NULL DEFAULT 0"));
  TRY(add_if_table(conn, "skills", "enabled_grokbuild", "BOOLEAN NOT NULL DEFAULT 0"));
  return {};
}

using Step = Result<void> (*)(Connection&);
constexpr Step kSteps[SCHEMA_VERSION] = {
    &step_0_to_1, &step_1_to_2,  &step_2_to_3,   &step_3_to_4,   &step_4_to_5,   &step_5_to_6,   &step_6_to_7,
    &step_7_to_8, &step_8_to_9, &step_9_to_10, &step_10_to_11, &step_11_to_12, &step_12_to_13, &step_13_to_14,
};

// ---------------------------------------------------------------- legacy proxy rows

struct LegacyProxyRow {
  std::string listen_address = "127.0.0.1";
  std::int32_t listen_port = 5000;
  std::int32_t max_retries = 3;
  std::int32_t enable_logging = 1;
  std::int32_t streaming_first_byte_timeout = 30;
  std::int32_t streaming_idle_timeout = 60;
  std::int32_t non_streaming_timeout = 300;
};

std::optional<LegacyProxyRow> read_legacy_proxy_row(Connection& conn) {
  auto stmt = conn.prepare(
      "SELECT listen_address, listen_port, max_retries, enable_logging, streaming_first_byte_timeout, "
      "streaming_idle_timeout, non_streaming_timeout FROM proxy_config WHERE id = 1");
  if (!stmt) return std::nullopt;
  auto more = stmt->step();
  if (!more || !*more) return std::nullopt;
  LegacyProxyRow row;
  auto address = stmt->get_text(0);
  auto port = stmt->get_int32(1);
  auto retries = stmt->get_int32(2);
  auto logging = stmt->get_int32(3);
  if (!address || !port || !retries || !logging) return std::nullopt;
  row.listen_address = *address;
  row.listen_port = *port;
  row.max_retries = *retries;
  row.enable_logging = *logging;
  // Each timeout falls back on its own.
  row.streaming_first_byte_timeout = stmt->get_int32(4).value_or(30);
  row.streaming_idle_timeout = stmt->get_int32(5).value_or(60);
  row.non_streaming_timeout = stmt->get_int32(6).value_or(300);
  return row;
}

struct LegacyCircuit {
  std::int32_t failure_threshold = 5;
  std::int32_t success_threshold = 2;
  std::int64_t timeout_seconds = 60;
  double error_rate_threshold = 0.5;
  std::int32_t min_requests = 10;
};

LegacyCircuit read_legacy_circuit(Connection& conn) {
  auto stmt = conn.prepare(
      "SELECT failure_threshold, success_threshold, timeout_seconds, error_rate_threshold, min_requests "
      "FROM circuit_breaker_config WHERE id = 1");
  if (!stmt) return {};
  auto more = stmt->step();
  if (!more || !*more) return {};
  auto failure = stmt->get_int32(0);
  auto success = stmt->get_int32(1);
  auto timeout = stmt->get_int64(2);
  auto rate = stmt->get_double(3);
  auto minimum = stmt->get_int32(4);
  if (!failure || !success || !timeout || !rate || !minimum) return {};
  return {*failure, *success, *timeout, *rate, *minimum};
}

}  // namespace

// ---------------------------------------------------------------- the migration

Result<void> run_migration_steps(std::int32_t& version, Connection& conn) {
  for (;;) {
    if (version >= SCHEMA_VERSION) return {};
    if (version < 0)
      return std::unexpected(AppError::database(
          msg::fill(msg::kUnknownVersion, {std::to_string(version), std::to_string(SCHEMA_VERSION)})));
    TRY(kSteps[version](conn));
    TRY(set_user_version(conn, version + 1));
    TRY_VALUE(stored, get_user_version(conn));
    version = *stored;
  }
}

Result<void> migrate_schema(Connection& conn) {
  auto savepoint = Savepoint::begin(conn, "schema_migration");
  if (!savepoint) return std::unexpected(sqlite_error_with(msg::kOpenSavepointFailed, savepoint.error()));
  // Every early return below rolls the savepoint back and releases it.
  TRY_VALUE(version, get_user_version(conn));
  if (*version > SCHEMA_VERSION)
    return std::unexpected(AppError::database(db_version_too_new_text(*version)));
  std::int32_t current = *version;
  TRY(run_migration_steps(current, conn));
  if (auto released = savepoint->commit(); !released)
    return std::unexpected(sqlite_error_with(msg::kReleaseSavepointFailed, released.error()));
  return {};
}

bool read_bool_setting_raw(Connection& conn, std::string_view key) {
  auto stmt = conn.prepare("SELECT value FROM settings WHERE key = ?");
  if (!stmt) return false;
  stmt->bind(1, key);
  auto more = stmt->step();
  if (!more || !*more) return false;
  auto value = stmt->get_text(0);
  return value && (*value == "1" || *value == "true");
}

Result<void> migrate_proxy_config_to_per_app(Connection& conn) {
  TRY_VALUE(exists, table_exists(conn, "proxy_config"));
  if (!*exists) return {};
  TRY_VALUE(per_app, column_exists(conn, "proxy_config", "app_type"));
  if (*per_app) {
    info(msg::kProxyAlreadyPerApp);
    return {};
  }

  LegacyProxyRow legacy = read_legacy_proxy_row(conn).value_or(LegacyProxyRow{});
  LegacyCircuit circuit = read_legacy_circuit(conn);
  bool takeover_claude = read_bool_setting_raw(conn, "proxy_takeover_claude");
  bool failover_claude = read_bool_setting_raw(conn, "auto_failover_enabled_claude");
  bool takeover_codex = read_bool_setting_raw(conn, "proxy_takeover_codex");
  bool failover_codex = read_bool_setting_raw(conn, "auto_failover_enabled_codex");
  bool takeover_gemini = read_bool_setting_raw(conn, "proxy_takeover_gemini");
  bool failover_gemini = read_bool_setting_raw(conn, "auto_failover_enabled_gemini");

  TRY(run(conn, "DROP TABLE IF EXISTS proxy_config_new"));
  TRY(run(conn, sql::kCreateProxyConfigNew));

  static constexpr std::string_view kInsert =
      "INSERT INTO proxy_config_new (app_type, proxy_enabled, listen_address, listen_port, enable_logging, enabled, "
      "auto_failover_enabled, max_retries, streaming_first_byte_timeout, streaming_idle_timeout, "
      "non_streaming_timeout, circuit_failure_threshold, circuit_success_threshold, circuit_timeout_seconds, "
      "circuit_error_rate_threshold, circuit_min_requests) "
      "VALUES (?1, 0, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)";
  struct Row {
    std::string_view app;
    bool enabled, auto_failover;
    std::int64_t max_retries, first_byte, idle;
    std::int64_t failure, success, timeout;
    double rate;
    std::int64_t minimum;
  };
  const Row rows[] = {
      {"claude", takeover_claude, failover_claude, 6, 45, 90, 8, 3, 90, 0.6, 15},
      {"codex", takeover_codex, failover_codex, 3, legacy.streaming_first_byte_timeout, legacy.streaming_idle_timeout,
       circuit.failure_threshold, circuit.success_threshold, circuit.timeout_seconds, circuit.error_rate_threshold,
       circuit.min_requests},
      {"gemini", takeover_gemini, failover_gemini, 5, legacy.streaming_first_byte_timeout,
       legacy.streaming_idle_timeout, circuit.failure_threshold, circuit.success_threshold, circuit.timeout_seconds,
       circuit.error_rate_threshold, circuit.min_requests},
  };
  for (const Row& r : rows) {
    auto done = conn.execute(kInsert, r.app, legacy.listen_address, std::int64_t{legacy.listen_port},
                             std::int64_t{legacy.enable_logging}, r.enabled, r.auto_failover, r.max_retries,
                             r.first_byte, r.idle, std::int64_t{legacy.non_streaming_timeout}, r.failure, r.success,
                             r.timeout, r.rate, r.minimum);
    if (!done)
      return std::unexpected(AppError::database(msg::fill(msg::kInsertProxyRowFailed, {r.app, done.error().message})));
  }

  TRY(run(conn, "DROP TABLE IF EXISTS proxy_config"));
  TRY(run(conn, "ALTER TABLE proxy_config_new RENAME TO proxy_config"));
  TRY(run(conn, "DROP TABLE IF EXISTS circuit_breaker_config"));
  TRY(run(conn, "DELETE FROM settings WHERE key LIKE 'proxy_takeover_%'"));
  TRY(run(conn, "DELETE FROM settings WHERE key LIKE 'auto_failover_enabled_%'"));
  info(msg::kProxyMigrated);
  return {};
}

Result<void> ensure_request_log_indexes(Connection& conn) {
  TRY_VALUE(exists, table_exists(conn, "proxy_request_logs"));
  if (!*exists) return {};
  TRY_VALUE(has_app_type, column_exists(conn, "proxy_request_logs", "app_type"));
  TRY_VALUE(has_created_at, column_exists(conn, "proxy_request_logs", "created_at"));
  if (*has_app_type && *has_created_at) {
    TRY(run(conn,
            "CREATE INDEX IF NOT EXISTS idx_request_logs_app_created_at ON proxy_request_logs (app_type, created_at DESC)",
            msg::kCreateAppTimeIndexFailed));
  }
  for (std::string_view column : {"app_type", "data_source", "input_tokens", "output_tokens", "cache_read_tokens",
                                  "created_at", "cache_creation_tokens"}) {
    TRY_VALUE(has, column_exists(conn, "proxy_request_logs", column));
    if (!*has) return {};
  }
  TRY(run(conn, "DROP INDEX IF EXISTS idx_request_logs_dedup_lookup", msg::kDropOldDedupIndexFailed));
  TRY(run(conn,
          "CREATE INDEX IF NOT EXISTS idx_request_logs_dedup_lookup_expr ON proxy_request_logs "
          "(app_type, COALESCE(data_source, 'proxy'), input_tokens, output_tokens, cache_read_tokens, created_at, "
          "cache_creation_tokens)",
          msg::kCreateDedupIndexFailed));
  return {};
}

// ---------------------------------------------------------------- default prices

Result<void> seed_model_pricing(Connection& conn) {
  auto stmt = conn.prepare(
      "INSERT OR IGNORE INTO model_pricing (model_id, display_name, input_cost_per_million, "
      "output_cost_per_million, cache_read_cost_per_million, cache_creation_cost_per_million) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
  if (!stmt) return std::unexpected(sqlite_error_with(msg::kPreparePricingFailed, stmt.error()));
  for (const auto& row : DEFAULT_MODEL_PRICING) {
    stmt->bind_all(row.model_id, row.display_name, row.input, row.output, row.cache_read, row.cache_creation);
    auto done = stmt->run();
    if (!done) return std::unexpected(sqlite_error_with(msg::kInsertPricingFailed, done.error()));
    if (auto reset = stmt->reset(); !reset)
      return std::unexpected(sqlite_error_with(msg::kInsertPricingFailed, reset.error()));
  }
  info(msg::fill(msg::kPricingSeeded, {std::to_string(DEFAULT_MODEL_PRICING.size())}));
  return {};
}

Result<void> apply_model_pricing_defaults(Connection& conn) {
  TRY(seed_model_pricing(conn));
  for (const auto& fix : MODEL_PRICING_FIXES) {
    // Text comparisons: "0.390" is not the old "0.39", and an edited row
    // keeps the user's prices.
    auto done = conn.execute(
        "UPDATE model_pricing SET display_name = ?2, input_cost_per_million = ?3, output_cost_per_million = ?4, "
        "cache_read_cost_per_million = ?5, cache_creation_cost_per_million = ?6 "
        "WHERE model_id = ?1 AND input_cost_per_million = ?7 AND output_cost_per_million = ?8 "
        "AND cache_read_cost_per_million = ?9 AND cache_creation_cost_per_million = ?10",
        fix.model_id, fix.display_name, fix.new_prices.input, fix.new_prices.output, fix.new_prices.cache_read,
        fix.new_prices.cache_creation, fix.old_prices.input, fix.old_prices.output, fix.old_prices.cache_read,
        fix.old_prices.cache_creation);
    if (!done)
      return std::unexpected(AppError::database(msg::fill(msg::kFixPricingFailed, {fix.model_id, done.error().message})));
  }
  return {};
}

}  // namespace velmora::database
