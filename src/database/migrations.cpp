// Migrations from every older schema version to SCHEMA_VERSION, one step
// per version, all inside the savepoint "schema_migration".

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <functional>
#include <vector>

#include "base/log.hpp"
#include "base/result.hpp"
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

// Brings a database from an older schema version up to the current one, and fills and corrects the
// table of model prices. migrate_schema opens a savepoint and hands the stored version to
// run_migration_steps, which uses it as an index into kSteps, runs that step, stores the next
// number and reads it back. Many steps are lists of small Action values that apply runs in order
// until one fails, so the order inside a list matters. The per-tool proxy split, the request-log
// indexes and the price seeding are written as separate functions that steps call as actions.
void info(std::string_view text) { log::info(msg::kSchemaTarget, text); }

// One action of a migration step, run on the migrated connection.
using Action = std::function<Result<void>(Connection&)>;

// Runs the actions in order while they succeed.
Result<void> apply(Connection& conn, std::initializer_list<Action> actions) {
  // The first error ends the list and is returned as it is; what earlier actions changed is undone
  // only by the savepoint around the whole migration.
  return base::for_each(actions, [&](const Action& action) { return action(conn); });
}

// Runs one statement without parameters; the failure is `pattern` filled
// with the SQLite text, or the text alone when there is no pattern.
Result<void> run_sql(Connection& conn, std::string_view sql, std::string_view pattern = {}) {
  if (auto done = conn.exec(sql); !done)
    return std::unexpected(pattern.empty() ? map_sqlite_error(done.error()) : map_sqlite_error(done.error(), pattern));
  return {};
}

// Only builds the action; the SQL runs when apply reaches it. The capture copies the views and not
// the text behind them, so both arguments must outlive the action, as literals and the msg and sql
// constants do.
Action run(std::string_view sql, std::string_view pattern = {}) {
  return [=](Connection& conn) { return run_sql(conn, sql, pattern); };
}

// Drops the bool of add_column_if_missing, so a column that was already there counts as success
// just like one that was added. This lets a step run over a table that already has some of its
// columns.
Result<void> add_column(Connection& conn, std::string_view table, std::string_view column,
                        std::string_view definition) {
  return base::then(add_column_if_missing(conn, table, column, definition), [](bool) {});
}

// The deferred form of add_column, with the same lifetime rule for the three views as in run.
Action add(std::string_view table, std::string_view column, std::string_view definition) {
  return [=](Connection& conn) { return add_column(conn, table, column, definition); };
}

// The actions, when the table exists.
Action if_table(std::string_view table, std::initializer_list<Action> actions) {
  // The list is copied into a vector because the array behind an initializer_list ends with the
  // expression that made it, while this action is run later.
  return [table, list = std::vector<Action>(actions)](Connection& conn) {
    // The table is looked up when the action runs, not when the list is built, so a table created
    // by an earlier action of the same list is found. A missing table is a success that skips the
    // whole inner list.
    return base::then(table_exists(conn, table), [&](bool exists) {
      return exists ? base::for_each(list, [&](const Action& action) { return action(conn); }) : Result<void>{};
    });
  };
}

// Adds the column only when the table exists.
Action add_if_table(std::string_view table, std::string_view column, std::string_view definition) {
  return if_table(table, {add(table, column, definition)});
}

// Logs a line of the migration's progress.
Action note(std::string_view text) {
  // As an action, the line is logged at its place in the list: a closing note appears only when
  // every action before it succeeded.
  return [=](Connection&) -> Result<void> {
    info(text);
    return {};
  };
}

// ---------------------------------------------------------------- step 0 -> 1

Result<void> step_0_to_1(Connection& conn) {
  info(msg::kStep0);
  struct Column {
    std::string_view table, column, definition;
  };
  // SQLite refuses to add a NOT NULL column without a non-null default, so each NOT NULL entry
  // here carries one, and existing rows take that value. The entries without a default are
  // nullable and read as NULL in old rows.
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
  // The columns are added in table order, and the first failure ends the step. The installed_at
  // column of skills has to be there for the next step, which selects it from the old skills
  // table.
  return base::for_each(kColumns, [&](const Column& c) { return add_column(conn, c.table, c.column, c.definition); });
}

// ---------------------------------------------------------------- step 1 -> 2

struct LegacySkillRow {
  // The whole key of the old row, still with its tool prefix if it has one.
  std::string key;
  bool installed = false;
  std::int64_t installed_at = 0;
};

