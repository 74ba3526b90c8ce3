// Databases of every older schema version (tests/fixtures/db/vNN.sql, made
// by make_fixtures.py) opened by the program: each ends at the current
// version with its data intact and the layout of a new file.

#include <gtest/gtest.h>

#include <algorithm>

#include "base/log.hpp"
#include "database/db_support.hpp"
#include "database/schema.hpp"

namespace velmora::database {
namespace {

using namespace testing;
using velmora::testing::read_file;
using Rows = std::vector<std::string>;

// Loads the SQL script of an old schema version into a file and brings it to version 14 in one of
// two ways. The parametrised test goes through the complete opening and compares rows and layout,
// while the savepoint tests call the migration directly on their own connection to make it fail
// midway and check that everything is undone. The last tests run single helper steps on small
// in-memory tables. Layouts are compared as sorted text, so a migrated file and a new one can be
// held against each other. A fixture has to be loaded before the program opens the path, or it
// would meet a new database there.
fs::path fixture(int version) {
  char name[16];
  // Two digits with a leading zero: version 7 becomes "v07.sql", version 13 "v13.sql".
  std::snprintf(name, sizeof name, "v%02d.sql", version);
  return fs::path(VELMORA_SOURCE_DIR) / "tests" / "fixtures" / "db" / name;
}

void load_fixture(const fs::path& db, int version) {
  fs::create_directories(db.parent_path());
  auto conn = raw(db);
  exec(conn, read_file(fixture(version)));
}

// Each table's columns (sorted, as "name type NOT-NULL default pk") and
// each named index with its key: the layout, whatever the column order.
Rows layout(Connection& conn) {
  Rows out;
  for (const auto& t : rows_of(conn, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")) {
    // notnull is quoted because SQLite also knows NOTNULL as an operator.
    Rows cols = rows_of(conn, "SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info('" + t + "')");
    // ALTER TABLE appends new columns at the end, while a new table has them where its definition
    // puts them. Sorting removes that difference.
    std::sort(cols.begin(), cols.end());
    for (auto& c : cols) out.push_back(t + ": " + c);
  }
  for (const auto& i : rows_of(conn,
                               "SELECT name, tbl_name FROM sqlite_master WHERE type = 'index' ORDER BY name")) {
    // rows_of joins the columns with a bar, so the index name lies before it and the table name
    // after it.
    auto bar = i.find('|');
    std::string name = i.substr(0, bar);
    // An indexed expression has no column name, hence the placeholder, and key = 1 leaves out the
    // extra columns, such as the rowid, that SQLite stores with each entry.
    Rows keys = rows_of(conn, "SELECT coalesce(name, '<expr>'), \"desc\" FROM pragma_index_xinfo('" + name +
                                  "') WHERE key = 1 ORDER BY seqno");
    std::string shape = name + " on " + i.substr(bar + 1) + ":";
    // The keys are not sorted, unlike the columns above: their order decides which queries an
    // index can serve. An ascending key a and a descending key b give " a|0 b|1".
    for (auto& k : keys) shape += " " + k;
    out.push_back(shape);
  }
  return out;
}

class MigrationTest : public DataDirTest, public ::testing::WithParamInterface<int> {
 protected:
  int backups_ = 0;
  void SetUp() override {
    DataDirTest::SetUp();
    // Has to follow the base's SetUp, which puts the default seams back and would remove this
    // counter.
    install_startup_seams({[this](Database&) -> Result<std::optional<fs::path>> {
                             ++backups_;
                             return std::optional<fs::path>{};
                           },
                           {}});
  }
};

TEST_P(MigrationTest, EndsAtTheCurrentVersionWithItsDataIntact) {
  const int v = GetParam();
  load_fixture(db_path(), v);
  base::log::Capture log;
  auto db = open();
  ASSERT_TRUE(db);
  // The count would also rise if the file were rebuilt for incremental vacuum, so 1 means the
  // pre-migration backup alone and 0 means neither.
  EXPECT_EQ(backups_, v >= 1 ? 1 : 0);

  {
    auto guard = db->lock();
    auto& c = guard->conn();
    EXPECT_EQ(int_of(c, "PRAGMA user_version"), 14);
    EXPECT_EQ(one_of(c, "PRAGMA integrity_check"), "ok");
    // The check lists the rows whose parent is missing, so an empty list is the good result.
    EXPECT_EQ(rows_of(c, "PRAGMA foreign_key_check"), Rows{});
    // An open transaction here would mean that the migration's savepoint was never released.
    EXPECT_FALSE(c.in_transaction());

    // Providers, with the Copilot template renamed in place.
    const std::string meta_new =
        R"({"a":1,"usage_script":{"enabled":true,"template_type":"github_copilot","x":1.0},"z":[]})";
    // What an old version could not store appears as the column's default. The row of p1 ends in
    // "{}|0|0" for version 0, in "|1|0" for version 1, where it is current but not queued, and in
    // "|1|1" from version 2 on. The "not json" of p2 must pass through unharmed.
    Rows providers = {"p1|claude|Provider One|{\"env\":{\"KEY\":\"v\"}}|https://one.example|" +
                          (v >= 1 ? "custom|1700000000000|2|" + meta_new + "|1" : std::string("NULL|NULL|NULL|{}|0")) +
                          "|" + (v >= 2 ? "1" : "0"),
                      "p2|codex|Provider Two|{}|NULL|NULL|NULL|NULL|" + std::string(v >= 1 ? "not json" : "{}") + "|0|0"};
    if (v >= 1) {
      // Two near misses that keep their text: p3 spells the template with a capital letter, and in
      // p4 usage_script is a string instead of an object.
      providers.push_back(R"(p3|gemini|Three|{}|NULL|NULL|NULL|NULL|{"usage_script":{"template_type":"Copilot"}}|0|0)");
      providers.push_back(R"(p4|gemini|Four|{}|NULL|NULL|NULL|NULL|{"usage_script":"copilot"}|0|0)");
    }
    EXPECT_EQ(rows_of(c, "SELECT id, app_type, name, settings_config, website_url, category, created_at, "
                         "sort_index, meta, is_current, in_failover_queue FROM providers ORDER BY id"),
              providers);
    EXPECT_EQ(rows_of(c, "SELECT provider_id, url, added_at FROM provider_endpoints"),
              Rows{"p1|https://two.example|" + std::string(v >= 1 ? "1700000000001" : "NULL")});
    // The OpenCode flag survives from version 4 on; below that, and for the last two flags in each
    // case, the default 0 is expected.
    EXPECT_EQ(rows_of(c, "SELECT id, server_config, tags, enabled_claude, enabled_codex, enabled_opencode, "
                         "enabled_hermes, enabled_grokbuild FROM mcp_servers"),
              Rows{std::string("m1|{\"command\":\"uvx\",\"args\":[\"fetch\"]}|") + (v >= 1 ? "[\"web\"]|1|1|" : "[]|1|0|") +
                   (v >= 4 ? "1" : "0") + "|0|0"});
    EXPECT_EQ(rows_of(c, "SELECT id, app_type, content, enabled FROM prompts"),
              Rows{"pr1|claude|Be brief.|" + std::string(v >= 1 ? "0" : "1")});
    EXPECT_EQ(rows_of(c, "SELECT owner, name, branch, enabled FROM skill_repos"),
              Rows{v >= 1 ? "owner|repo|dev|0" : "owner|repo|main|1"});

    // Skills: older installation records are handed to the start-up skills
    // migration; rows of the unified store stay.
    if (v <= 2) {
      // The old rows are removed from the table, so the snapshot in the settings is all that is
      // left of them for the later step.
      EXPECT_EQ(int_of(c, "SELECT COUNT(*) FROM skills"), 0);
      EXPECT_EQ(one_of(c, "SELECT value FROM settings WHERE key = 'skills_ssot_migration_pending'"), "true");
      // Up to version 1 the pair x and claude occurs twice in the old records but once in the
      // snapshot; version 2 keeps its two installed skills.
      EXPECT_EQ(one_of(c, "SELECT value FROM settings WHERE key = 'skills_ssot_migration_snapshot'"),
                v <= 1 ? R"([{"directory":"foo","app_type":"codex"},{"directory":"bar","app_type":"claude"},)"
                         R"({"directory":"x","app_type":"claude"}])"
                       : R"([{"directory":"foo","app_type":"codex"},{"directory":"baz","app_type":"gemini"}])");
    } else {
      EXPECT_EQ(rows_of(c, "SELECT id, directory, repo_owner, enabled_claude, installed_at, content_hash, updated_at "
                           "FROM skills"),
                Rows{"s1|skill-dir|o|1|1600000000|" + std::string(v >= 7 ? "abc|1600000001" : "NULL|0")});
      // No records were handed over, so neither a pending mark nor a snapshot may exist; the later
      // step would otherwise have work to do.
      EXPECT_EQ(int_of(c, "SELECT COUNT(*) FROM settings WHERE key LIKE 'skills_ssot%'"), 0);
    }
    if (v <= 1) {
      // The duplicate is reported once and the record met first is kept, which matches the single
      // x in the snapshot above.
      EXPECT_EQ(log.count(base::log::Level::Warn, "迁移 skill x 时发现重复的 (x, claude)，保留先出现的记录"), 1u);
    }

    // Settings: the profile key of one scope moved, the legacy proxy flags gone.
    EXPECT_EQ(rows_of(c, "SELECT key, value FROM settings WHERE key NOT LIKE 'skills_ssot%' ORDER BY key"),
              (Rows{"common_config_claude|{\"env\":{}}", "current_profile_id_claude|prof-1"}));

    // Proxy settings: one row per tool.
    const std::string proxy_sql =
        "SELECT app_type, proxy_enabled, listen_address, listen_port, enable_logging, enabled, "
        "auto_failover_enabled, max_retries, streaming_first_byte_timeout, streaming_idle_timeout, "
        "non_streaming_timeout, circuit_failure_threshold, circuit_success_threshold, circuit_timeout_seconds, "
        "circuit_error_rate_threshold, circuit_min_requests, default_cost_multiplier, pricing_model_source "
        "FROM proxy_config ORDER BY app_type";
    if (v == 0) {
      // Version 0 has no proxy settings to carry over, so these are the values a new file starts
      // with, and they differ from tool to tool.
      EXPECT_EQ(rows_of(c, proxy_sql), (Rows{"claude|0|127.0.0.1|15721|1|0|0|6|90|180|600|8|3|90|0.7|15|1|response",
                                             "codex|0|127.0.0.1|15721|1|0|0|3|60|120|600|4|2|60|0.6|10|1|response",
                                             "gemini|0|127.0.0.1|15721|1|0|0|5|60|120|600|4|2|60|0.6|10|1|response"}));
    } else if (v == 1) {
      // From the single row and the breaker row; "TRUE" is not a flag.
      EXPECT_EQ(rows_of(c, proxy_sql), (Rows{"claude|0|127.0.0.2|5005|0|0|0|6|45|90|301|8|3|90|0.6|15|1|response",
                                             "codex|0|127.0.0.2|5005|0|1|0|3|31|61|301|7|4|120|0.25|20|1|response",
                                             "gemini|0|127.0.0.2|5005|0|0|1|5|31|61|301|7|4|120|0.25|20|1|response"}));
      // The two old tables and the index have been merged into other places, and the last two
      // names are those of interim tables; none may remain.
      EXPECT_EQ(int_of(c, "SELECT COUNT(*) FROM sqlite_master WHERE name IN ('circuit_breaker_config', "
                          "'failover_queue', 'idx_failover_queue_order', 'proxy_config_new', 'skills_old')"),
                0);
    } else {
      // From version 2 the table already has one row per tool and must not be filled anew: codex
      // keeps its 7 retries, where a new row would have 3.
      EXPECT_EQ(rows_of(c, "SELECT app_type, enabled, max_retries FROM proxy_config ORDER BY app_type"),
                (Rows{"claude|0|6", "codex|1|7", "gemini|0|5"}));
    }

    if (v >= 1) {
      EXPECT_EQ(rows_of(c, "SELECT provider_id, is_healthy, consecutive_failures FROM provider_health"),
                Rows{"p1|0|3"});
    }
    if (v >= 2) {
      // The column request_model carries a value from version 5 on. Older rows show NULL rather
      // than a guess taken from model.
      EXPECT_EQ(rows_of(c, "SELECT request_id, model, request_model, pricing_model, input_tokens, output_tokens, "
                           "total_cost_usd, latency_ms, status_code, created_at, data_source, input_token_semantics "
                           "FROM proxy_request_logs"),
                Rows{"r1|claude-sonnet-4-5-20250929|" + std::string(v >= 5 ? "sonnet" : "NULL") +
                     "|NULL|10|20|0.000330|1200|200|4102444800|proxy|0"});
      EXPECT_EQ(rows_of(c, "SELECT app_type, original_config FROM proxy_live_backup"), Rows{"claude|{\"env\":{}}"});
    }
    // The lookup index of this name gives way to one ending in _expr, so the older one must not
    // stay beside it.
    EXPECT_EQ(int_of(c, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'idx_request_logs_dedup_lookup'"), 0);

    // Prices: full list; the whole list was refreshed for versions up to 8,
    // later ones keep the user's rows and edits.
    EXPECT_EQ(int_of(c, "SELECT COUNT(*) FROM model_pricing"), v >= 9 ? 175 : 174);
    // The same price is expected whatever the version. The version 3 fixture, for one, starts at
    // 0.39, as the savepoint test below shows.
    EXPECT_EQ(one_of(c, "SELECT display_name, input_cost_per_million, output_cost_per_million, "
                        "cache_read_cost_per_million, cache_creation_cost_per_million FROM model_pricing "
                        "WHERE model_id = 'glm-4.7'"),
              "GLM-4.7|0.6|2.2|0.11|0");
    // The row edited by the user survives from version 9 on; before that, the refresh of the whole
    // list replaces it.
    EXPECT_EQ(one_of(c, "SELECT display_name, input_cost_per_million FROM model_pricing "
                        "WHERE model_id = 'claude-opus-4-7'"),
              v >= 9 ? "Opus (mine)|7" : "Claude Opus 4.7|5");

    if (v >= 6) {
      // Before version 11 the two added model columns are empty strings, not NULL: the row then
      // reads "m|||3", afterwards "m|rm|pm|3".
      EXPECT_EQ(rows_of(c, "SELECT date, provider_id, model, request_model, pricing_model, request_count, "
                           "success_count, input_tokens, total_cost_usd, avg_latency_ms, input_token_semantics "
                           "FROM usage_daily_rollups"),
                Rows{"2024-01-01|p1|m|" + std::string(v >= 11 ? "rm|pm" : "|") + "|3|2|30|0.5|900|0"});
    }
    if (v >= 8) {
      EXPECT_EQ(rows_of(c, "SELECT * FROM session_log_sync"), Rows{"/tmp/session.jsonl|5|7|9"});
    }
    if (v >= 10) {  // the start-up pruning removed the old check
      EXPECT_EQ(rows_of(c, "SELECT tested_at FROM stream_check_logs"), Rows{"4102444800"});
    }
    if (v >= 12) {
      EXPECT_EQ(rows_of(c, "SELECT * FROM profiles"), Rows{"prof-1|Work|{\"apps\":{}}|1|1700000000|1700000001"});
    }
  }

  // Opened again (a single-row proxy table gets its takeover column at the
  // second opening), the file has exactly the layout of a new one.
  db.reset();
  db = open();
  ASSERT_TRUE(db);
  // Kept as text, so the handle can be closed before the data folder is switched to the new one.
  Rows migrated = layout(db->lock()->conn());
  db.reset();
  // A folder of its own makes the next opening create a database from nothing to compare with.
  core::set_app_config_dir_override(tmp_ / "fresh");
  auto fresh = open();
  ASSERT_TRUE(fresh);
  EXPECT_EQ(migrated, layout(fresh->lock()->conn()));
}

// The end of the range is exclusive, so this runs versions 0 to 13; a case is named like "v7".
INSTANTIATE_TEST_SUITE_P(EveryOlderVersion, MigrationTest, ::testing::Range(0, 14),
                         [](const auto& info) { return "v" + std::to_string(info.param); });

// ---------------------------------------------------------------- the savepoint

// Loads a fixture into a connection of the test's own.
Connection fixture_connection(const fs::path& path, int version) {
  load_fixture(path, version);
  auto conn = raw(path);
  exec(conn, "PRAGMA foreign_keys = ON");
  return conn;
}

class SavepointTest : public DataDirTest {};

TEST_F(SavepointTest, AFailingStepUndoesEveryEarlierStep) {
  auto conn = fixture_connection(db_path(), 3);
  // Step 9 -> 10 is the first to change mcp_servers once it has the
  // OpenCode flag; refusing that change makes the step fail.
  exec(conn, "ALTER TABLE mcp_servers ADD COLUMN enabled_opencode BOOLEAN NOT NULL DEFAULT 0");
  // Installed after the ALTER above, which it would have refused too. For this action SQLite
  // passes the database name first and the table name second; the null check is for actions that
  // have no second argument.
  conn.set_authorizer([](int action, const char*, const char* table, const char*, const char*) {
    return action == SQLITE_ALTER_TABLE && table && std::string_view(table) == "mcp_servers" ? SQLITE_DENY
                                                                                               : SQLITE_OK;
  });
  Rows before = layout(conn);
  auto migrated = migrate_schema(conn);
  ASSERT_FALSE(migrated);
  // The message joins the step's own text, naming table and column, with SQLite's reason for the
  // refusal.
  EXPECT_EQ(migrated.error().to_string(), "数据库错误: 为表 mcp_servers 添加列 enabled_hermes 失败: not authorized");
  EXPECT_FALSE(conn.in_transaction());
  // SQLite keeps user_version in the file's header page, so it is rolled back together with the
  // tables.
  EXPECT_EQ(int_of(conn, "PRAGMA user_version"), 3);
  EXPECT_EQ(layout(conn), before);
  // The steps before the failing one had refreshed the price list, so the old price and the three
  // rows show that data is undone as well as layout.
  EXPECT_EQ(one_of(conn, "SELECT input_cost_per_million FROM model_pricing WHERE model_id = 'glm-4.7'"), "0.39");
  EXPECT_EQ(int_of(conn, "SELECT COUNT(*) FROM model_pricing"), 3);
}

TEST_F(SavepointTest, AFailedReleaseIsRolledBackAndReported) {
  auto conn = fixture_connection(db_path(), 2);
  // A deferred foreign key is checked when the savepoint is released; the
  // trigger breaks it while step 2 -> 3 writes its settings.
  exec(conn, "CREATE TABLE parent (id INTEGER PRIMARY KEY);"
             "CREATE TABLE child (pid INTEGER REFERENCES parent (id) DEFERRABLE INITIALLY DEFERRED);"
             "CREATE TRIGGER break_it AFTER INSERT ON settings BEGIN INSERT INTO child VALUES (42); END;");
  Rows before = layout(conn);
  auto migrated = migrate_schema(conn);
  ASSERT_FALSE(migrated);
  // Releasing the outermost savepoint is a commit, and there SQLite checks deferred keys: 42 has
  // no parent. The steps themselves had all succeeded.
  EXPECT_EQ(migrated.error().to_string(), "数据库错误: 提交迁移 savepoint 失败: FOREIGN KEY constraint failed");
  // After such a failure SQLite leaves the transaction open, so the migration has to roll back
  // explicitly.
  EXPECT_FALSE(conn.in_transaction());
  EXPECT_EQ(int_of(conn, "PRAGMA user_version"), 2);
  EXPECT_EQ(layout(conn), before);
  // The row added by the trigger belongs to the same savepoint and disappears with it.
  EXPECT_EQ(int_of(conn, "SELECT COUNT(*) FROM child"), 0);
  // The connection is usable and commits normally afterwards.
  exec(conn, "INSERT INTO parent VALUES (1)");
  // Another connection sees committed data alone. Reading 1 here proves that the insert did not
  // end up in a leftover transaction.
  auto other = raw(db_path());
  EXPECT_EQ(int_of(other, "SELECT COUNT(*) FROM parent"), 1);
}

TEST_F(SavepointTest, VersionsOutsideTheRangeAreRefusedUnchanged) {
  struct Case {
    int version;
    std::string error;
  };
  const Case cases[] = {
      {15, "数据库错误: 数据库版本过新（15），当前应用仅支持 14，请升级应用后再尝试。"},
      {-1, "数据库错误: 未知的数据库版本 -1，无法迁移到 14"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    // The script creates its tables, so it needs an empty folder again in the second round.
    fs::remove_all(data_dir());
    auto conn = fixture_connection(db_path(), 5);
    // Overwrites just the number: the layout stays that of version 5, so any step that ran by
    // mistake would show up in the comparison.
    exec(conn, "PRAGMA user_version = " + std::to_string(c.version));
    Rows before = layout(conn);
    auto migrated = migrate_schema(conn);
    ASSERT_FALSE(migrated);
    EXPECT_EQ(migrated.error().to_string(), c.error);
    EXPECT_EQ(int_of(conn, "PRAGMA user_version"), c.version);
    EXPECT_EQ(layout(conn), before);
    EXPECT_FALSE(conn.in_transaction());
  }
}

TEST_F(SavepointTest, NoInstalledSkillsLeaveAnEmptySnapshot) {
  auto conn = fixture_connection(db_path(), 2);
  exec(conn, "UPDATE skills SET installed = 0");
  ASSERT_TRUE(create_schema(conn));
  ASSERT_TRUE(migrate_schema(conn));
  // An empty list is written rather than no setting, and the pending mark is set all the same, so
  // the later step runs and finds nothing to do.
  EXPECT_EQ(one_of(conn, "SELECT value FROM settings WHERE key = 'skills_ssot_migration_snapshot'"), "[]");
  EXPECT_EQ(one_of(conn, "SELECT value FROM settings WHERE key = 'skills_ssot_migration_pending'"), "true");
  // Rows not marked as installed are removed as well, although the snapshot does not mention them.
  EXPECT_EQ(int_of(conn, "SELECT COUNT(*) FROM skills"), 0);
}

TEST_F(SavepointTest, ACurrentDatabaseIsLeftAlone) {
  { ASSERT_TRUE(open()); }
  auto conn = raw(db_path());
  // SQLite raises this counter with each change to the schema, so an equal value afterwards means
  // that no table or index was touched.
  auto schema_version = int_of(conn, "PRAGMA schema_version");
  ASSERT_TRUE(migrate_schema(conn));
  // Counts the rows changed through this connection since it was opened; 0 means that not even a
  // seeded row was rewritten.
  EXPECT_EQ(sqlite3_total_changes64(conn.raw()), 0);
  EXPECT_EQ(int_of(conn, "PRAGMA schema_version"), schema_version);
}

// ---------------------------------------------------------------- single steps

TEST(MigrationHelpers, LegacyProxySettingsWithoutRowsTakeTheDefaults) {
  auto conn = Connection::open_memory();
  ASSERT_TRUE(conn);
  // The proxy table is as small as it can be, with one setting column and no row, so the step has
  // to cope with missing columns as well as a missing row.
  exec(*conn, "CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT);"
              "INSERT INTO settings VALUES ('proxy_takeover_gemini', 'yes'), ('auto_failover_enabled_codex', '1');"
              "CREATE TABLE proxy_config (id INTEGER PRIMARY KEY, listen_address TEXT)");
  ASSERT_TRUE(migrate_proxy_config_to_per_app(*conn));
  // The value 'yes' does not count as true, so gemini ends with enabled 0, while the '1' of codex
  // gives auto_failover_enabled 1. The rest are this step's own defaults, which differ from those
  // of a new file: port 5000 here, 15721 there.
  EXPECT_EQ(rows_of(*conn, "SELECT app_type, listen_address, listen_port, enable_logging, enabled, "
                           "auto_failover_enabled, max_retries, streaming_first_byte_timeout, streaming_idle_timeout, "
                           "non_streaming_timeout, circuit_failure_threshold, circuit_success_threshold, "
                           "circuit_timeout_seconds, circuit_error_rate_threshold, circuit_min_requests "
                           "FROM proxy_config ORDER BY app_type"),
            (Rows{"claude|127.0.0.1|5000|1|0|0|6|45|90|300|8|3|90|0.6|15",
                  "codex|127.0.0.1|5000|1|0|1|3|30|60|300|5|2|60|0.5|10",
                  "gemini|127.0.0.1|5000|1|0|0|5|30|60|300|5|2|60|0.5|10"}));
  // The old flags are deleted once they have been read, including the one whose value did not
  // count.
  EXPECT_EQ(int_of(*conn, "SELECT COUNT(*) FROM settings"), 0);
  // Already per tool: nothing more happens.
  ASSERT_TRUE(migrate_proxy_config_to_per_app(*conn));
  // A repeated run must neither add rows nor reset them; the three rows already there stop it.
  EXPECT_EQ(int_of(*conn, "SELECT COUNT(*) FROM proxy_config"), 3);
}

TEST(MigrationHelpers, RequestLogIndexesFollowTheColumnsPresent) {
  auto conn = Connection::open_memory();
  ASSERT_TRUE(conn);
  // The table has no data_source column yet, as in an older file, and an index that names a
  // missing column would fail.
  exec(*conn, "CREATE TABLE proxy_request_logs (request_id TEXT, app_type TEXT, created_at INTEGER, "
              "input_tokens INTEGER, output_tokens INTEGER, cache_read_tokens INTEGER, cache_creation_tokens INTEGER)");
  ASSERT_TRUE(ensure_request_log_indexes(*conn));
  EXPECT_EQ(rows_of(*conn, "SELECT name FROM sqlite_master WHERE type = 'index'"),
            Rows{"idx_request_logs_app_created_at"});
  exec(*conn, "ALTER TABLE proxy_request_logs ADD COLUMN data_source TEXT");
  ASSERT_TRUE(ensure_request_log_indexes(*conn));
  // The second call adds the index that the new column makes possible and accepts the one already
  // present.
  EXPECT_EQ(rows_of(*conn, "SELECT name FROM sqlite_master WHERE type = 'index' ORDER BY name"),
            (Rows{"idx_request_logs_app_created_at", "idx_request_logs_dedup_lookup_expr"}));
}

TEST(MigrationHelpers, BoolSettingsReadRaw) {
  auto conn = Connection::open_memory();
  ASSERT_TRUE(conn);
  EXPECT_FALSE(read_bool_setting_raw(*conn, "k"));  // no table: false, no failure
  exec(*conn, "CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT);"
              "INSERT INTO settings VALUES ('one', '1'), ('true', 'true'), ('True', 'True'), ('n', NULL)");
  EXPECT_TRUE(read_bool_setting_raw(*conn, "one"));
  EXPECT_TRUE(read_bool_setting_raw(*conn, "true"));
  // The comparison respects case: "1" and "true" count, "True" does not.
  EXPECT_FALSE(read_bool_setting_raw(*conn, "True"));
  // A NULL value, like the missing key below, reads as false instead of failing.
  EXPECT_FALSE(read_bool_setting_raw(*conn, "n"));
  EXPECT_FALSE(read_bool_setting_raw(*conn, "missing"));
}

}  // namespace
}  // namespace velmora::database