// The first layout (one row per key such as "codex:foo") becomes one row
// per (directory, tool).
Result<void> rebuild_skill_rows(Connection& conn) {
  // The rows are gathered first, so that the query on skills_old is finished before the inserts
  // begin and before the table is dropped; SQLite does not drop a table that a running statement
  // still reads.
  std::vector<LegacySkillRow> rows;
  auto read = Query(conn, "SELECT key, installed, installed_at FROM skills_old")
                  .each(
                      [&](RowReader& row) {
                        // Values inside braces are evaluated from left to right, so the three
                        // reads match the column order of the SELECT. Keep both in the same order.
                        rows.push_back({row.text(), row.boolean(), row.int64()});
                      },
                      {msg::kQueryOldSkillsFailed, msg::kReadOldSkillsFailed, msg::kParseOldSkillsFailed,
                       msg::kParseOldSkillsFailed});
  if (!read) return read;

  for (const auto& row : rows) {
    // Split at the first colon only: later colons belong to the directory.
    std::string app_type = "claude";
    // A key without a colon is a directory of the tool "claude": "foo" becomes ("foo", "claude").
    // "codex:foo" becomes ("foo", "codex"), and "codex:a:b" becomes ("a:b", "codex").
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
        // A constraint failure undoes only the failed INSERT and leaves the savepoint open, so the
        // loop can go on with the next row. Other errors end the migration.
        log::warn(msg::kSchemaTarget, msg::fill(msg::kDuplicateLegacySkill, {row.key, directory, app_type}));
        continue;
      }
      return std::unexpected(map_sqlite_error(inserted.error(), msg::kMigrateSkillFailed, {row.key}));
    }
  }
  // The old table goes only after its rows have been carried over, and the closing line is logged
  // only when the drop succeeded.
  return base::then(run_sql(conn, "DROP TABLE skills_old", msg::kDropOldSkillsFailed),
                    [&] { info(msg::fill(msg::kSkillsMigrated, {std::to_string(rows.size())})); });
}

// The skills table of the first layout, rebuilt; a later layout is left
// alone.
Result<void> rebuild_legacy_skills(Connection& conn) {
  // Either column, enabled_claude or id, marks a later layout. The second lookup is made only when
  // the first column is missing, and a failed lookup is returned as an error and not taken for
  // "missing".
  auto has_enabled_claude = column_exists(conn, "skills", "enabled_claude");
  if (!has_enabled_claude) return base::forward_error(std::move(has_enabled_claude));
  auto current = *has_enabled_claude ? has_enabled_claude : column_exists(conn, "skills", "id");
  if (!current) return base::forward_error(std::move(current));
  if (*current) {
    info(msg::kSkillsAlreadyV3SkipV1);
    return {};
  }
  // With the later layouts ruled out, app_type tells the second layout, which needs no rebuild,
  // from the first, which has only the combined key.
  return base::then(column_exists(conn, "skills", "app_type"), [&](bool has_app_type) {
    if (has_app_type) {
      info(msg::kSkillsHaveAppType);
      return Result<void>{};
    }
    // The rename frees the name skills for the new table and keeps the old rows readable under
    // skills_old, which rebuild_skill_rows reads and then drops. The three changes must stay in
    // this order.
    return apply(conn, {note(msg::kSkillsMigrationStart),
                        run("ALTER TABLE skills RENAME TO skills_old", msg::kRenameOldSkillsFailed),
                        run(sql::kCreateSkillsV2, msg::kCreateNewSkillsFailed), rebuild_skill_rows});
  });
}

// The proxy_config columns are added before migrate_proxy_config_to_per_app at the end, because
// read_legacy_proxy_row names them in one SELECT, and one missing column would fail that query and
// lose all the old values to the defaults. The price table is emptied before seeding because the
// seeding skips models that already have a row.
Result<void> step_1_to_2(Connection& conn) {
  return apply(conn,
               {
                   note(msg::kStep1),
                   add("providers", "cost_multiplier", "TEXT NOT NULL DEFAULT '1.0'"),
                   add("providers", "limit_daily_usd", "TEXT"),
                   add("providers", "limit_monthly_usd", "TEXT"),
                   add("providers", "provider_type", "TEXT"),
                   add("providers", "in_failover_queue", "BOOLEAN NOT NULL DEFAULT 0"),
                   if_table("proxy_config",
                            {
                                add("proxy_config", "proxy_enabled", "INTEGER NOT NULL DEFAULT 0"),
                                add("proxy_config", "listen_address", "TEXT NOT NULL DEFAULT '127.0.0.1'"),
                                add("proxy_config", "listen_port", "INTEGER NOT NULL DEFAULT 15721"),
                                add("proxy_config", "enable_logging", "INTEGER NOT NULL DEFAULT 1"),
                                add("proxy_config", "streaming_first_byte_timeout", "INTEGER NOT NULL DEFAULT 60"),
                                add("proxy_config", "streaming_idle_timeout", "INTEGER NOT NULL DEFAULT 120"),
                                add("proxy_config", "non_streaming_timeout", "INTEGER NOT NULL DEFAULT 600"),
                            }),
                   run("DROP INDEX IF EXISTS idx_failover_queue_order", msg::kDropFailoverIndexFailed),
                   run("DROP TABLE IF EXISTS failover_queue", msg::kDropFailoverTableFailed),
                   run(sql::kCreateProvidersFailoverIndex, msg::kCreateFailoverIndexFailed),
                   run(sql::kCreateProxyRequestLogsV2),
                   add("proxy_request_logs", "provider_type", "TEXT"),
                   add("proxy_request_logs", "is_streaming", "INTEGER NOT NULL DEFAULT 0"),
                   add("proxy_request_logs", "cost_multiplier", "TEXT NOT NULL DEFAULT '1.0'"),
                   add("proxy_request_logs", "first_token_ms", "INTEGER"),
                   add("proxy_request_logs", "duration_ms", "INTEGER"),
                   run(sql::kCreateModelPricing),
                   run("DELETE FROM model_pricing", msg::kClearPricingFailed),
                   seed_model_pricing,
                   rebuild_legacy_skills,
                   migrate_proxy_config_to_per_app,
               });
}

// ---------------------------------------------------------------- step 2 -> 3

// The installed (directory, tool) pairs of the second layout, as the JSON
// array the start-up skills migration reads.
Result<boost::json::array> installed_skill_pairs(Connection& conn) {
  boost::json::array snapshot;
  auto read = Query(conn, "SELECT directory, app_type FROM skills WHERE installed = 1")
                  .each(
                      [&](RowReader& row) {
                        // Each call to row.text() takes the next column, so directory must be read
                        // before app_type, as in the SELECT. Two installed pairs give text such as
                        // [{"directory":"foo","app_type":"codex"},{"directory":"bar","app_type":"claude"}].
                        boost::json::object entry;
                        entry["directory"] = row.text();
                        entry["app_type"] = row.text();
                        snapshot.push_back(std::move(entry));
                      },
                      {msg::kQuerySnapshotFailed, msg::kReadSnapshotFailed, msg::kParseSnapshotFailed,
                       msg::kParseSnapshotFailed});
  // The array is handed over only when the whole read succeeded; a failure part of the way through
  // returns the error and no partial list.
  return base::then(std::move(read), [&] { return std::move(snapshot); });
}

// Replaces the skills table by an empty one of the third layout and leaves the installed pairs in
// the settings table. A table that already has enabled_claude is kept with its rows, and then no
// pending mark or snapshot is written here.
Result<void> step_2_to_3(Connection& conn) {
  info(msg::kStep2);
  return base::then(column_exists(conn, "skills", "enabled_claude"), [&](bool current) -> Result<void> {
    if (current) {
      info(msg::kSkillsAlreadyV3);
      return {};
    }
    info(msg::kSkillsV3Start);
    std::int64_t count = 0;
    // The count serves only the log line. A failed query or an empty result leaves it at 0 and
    // does not stop the step.
    if (auto counted = conn.query_int64("SELECT COUNT(*) FROM skills"); counted && *counted) count = **counted;
    info(msg::fill(msg::kOldSkillsCount, {std::to_string(count)}));

    // The installed (directory, tool) pairs go to the start-up skills
    // migration, which rebuilds the rows from the skill folders.
    return base::then(installed_skill_pairs(conn), [&](const boost::json::array& snapshot) {
      // The snapshot has to be taken and stored before the DROP TABLE below, which removes the
      // rows it was read from. With no installed skill the text is "[]".
      std::string text = json::write_compact(snapshot);
      // The key decides the row: INSERT OR REPLACE overwrites a value left under the same key, so
      // there is one mark and one snapshot.
      static constexpr std::string_view kSet = "INSERT OR REPLACE INTO settings (key, value) VALUES (?1, ?2)";
      (void)conn.execute(kSet, "skills_ssot_migration_pending", "true");
      (void)conn.execute(kSet, "skills_ssot_migration_snapshot", text);
      return apply(conn, {run("DROP TABLE IF EXISTS skills", msg::kDropOldSkillsFailed),
                          run(sql::kCreateSkillsV3, msg::kCreateNewSkillsFailed), note(msg::kSkillsV3Done)});
    });
  });
}

// ---------------------------------------------------------------- steps 3 -> 5

Result<void> step_3_to_4(Connection& conn) {
  // The skills column is added without a table check, since the step before leaves a skills table
  // in both of its branches.
  return apply(conn, {note(msg::kStep3), add("mcp_servers", "enabled_opencode", "BOOLEAN NOT NULL DEFAULT 0"),
                      add("skills", "enabled_opencode", "BOOLEAN NOT NULL DEFAULT 0"), note(msg::kStep3Done)});
}

// By now proxy_config holds one row per tool if it exists, so each tool gets its own multiplier,
// starting at '1', and its own pricing source, starting at 'response'.
Result<void> step_4_to_5(Connection& conn) {
  return apply(conn,
               {note(msg::kStep4), add_if_table("proxy_config", "default_cost_multiplier", "TEXT NOT NULL DEFAULT '1'"),
                add_if_table("proxy_config", "pricing_model_source", "TEXT NOT NULL DEFAULT 'response'"),
                add_if_table("proxy_request_logs", "request_model", "TEXT"), note(msg::kStep4Done)});
}

// ---------------------------------------------------------------- step 5 -> 6

// The meta text with its Copilot usage-script template renamed, or nothing
// when the row is to be left alone.
std::optional<std::string> renamed_copilot_template(std::string_view meta) {
  // Text that does not parse, or parses to something other than an object, is not an error: the
  // row keeps its meta unchanged and the migration goes on.
  auto parsed = json::parse(meta);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto* script = parsed->as_object().if_contains("usage_script");
  if (!script || !script->is_object()) return std::nullopt;
  auto* type = script->as_object().if_contains("template_type");
  // The type is checked before as_string because the JSON library throws when a value is read as a
  // kind it is not. The comparison is exact, so a row already holding "github_copilot" gives
  // nothing and is not written again.
  if (!type || !type->is_string() || type->as_string() != "copilot") return std::nullopt;
  *type = "github_copilot";  // in place: every member keeps its position
  // The whole text is written anew in compact form, so spacing in the old meta is not kept. This
  // touches only the rows whose template was renamed.
  return json::write_compact(*parsed);
}

Result<void> rename_copilot_templates(Connection& conn) {
  struct Change {
    std::string id, app_type, meta;
  };
  // The changes are collected first and written after the read has ended. SQLite leaves it
  // undefined whether a running SELECT sees rows that are updated meanwhile.
  std::vector<Change> changes;
  auto read = Query(conn, "SELECT id, app_type, meta FROM providers").each([&](RowReader& row) {
    // The braces fix the order of the three reads, which would be open in the arguments of an
    // ordinary call; id, app_type and meta therefore line up with the SELECT.
    Change c{row.text(), row.text(), row.text()};
    // Checked before c.meta is used, so a row with a value that did not read never becomes an
    // UPDATE.
    if (!row.ok()) return;
    if (auto renamed = renamed_copilot_template(c.meta)) {
      c.meta = std::move(*renamed);
      changes.push_back(std::move(c));
    }
  });
  return base::then(std::move(read), [&] {
    return base::for_each(changes, [&](const Change& c) {
      // The row is addressed by id and app_type together, so a provider with the same id under
      // another tool is not given this row's meta.
      return Query(conn, "UPDATE providers SET meta = ?1 WHERE id = ?2 AND app_type = ?3", c.meta, c.id, c.app_type)
          .run();
    });
  });
}

// The rollup table is created before the providers are touched; a failure in either one ends the
// step before its closing note.
Result<void> step_5_to_6(Connection& conn) {
  return apply(conn, {note(msg::kStep5), run(sql::kCreateUsageDailyRollupsV6, msg::kCreateRollupsFailed),
                      rename_copilot_templates, note(msg::kStep5Done)});
}

// ---------------------------------------------------------------- steps 6 -> 8

Result<void> step_6_to_7(Connection& conn) {
  return apply(conn, {note(msg::kStep6), add_if_table("skills", "content_hash", "TEXT"),
                      add_if_table("skills", "updated_at", "INTEGER NOT NULL DEFAULT 0"), note(msg::kStep6Done)});
}

// The prices are decimal text, as they are compared and stored, so "0.10" and "0.1" are different
// values here.
struct PriceUpdate {
  std::string_view model_id;
  // Filled in the order input, output, cache read, cache creation. For "kimi-k2-turbo" that is
  // 1.11, 8.06, 0.14 and 0 per million tokens.
  DefaultPrices prices;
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

// The price corrections of the eighth schema version, where the table exists.
Result<void> update_v8_prices(Connection& conn) {
  return base::then(table_exists(conn, "model_pricing"), [&](bool exists) {
    if (!exists) return Result<void>{};
    // The update looks at the model alone and overwrites whatever prices the row has, unlike
    // apply_model_pricing_defaults, which compares the old prices first. A model without a row
    // matches nothing, which is no error, and no row is added.
    return base::for_each(kV8PriceUpdates, [&](const PriceUpdate& u) -> Result<void> {
      auto done = conn.execute(
          "UPDATE model_pricing SET input_cost_per_million = ?2, output_cost_per_million = ?3, "
          "cache_read_cost_per_million = ?4, cache_creation_cost_per_million = ?5 WHERE model_id = ?1",
          u.model_id, u.prices.input, u.prices.output, u.prices.cache_read, u.prices.cache_creation);
      if (!done) return std::unexpected(map_sqlite_error(done.error(), msg::kUpdatePricingFailed, {u.model_id}));
      return {};
    });
  });
}

// The data_source column must come before ensure_request_log_indexes: the lookup index needs that
// column, and without it the function would skip the index and still succeed.
Result<void> step_7_to_8(Connection& conn) {
  return apply(
      conn,
      {note(msg::kStep7),
       if_table("proxy_request_logs", {add("proxy_request_logs", "data_source", "TEXT NOT NULL DEFAULT 'proxy'"),
                                       ensure_request_log_indexes}),
       run(sql::kCreateSessionLogSync, msg::kCreateSessionLogSyncFailed), update_v8_prices, note(msg::kStep7Done)});
}

// ---------------------------------------------------------------- steps 8 -> 14

Result<void> step_8_to_9(Connection& conn) {
  // CREATE covers a database without the table. The DELETE then makes room for the current price
  // list, since seeding ignores models that already have a row; prices edited by hand are replaced
  // as well.
  return apply(conn,
               {note(msg::kStep8), run(sql::kCreateModelPricing, msg::kCreatePricingFailed),
                run("DELETE FROM model_pricing", msg::kClearPricingFailed), seed_model_pricing, note(msg::kStep8Done)});
}

// The mcp_servers column is added without a table check, while a missing skills table is passed
// over.
Result<void> step_9_to_10(Connection& conn) {
  return apply(conn, {note(msg::kStep9), add("mcp_servers", "enabled_hermes", "BOOLEAN NOT NULL DEFAULT 0"),
                      add_if_table("skills", "enabled_hermes", "BOOLEAN NOT NULL DEFAULT 0"), note(msg::kStep9Done)});
}

// The two tables are handled separately: a missing usage_daily_rollups ends the step with a skip
// note and success, after pricing_model has been added to the request logs where they exist.
Result<void> step_10_to_11(Connection& conn) {
  return apply(
      conn, {note(msg::kStep10), add_if_table("proxy_request_logs", "pricing_model", "TEXT"), [](Connection& c) {
               return base::then(table_exists(c, "usage_daily_rollups"), [&](bool exists) {
                 if (!exists) {
                   info(msg::kStep10Skipped);
                   return Result<void>{};
                 }
                 return apply(
                     c, {run(sql::kRebuildUsageDailyRollupsV11, msg::kRebuildRollupsFailed), note(msg::kStep10Done)});
               });
             }});
}

// A step of a single statement, so it calls run_sql directly instead of building a list.
Result<void> step_11_to_12(Connection& conn) {
  info(msg::kStep11);
  return run_sql(conn, sql::kCreateProfiles, msg::kCreateProfilesFailed);
}

// Both tables get the same column with 0 for existing rows, so old logs and old daily totals carry
// the same value. Each table is checked on its own.
Result<void> step_12_to_13(Connection& conn) {
  return apply(conn, {note(msg::kStep12),
                      add_if_table("proxy_request_logs", "input_token_semantics", "INTEGER NOT NULL DEFAULT 0"),
                      add_if_table("usage_daily_rollups", "input_token_semantics", "INTEGER NOT NULL DEFAULT 0")});
}

// Unlike the earlier steps for this table, mcp_servers is also checked here, so its absence does
// not end the step.
Result<void> step_13_to_14(Connection& conn) {
  return apply(conn,
               {note(msg::kStep13), add_if_table("mcp_servers", "enabled_grokbuild", "BOOLEAN NOT NULL DEFAULT 0"),
                add_if_table("skills", "enabled_grokbuild", "BOOLEAN NOT NULL DEFAULT 0")});
}

using Step = Result<void> (*)(Connection&);
// Entry n takes a database from version n to n + 1, so the order is fixed and new steps go at the
// end. Raising SCHEMA_VERSION needs a new entry with it: an array element without an initializer
// is a null pointer, and run_migration_steps would call it.
constexpr Step kSteps[SCHEMA_VERSION] = {
    &step_0_to_1, &step_1_to_2,  &step_2_to_3,   &step_3_to_4,   &step_4_to_5,   &step_5_to_6,   &step_6_to_7,
    &step_7_to_8, &step_8_to_9, &step_9_to_10, &step_10_to_11, &step_11_to_12, &step_12_to_13, &step_13_to_14,
};

// ---------------------------------------------------------------- legacy proxy rows

struct LegacyProxyRow {
  // These values stand in when the old row is missing or does not read. They differ from the
  // column defaults of step_1_to_2: an existing row that just gained listen_port has 15721, while
  // a missing row gives 5000.
  std::string listen_address = "127.0.0.1";
  std::int32_t listen_port = 5000;
  std::int32_t max_retries = 3;
  std::int32_t enable_logging = 1;
  std::int32_t streaming_first_byte_timeout = 30;
  std::int32_t streaming_idle_timeout = 60;
  std::int32_t non_streaming_timeout = 300;
};

// Nothing when the row is missing or a value does not read.
std::optional<LegacyProxyRow> read_legacy_proxy_row(Connection& conn) {
  auto row = Query(conn,
                   "SELECT listen_address, listen_port, max_retries, enable_logging, streaming_first_byte_timeout, "
                   "streaming_idle_timeout, non_streaming_timeout FROM proxy_config WHERE id = 1")
                 .first([](RowReader& r) {
                   LegacyProxyRow row;
                   // The reads follow the column order of the SELECT. A failure in one of the
                   // first four columns gives up the whole row, not just that field.
                   row.listen_address = r.text();
                   row.listen_port = r.int32();
                   row.max_retries = r.int32();
                   row.enable_logging = r.int32();
                   // Each timeout falls back on its own.
                   row.streaming_first_byte_timeout = r.lenient_int32().value_or(30);
                   // The fallback equals the field's own initial value; keep the two equal when
                   // one changes.
                   row.streaming_idle_timeout = r.lenient_int32().value_or(60);
                   row.non_streaming_timeout = r.lenient_int32().value_or(300);
                   return row;
                 });
  // A failed query, such as one on a table without these columns, is turned into "no row", so the
  // caller falls back to defaults and the migration does not stop.
  return row ? *row : std::nullopt;
}

struct LegacyCircuit {
  // The five fields stand in the column order of the SELECT below, which fills them by position.
  std::int32_t failure_threshold = 5;
  std::int32_t success_threshold = 2;
  std::int64_t timeout_seconds = 60;
  double error_rate_threshold = 0.5;
  std::int32_t min_requests = 10;
};

// The defaults when the row is missing or a value does not read.
LegacyCircuit read_legacy_circuit(Connection& conn) {
  auto row = Query(conn,
                   "SELECT failure_threshold, success_threshold, timeout_seconds, error_rate_threshold, min_requests "
                   "FROM circuit_breaker_config WHERE id = 1")
                 .first([](RowReader& r) {
                   // Evaluated from left to right inside the braces, so each value lands in the
                   // field at its place.
                   return LegacyCircuit{r.int32(), r.int32(), r.int64(), r.real(), r.int32()};
                 });
  // Two levels are checked: the query may fail, for example when circuit_breaker_config does not
  // exist, or succeed without a row. Both give the defaults as a set, never a mix of read and
  // default values.
  return row && *row ? **row : LegacyCircuit{};
}

}  // namespace

// ---------------------------------------------------------------- the migration

Result<void> run_migration_steps(std::int32_t& version, Connection& conn) {
  // A database already at SCHEMA_VERSION does nothing here. From version 3 the loop runs
  // kSteps[3], stores 4, reads 4 back, and goes on with kSteps[4].
  while (version < SCHEMA_VERSION) {
    // Must stay ahead of the lookup in kSteps, where a negative version would index before the
    // array. It is tested again after each step because the version is read back from the
    // database.
    if (version < 0)
      return std::unexpected(AppError::database(
          msg::fill(msg::kUnknownVersion, {std::to_string(version), std::to_string(SCHEMA_VERSION)})));
    // The new number is stored only after its step succeeded. SQLite keeps user_version under the
    // transaction, so a rollback of the savepoint takes the number back together with the changes.
    auto stored = base::then(
        base::sequence([&] { return kSteps[version](conn); }, [&] { return set_user_version(conn, version + 1); }),
        [&] { return get_user_version(conn); });
    if (!stored) return base::forward_error(std::move(stored));
    // The caller's variable moves with each finished step. After a failure it holds the last
    // version reached inside the savepoint, which the database loses again on rollback.
    version = *stored;
  }
  return {};
}

Result<void> migrate_schema(Connection& conn) {
  // Declared outside the lambda so that it lives until the function returns. One savepoint covers
  // all the steps: a failure going from 9 to 10 also undoes the steps before it, and the next
  // start begins at the old version.
  auto savepoint = Savepoint::begin(conn, "schema_migration");
  if (!savepoint) return std::unexpected(map_sqlite_error(savepoint.error(), msg::kOpenSavepointFailed));
  // Every early return below rolls the savepoint back and releases it.
  return base::then(get_user_version(conn), [&](std::int32_t version) -> Result<void> {
    // A database written with a higher schema version is refused before anything is changed.
    if (version > SCHEMA_VERSION) return std::unexpected(AppError::database(db_version_too_new_text(version)));
    if (auto done = run_migration_steps(version, conn); !done) return done;
    // The only path that keeps the changes; it is reached when all steps have succeeded.
    if (auto released = savepoint->commit(); !released)
      return std::unexpected(map_sqlite_error(released.error(), msg::kReleaseSavepointFailed));
    return {};
  });
}

bool read_bool_setting_raw(Connection& conn, std::string_view key) {
  // Exactly "1" and "true" count as on. A missing key, a failed query and other text such as
  // "TRUE" or "yes" all read as off, and the caller cannot tell them apart.
  auto value = Query(conn, "SELECT value FROM settings WHERE key = ?", key).first([](RowReader& r) {
    return r.text();
  });
  return value && (*value == "1" || *value == "true");
}

namespace {

// The single-row settings, the circuit settings and the per-tool switches
// of the settings table become one row per tool.
Result<void> split_proxy_config(Connection& conn) {
  // Everything is read before the first change, because the list at the end drops both old tables
  // and deletes the settings these values come from.
  LegacyProxyRow legacy = read_legacy_proxy_row(conn).value_or(LegacyProxyRow{});
  LegacyCircuit circuit = read_legacy_circuit(conn);
  bool takeover_claude = read_bool_setting_raw(conn, "proxy_takeover_claude");
  bool failover_claude = read_bool_setting_raw(conn, "auto_failover_enabled_claude");
  bool takeover_codex = read_bool_setting_raw(conn, "proxy_takeover_codex");
  bool failover_codex = read_bool_setting_raw(conn, "auto_failover_enabled_codex");
  bool takeover_gemini = read_bool_setting_raw(conn, "proxy_takeover_gemini");
  bool failover_gemini = read_bool_setting_raw(conn, "auto_failover_enabled_gemini");

  static constexpr std::string_view kInsert =
      "INSERT INTO proxy_config_new (app_type, proxy_enabled, listen_address, listen_port, enable_logging, enabled, "
      "auto_failover_enabled, max_retries, streaming_first_byte_timeout, streaming_idle_timeout, "
      "non_streaming_timeout, circuit_failure_threshold, circuit_success_threshold, circuit_timeout_seconds, "
      "circuit_error_rate_threshold, circuit_min_requests) "
      "VALUES (?1, 0, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)";
  // Holds what can differ between the tools. The listen address, the port, logging and the
  // non-streaming timeout come from the legacy row and are the same for all three.
  struct Row {
    std::string_view app;
    bool enabled, auto_failover;
    std::int64_t max_retries, first_byte, idle;
    std::int64_t failure, success, timeout;
    double rate;
    std::int64_t minimum;
  };
  // Claude gets fixed values: 6 retries, timeouts of 45 and 90, and circuit settings 8, 3, 90, 0.6
  // and 15, whatever the old row held. Codex and Gemini have fixed retries of 3 and 5 but keep the
  // old streaming timeouts and circuit settings; an old idle timeout of 120 stays 120 for both.
  const Row rows[] = {
      {"claude", takeover_claude, failover_claude, 6, 45, 90, 8, 3, 90, 0.6, 15},
      {"codex", takeover_codex, failover_codex, 3, legacy.streaming_first_byte_timeout, legacy.streaming_idle_timeout,
       circuit.failure_threshold, circuit.success_threshold, circuit.timeout_seconds, circuit.error_rate_threshold,
       circuit.min_requests},
      {"gemini", takeover_gemini, failover_gemini, 5, legacy.streaming_first_byte_timeout,
       legacy.streaming_idle_timeout, circuit.failure_threshold, circuit.success_threshold, circuit.timeout_seconds,
       circuit.error_rate_threshold, circuit.min_requests},
  };
  auto insert_rows = [&](Connection& c) {
    return base::for_each(rows, [&](const Row& r) -> Result<void> {
      // The arguments are bound by position to ?1 through ?15. The SQL writes proxy_enabled as a
      // literal 0, so that column has no argument, and the value after the tool name is the listen
      // address.
      auto done = c.execute(kInsert, r.app, legacy.listen_address, std::int64_t{legacy.listen_port},
                            std::int64_t{legacy.enable_logging}, r.enabled, r.auto_failover, r.max_retries,
                            r.first_byte, r.idle, std::int64_t{legacy.non_streaming_timeout}, r.failure, r.success,
                            r.timeout, r.rate, r.minimum);
      if (!done) return std::unexpected(map_sqlite_error(done.error(), msg::kInsertProxyRowFailed, {r.app}));
      return {};
    });
  };
  // A leftover proxy_config_new is dropped first so that it cannot stand in the way of the CREATE.
  // The new table is filled before the old one is dropped, and the rename then gives it the final
  // name. The old switches are deleted last, when their values are already in the rows.
  return apply(conn,
               {run("DROP TABLE IF EXISTS proxy_config_new"), run(sql::kCreateProxyConfigNew), insert_rows,
                run("DROP TABLE IF EXISTS proxy_config"), run("ALTER TABLE proxy_config_new RENAME TO proxy_config"),
                run("DROP TABLE IF EXISTS circuit_breaker_config"),
                run("DELETE FROM settings WHERE key LIKE 'proxy_takeover_%'"),
                run("DELETE FROM settings WHERE key LIKE 'auto_failover_enabled_%'"), note(msg::kProxyMigrated)});
}

// Whether every one of the columns exists in the table; the first one
// missing ends the search.
Result<bool> has_columns(Connection& conn, std::string_view table, std::initializer_list<std::string_view> columns) {
  for (std::string_view column : columns) {
    auto has = column_exists(conn, table, column);
    // Returns both a failed lookup and a plain "no" as they are, so callers can tell an error from
    // a missing column.
    if (!has || !*has) return has;
  }
  // Reached when no column was missing, and also for an empty list.
  return true;
}

}  // namespace

Result<void> migrate_proxy_config_to_per_app(Connection& conn) {
  return base::then(table_exists(conn, "proxy_config"), [&](bool exists) {
    if (!exists) return Result<void>{};
    // The app_type column is the mark of the new layout. It makes a second call do nothing, which
    // matters because the split would reset the three rows from defaults and deleted settings.
    return base::then(column_exists(conn, "proxy_config", "app_type"), [&](bool per_app) {
      if (!per_app) return split_proxy_config(conn);
      info(msg::kProxyAlreadyPerApp);
      return Result<void>{};
    });
  });
}

Result<void> ensure_request_log_indexes(Connection& conn) {
  constexpr std::string_view kLogs = "proxy_request_logs";
  return base::then(table_exists(conn, kLogs), [&](bool exists) -> Result<void> {
    if (!exists) return {};
    // An older table may lack columns that an index names, and creating the index would then fail.
    // The index is passed over in that case, and the function still goes on to the second one.
    auto timed = has_columns(conn, kLogs, {"app_type", "created_at"});
    if (!timed) return base::forward_error(std::move(timed));
    if (*timed) {
      auto made = run_sql(conn,
                          "CREATE INDEX IF NOT EXISTS idx_request_logs_app_created_at ON proxy_request_logs "
                          "(app_type, created_at DESC)",
                          msg::kCreateAppTimeIndexFailed);
      if (!made) return made;
    }
    // The second index needs more columns and is judged on its own, so a table can end up with the
    // first index alone.
    return base::then(
        has_columns(conn, kLogs,
                    {"app_type", "data_source", "input_tokens", "output_tokens", "cache_read_tokens", "created_at",
                     "cache_creation_tokens"}),
        [&](bool complete) {
          if (!complete) return Result<void>{};
          // The old index is dropped only when its replacement can be built. The new one indexes
          // an expression in which a NULL data_source counts as 'proxy'; SQLite uses such an index
          // only for queries that contain the same expression, so the two must be changed
          // together.
          return apply(conn, {run("DROP INDEX IF EXISTS idx_request_logs_dedup_lookup", msg::kDropOldDedupIndexFailed),
                              run("CREATE INDEX IF NOT EXISTS idx_request_logs_dedup_lookup_expr ON "
                                  "proxy_request_logs (app_type, COALESCE(data_source, 'proxy'), "
                                  "input_tokens, output_tokens, cache_read_tokens, created_at, "
                                  "cache_creation_tokens)",
                                  msg::kCreateDedupIndexFailed)});
        });
  });
}

// ---------------------------------------------------------------- default prices

Result<void> seed_model_pricing(Connection& conn) {
  // Prepared once and run for each price row. OR IGNORE leaves a model that already has a row
  // untouched, so this can run on a filled table without changing prices; callers that want the
  // list's prices empty the table first.
  auto stmt = conn.prepare(
      "INSERT OR IGNORE INTO model_pricing (model_id, display_name, input_cost_per_million, "
      "output_cost_per_million, cache_read_cost_per_million, cache_creation_cost_per_million) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
  if (!stmt) return std::unexpected(map_sqlite_error(stmt.error(), msg::kPreparePricingFailed));
  auto seeded = base::for_each(DEFAULT_MODEL_PRICING, [&](const auto& row) -> Result<void> {
    stmt->bind_all(row.model_id, row.display_name, row.input, row.output, row.cache_read, row.cache_creation);
    auto done = stmt->run();
    // SQLite does not accept new bindings on a statement that has run until it is reset. A failed
    // run skips the reset, so its error is the one reported.
    if (done) done = stmt->reset();
    if (!done) return std::unexpected(map_sqlite_error(done.error(), msg::kInsertPricingFailed));
    return {};
  });
  return base::then(std::move(seeded),
                    [] { info(msg::fill(msg::kPricingSeeded, {std::to_string(DEFAULT_MODEL_PRICING.size())})); });
}

// Adds missing models first, then moves rows that still hold a known old default to the new one.
// All four prices must match the old set; one edited price is enough to keep the whole row.
Result<void> apply_model_pricing_defaults(Connection& conn) {
  return base::sequence(
      [&] { return seed_model_pricing(conn); },
      [&] {
        return base::for_each(MODEL_PRICING_FIXES, [&](const auto& fix) -> Result<void> {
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
          // An UPDATE that matches no row is a success, so edited, absent and already corrected
          // models pass without a message. Only an SQLite error ends the loop.
          if (!done) return std::unexpected(map_sqlite_error(done.error(), msg::kFixPricingFailed, {fix.model_id}));
          return {};
        });
      });
}

}  // namespace velmora::database
