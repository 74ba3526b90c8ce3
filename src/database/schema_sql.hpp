/*
 * Supplies the SQL texts that create_schema runs, as compile-time constants without any logic.
 * Most creating statements say IF NOT EXISTS, so they act on a new database and pass over a table
 * that is already there, whatever its columns. A changed column therefore needs a migration or a
 * repair statement besides the edit here, or existing databases will lack it. Money amounts are
 * kept as TEXT so that decimals stay exact, and flags are 0 or 1. Some constants hold several
 * statements and must be run as a script.
 */
#pragma once
// The statements that create the tables and indexes of `velmora.db` in
// their newest layout, and the older layouts the migrations still create.
// SQLite keeps these texts in `sqlite_master`; the SQL export writes them.

#include <string_view>

namespace velmora::database::sql {

// ---- synchronised tables

inline constexpr std::string_view kCreateProviders = R"(CREATE TABLE IF NOT EXISTS providers (
    id TEXT NOT NULL,
    app_type TEXT NOT NULL,
    name TEXT NOT NULL,
    settings_config TEXT NOT NULL,
    website_url TEXT,
    category TEXT,
    created_at INTEGER,
    sort_index INTEGER,
    notes TEXT,
    icon TEXT,
    icon_color TEXT,
    meta TEXT NOT NULL DEFAULT '{}',
    is_current BOOLEAN NOT NULL DEFAULT 0,
    in_failover_queue BOOLEAN NOT NULL DEFAULT 0,
    PRIMARY KEY (id, app_type)
))";

// Kept apart from kCreateProviders because an older providers table may lack in_failover_queue,
// and the index can be made only once that column has been added. The column order suits a lookup
// of one tool's queue: with app_type and in_failover_queue fixed, the entries already lie in
// sort_index order and need no separate sort.
inline constexpr std::string_view kCreateProvidersFailoverIndex =
    "CREATE INDEX IF NOT EXISTS idx_providers_failover ON providers (app_type, in_failover_queue, sort_index)";

// The foreign key needs both columns, since a provider id is unique only within its tool. The
// cascade removes the endpoints along with their provider, but SQLite does so only on a connection
// where foreign keys are switched on. No constraint covers the url, so the table itself accepts
// the same one twice for a provider.
inline constexpr std::string_view kCreateProviderEndpoints = R"(CREATE TABLE IF NOT EXISTS provider_endpoints (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    provider_id TEXT NOT NULL,
    app_type TEXT NOT NULL,
    url TEXT NOT NULL,
    added_at INTEGER,
    FOREIGN KEY (provider_id, app_type) REFERENCES providers (id, app_type) ON DELETE CASCADE
))";

// A server is one row shared by the tools, with one flag per tool, so id alone is the key, unlike
// providers and prompts. The flags start at 0: a server inserted without them is enabled nowhere.
// Supporting another tool takes a new column here and a step that adds it to existing databases.
inline constexpr std::string_view kCreateMcpServers = R"(CREATE TABLE IF NOT EXISTS mcp_servers (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    server_config TEXT NOT NULL,
    description TEXT,
    homepage TEXT,
    docs TEXT,
    tags TEXT NOT NULL DEFAULT '[]',
    enabled_claude BOOLEAN NOT NULL DEFAULT 0,
    enabled_codex BOOLEAN NOT NULL DEFAULT 0,
    enabled_gemini BOOLEAN NOT NULL DEFAULT 0,
    enabled_grokbuild BOOLEAN NOT NULL DEFAULT 0,
    enabled_opencode BOOLEAN NOT NULL DEFAULT 0,
    enabled_hermes BOOLEAN NOT NULL DEFAULT 0
))";

// The key is the pair, so ('a', 'claude') and ('a', 'codex') are two independent prompts and an
// update must name both columns. A row inserted without `enabled` is on, and the table does not
// limit how many prompts of a tool are on at once.
inline constexpr std::string_view kCreatePrompts = R"(CREATE TABLE IF NOT EXISTS prompts (
    id TEXT NOT NULL,
    app_type TEXT NOT NULL,
    name TEXT NOT NULL,
    content TEXT NOT NULL,
    description TEXT,
    enabled BOOLEAN NOT NULL DEFAULT 1,
    created_at INTEGER,
    updated_at INTEGER,
    PRIMARY KEY (id, app_type)
))";

// This does nothing when a table named skills exists, including the older layout keyed by
// directory and tool, so that one has to be converted by a migration. The repository columns may
// be NULL. The default 'main' applies only when repo_branch is left out of the INSERT; an explicit
// NULL is stored as NULL. Both times are NOT NULL, so a time that was not given reads as 0.
inline constexpr std::string_view kCreateSkills = R"(CREATE TABLE IF NOT EXISTS skills (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    description TEXT,
    directory TEXT NOT NULL,
    repo_owner TEXT,
    repo_name TEXT,
    repo_branch TEXT DEFAULT 'main',
    readme_url TEXT,
    enabled_claude BOOLEAN NOT NULL DEFAULT 0,
    enabled_codex BOOLEAN NOT NULL DEFAULT 0,
    enabled_gemini BOOLEAN NOT NULL DEFAULT 0,
    enabled_grokbuild BOOLEAN NOT NULL DEFAULT 0,
    enabled_opencode BOOLEAN NOT NULL DEFAULT 0,
    enabled_hermes BOOLEAN NOT NULL DEFAULT 0,
    installed_at INTEGER NOT NULL DEFAULT 0,
    content_hash TEXT,
    updated_at INTEGER NOT NULL DEFAULT 0
))";

// The branch is not part of the key, so a repository can be listed with one branch only: after
// ('a', 'b', 'main'), inserting ('a', 'b', 'dev') conflicts, and changing the branch means
// updating or replacing the row.
inline constexpr std::string_view kCreateSkillRepos = R"(CREATE TABLE IF NOT EXISTS skill_repos (
    owner TEXT NOT NULL,
    name TEXT NOT NULL,
    branch TEXT NOT NULL DEFAULT 'main',
    enabled BOOLEAN NOT NULL DEFAULT 1,
    PRIMARY KEY (owner, name)
))";

// The unique key is what lets INSERT OR REPLACE overwrite a setting, as create_schema does when it
// moves the current profile to its new key. The value may be NULL, so a reader has to tell a
// missing key from a key without a value.
inline constexpr std::string_view kCreateSettings = R"(CREATE TABLE IF NOT EXISTS settings (
    key TEXT PRIMARY KEY,
    value TEXT
))";

// The per-tool proxy settings; `live_takeover_active` is added afterwards,
// so it stays the last column.
#define VELMORA_PROXY_CONFIG_COLUMNS                                                   \
  "    app_type TEXT PRIMARY KEY CHECK (app_type IN ('claude', 'codex', 'gemini')),\n" \
  "    proxy_enabled INTEGER NOT NULL DEFAULT 0,\n"                                    \
  "    listen_address TEXT NOT NULL DEFAULT '127.0.0.1',\n"                            \
  "    listen_port INTEGER NOT NULL DEFAULT 15721,\n"                                  \
  "    enable_logging INTEGER NOT NULL DEFAULT 1,\n"                                   \
  "    enabled INTEGER NOT NULL DEFAULT 0,\n"                                          \
  "    auto_failover_enabled INTEGER NOT NULL DEFAULT 0,\n"                            \
  "    max_retries INTEGER NOT NULL DEFAULT 3,\n"                                      \
  "    streaming_first_byte_timeout INTEGER NOT NULL DEFAULT 60,\n"                    \
  "    streaming_idle_timeout INTEGER NOT NULL DEFAULT 120,\n"                         \
  "    non_streaming_timeout INTEGER NOT NULL DEFAULT 600,\n"                          \
  "    circuit_failure_threshold INTEGER NOT NULL DEFAULT 4,\n"                        \
  "    circuit_success_threshold INTEGER NOT NULL DEFAULT 2,\n"                        \
  "    circuit_timeout_seconds INTEGER NOT NULL DEFAULT 60,\n"                         \
  "    circuit_error_rate_threshold REAL NOT NULL DEFAULT 0.6,\n"                      \
  "    circuit_min_requests INTEGER NOT NULL DEFAULT 10,\n"                            \
  "    default_cost_multiplier TEXT NOT NULL DEFAULT '1',\n"                           \
  "    pricing_model_source TEXT NOT NULL DEFAULT 'response',\n"                       \
  "    created_at TEXT NOT NULL DEFAULT (datetime('now')),\n"                          \
  "    updated_at TEXT NOT NULL DEFAULT (datetime('now'))\n"

// The adjacent literals are joined at compile time, so both tables get the same columns in the
// same order. The CHECK admits three tools only, and an existing table keeps its old CHECK, so a
// further tool needs a rebuilt table as well as an edit here. The column defaults equal the
// 'codex' row of kInsertDefaultProxyRows (3 retries, timeouts of 60, 120 and 600), so a 'claude'
// row inserted with app_type alone would get 3 retries instead of 6.
inline constexpr std::string_view kCreateProxyConfig =
    "CREATE TABLE IF NOT EXISTS proxy_config (\n" VELMORA_PROXY_CONFIG_COLUMNS ")";
// The other name lets this table stand beside the old proxy_config while both are needed. Without
// IF NOT EXISTS, a leftover proxy_config_new makes the statement fail instead of being filled a
// second time.
inline constexpr std::string_view kCreateProxyConfigNew =
    "CREATE TABLE proxy_config_new (\n" VELMORA_PROXY_CONFIG_COLUMNS ")";
#undef VELMORA_PROXY_CONFIG_COLUMNS

// The three rows with their per-tool values; existing rows stay as they are.
inline constexpr std::string_view kInsertDefaultProxyRows = R"(INSERT OR IGNORE INTO proxy_config (
    app_type, max_retries, streaming_first_byte_timeout, streaming_idle_timeout, non_streaming_timeout,
    circuit_failure_threshold, circuit_success_threshold, circuit_timeout_seconds,
    circuit_error_rate_threshold, circuit_min_requests
) VALUES
    ('claude', 6, 90, 180, 600, 8, 3, 90, 0.7, 15),
    ('codex', 3, 60, 120, 600, 4, 2, 60, 0.6, 10),
    ('gemini', 5, 60, 120, 600, 4, 2, 60, 0.6, 10))";

// Columns of later releases, added to older proxy tables one by one.
inline constexpr std::string_view kProxyConfigRepairs[] = {
    "ALTER TABLE proxy_config ADD COLUMN live_takeover_active INTEGER NOT NULL DEFAULT 0",
    "ALTER TABLE proxy_config ADD COLUMN proxy_enabled INTEGER NOT NULL DEFAULT 0",
    "ALTER TABLE proxy_config ADD COLUMN listen_address TEXT NOT NULL DEFAULT '127.0.0.1'",
    "ALTER TABLE proxy_config ADD COLUMN listen_port INTEGER NOT NULL DEFAULT 15721",
    "ALTER TABLE proxy_config ADD COLUMN enable_logging INTEGER NOT NULL DEFAULT 1",
    "ALTER TABLE proxy_config ADD COLUMN streaming_first_byte_timeout INTEGER NOT NULL DEFAULT 60",
    "ALTER TABLE proxy_config ADD COLUMN streaming_idle_timeout INTEGER NOT NULL DEFAULT 120",
    "ALTER TABLE proxy_config ADD COLUMN non_streaming_timeout INTEGER NOT NULL DEFAULT 600",
};

// ---- local tables

inline constexpr std::string_view kCreateProviderHealth = R"(CREATE TABLE IF NOT EXISTS provider_health (
    provider_id TEXT NOT NULL,
    app_type TEXT NOT NULL,
    is_healthy INTEGER NOT NULL DEFAULT 1,
    consecutive_failures INTEGER NOT NULL DEFAULT 0,
    last_success_at TEXT,
    last_failure_at TEXT,
    last_error TEXT,
    updated_at TEXT NOT NULL,
    PRIMARY KEY (provider_id, app_type),
    FOREIGN KEY (provider_id, app_type) REFERENCES providers (id, app_type) ON DELETE CASCADE
))";

// There is no foreign key to providers, unlike in provider_health, so deleting a provider leaves
// its log rows in place. request_id is the key, so logging the same request twice conflicts
// instead of counting it twice. latency_ms and status_code have no default and must be supplied,
// while first_token_ms and duration_ms may stay NULL. The multiplier defaults to '1.0' here but to
// '1' in proxy_config: equal as numbers, different as texts, so compare them as decimals.
inline constexpr std::string_view kCreateProxyRequestLogs = R"(CREATE TABLE IF NOT EXISTS proxy_request_logs (
    request_id TEXT PRIMARY KEY,
    provider_id TEXT NOT NULL,
    app_type TEXT NOT NULL,
    model TEXT NOT NULL,
    request_model TEXT,
    pricing_model TEXT,
    input_tokens INTEGER NOT NULL DEFAULT 0,
    output_tokens INTEGER NOT NULL DEFAULT 0,
    cache_read_tokens INTEGER NOT NULL DEFAULT 0,
    cache_creation_tokens INTEGER NOT NULL DEFAULT 0,
    input_token_semantics INTEGER NOT NULL DEFAULT 0,
    input_cost_usd TEXT NOT NULL DEFAULT '0',
    output_cost_usd TEXT NOT NULL DEFAULT '0',
    cache_read_cost_usd TEXT NOT NULL DEFAULT '0',
    cache_creation_cost_usd TEXT NOT NULL DEFAULT '0',
    total_cost_usd TEXT NOT NULL DEFAULT '0',
    latency_ms INTEGER NOT NULL,
    first_token_ms INTEGER,
    duration_ms INTEGER,
    status_code INTEGER NOT NULL,
    error_message TEXT,
    session_id TEXT,
    provider_type TEXT,
    is_streaming INTEGER NOT NULL DEFAULT 0,
    cost_multiplier TEXT NOT NULL DEFAULT '1.0',
    created_at INTEGER NOT NULL,
    data_source TEXT NOT NULL DEFAULT 'proxy'
))";

// The request log as the second schema version created it: without the
// columns of later versions, which their steps add.
inline constexpr std::string_view kCreateProxyRequestLogsV2 = R"(CREATE TABLE IF NOT EXISTS proxy_request_logs (
    request_id TEXT PRIMARY KEY,
    provider_id TEXT NOT NULL,
    app_type TEXT NOT NULL,
    model TEXT NOT NULL,
    request_model TEXT,
    input_tokens INTEGER NOT NULL DEFAULT 0,
    output_tokens INTEGER NOT NULL DEFAULT 0,
    cache_read_tokens INTEGER NOT NULL DEFAULT 0,
    cache_creation_tokens INTEGER NOT NULL DEFAULT 0,
    input_token_semantics INTEGER NOT NULL DEFAULT 0,
    input_cost_usd TEXT NOT NULL DEFAULT '0',
    output_cost_usd TEXT NOT NULL DEFAULT '0',
    cache_read_cost_usd TEXT NOT NULL DEFAULT '0',
    cache_creation_cost_usd TEXT NOT NULL DEFAULT '0',
    total_cost_usd TEXT NOT NULL DEFAULT '0',
    latency_ms INTEGER NOT NULL,
    first_token_ms INTEGER,
    duration_ms INTEGER,
    status_code INTEGER NOT NULL,
    error_message TEXT,
    session_id TEXT,
    provider_type TEXT,
    is_streaming INTEGER NOT NULL DEFAULT 0,
    cost_multiplier TEXT NOT NULL DEFAULT '1.0',
    created_at INTEGER NOT NULL
))";

// Five statements in one text: preparing it as a single statement would compile only the first.
// The columns named here are also in kCreateProxyRequestLogsV2, so the script works on that older
// layout too. The first index leads with provider_id, so it serves a search by provider, or by
// provider and tool, but hardly one by tool alone.
inline constexpr std::string_view kCreateRequestLogIndexes =
    "CREATE INDEX IF NOT EXISTS idx_request_logs_provider ON proxy_request_logs (provider_id, app_type);\n"
    "CREATE INDEX IF NOT EXISTS idx_request_logs_created_at ON proxy_request_logs (created_at);\n"
    "CREATE INDEX IF NOT EXISTS idx_request_logs_model ON proxy_request_logs (model);\n"
    "CREATE INDEX IF NOT EXISTS idx_request_logs_session ON proxy_request_logs (session_id);\n"
    "CREATE INDEX IF NOT EXISTS idx_request_logs_status ON proxy_request_logs (status_code);";

// Prices are TEXT, so SQL compares them as text unless they are cast: '10' sorts before '9'. The
// unique model_id is what makes INSERT OR IGNORE leave a price that is already stored alone. Input
// and output prices must be given; the two cache prices fall back to '0'.
inline constexpr std::string_view kCreateModelPricing = R"(CREATE TABLE IF NOT EXISTS model_pricing (
    model_id TEXT PRIMARY KEY,
    display_name TEXT NOT NULL,
    input_cost_per_million TEXT NOT NULL,
    output_cost_per_million TEXT NOT NULL,
    cache_read_cost_per_million TEXT NOT NULL DEFAULT '0',
    cache_creation_cost_per_million TEXT NOT NULL DEFAULT '0'
))";

// Two statements, the table before its index, so this too must be run as a script. The provider's
// name is copied into each row and no foreign key is declared, so an entry stays readable after
// the provider is renamed or deleted. The index ends in tested_at DESC, which gives the newest
// checks of one provider first without sorting.
inline constexpr std::string_view kCreateStreamCheckLogs = R"(CREATE TABLE IF NOT EXISTS stream_check_logs (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    provider_id TEXT NOT NULL,
    provider_name TEXT NOT NULL,
    app_type TEXT NOT NULL,
    status TEXT NOT NULL,
    success INTEGER NOT NULL,
    message TEXT NOT NULL,
    response_time_ms INTEGER,
    http_status INTEGER,
    model_used TEXT,
    retry_count INTEGER DEFAULT 0,
    tested_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_stream_check_logs_provider
    ON stream_check_logs (app_type, provider_id, tested_at DESC))";

// With app_type as the key there is at most one backup per tool, so a second one must replace the
// first or it conflicts. Neither the config nor the time has a default; the writer supplies both.
inline constexpr std::string_view kCreateProxyLiveBackup = R"(CREATE TABLE IF NOT EXISTS proxy_live_backup (
    app_type TEXT PRIMARY KEY,
    original_config TEXT NOT NULL,
    backed_up_at TEXT NOT NULL
))";

// The key has six parts, so the same model on the same day takes several rows when the requested
// or pricing model differs. Those two columns must stay NOT NULL: SQLite treats NULLs in a key as
// distinct, and two otherwise equal rows would both be accepted. input_token_semantics is outside
// the key, so a row holds one value for all its requests. Averages have to be merged by
// request_count: 2 requests at 100 ms and 1 at 400 ms make 200 ms, not 250.
inline constexpr std::string_view kCreateUsageDailyRollups = R"(CREATE TABLE IF NOT EXISTS usage_daily_rollups (
    date TEXT NOT NULL,
    app_type TEXT NOT NULL,
    provider_id TEXT NOT NULL,
    model TEXT NOT NULL,
    request_model TEXT NOT NULL DEFAULT '',
    pricing_model TEXT NOT NULL DEFAULT '',
    request_count INTEGER NOT NULL DEFAULT 0,
    success_count INTEGER NOT NULL DEFAULT 0,
    input_tokens INTEGER NOT NULL DEFAULT 0,
    output_tokens INTEGER NOT NULL DEFAULT 0,
    cache_read_tokens INTEGER NOT NULL DEFAULT 0,
    cache_creation_tokens INTEGER NOT NULL DEFAULT 0,
    input_token_semantics INTEGER NOT NULL DEFAULT 0,
    total_cost_usd TEXT NOT NULL DEFAULT '0',
    avg_latency_ms INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY (date, app_type, provider_id, model, request_model, pricing_model)
))";

// The daily sums as the sixth schema version created them.
inline constexpr std::string_view kCreateUsageDailyRollupsV6 = R"(CREATE TABLE IF NOT EXISTS usage_daily_rollups (
    date TEXT NOT NULL,
    app_type TEXT NOT NULL,
    provider_id TEXT NOT NULL,
    model TEXT NOT NULL,
    request_count INTEGER NOT NULL DEFAULT 0,
    success_count INTEGER NOT NULL DEFAULT 0,
    input_tokens INTEGER NOT NULL DEFAULT 0,
    output_tokens INTEGER NOT NULL DEFAULT 0,
    cache_read_tokens INTEGER NOT NULL DEFAULT 0,
    cache_creation_tokens INTEGER NOT NULL DEFAULT 0,
    total_cost_usd TEXT NOT NULL DEFAULT '0',
    avg_latency_ms INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY (date, app_type, provider_id, model)
))";

// The rebuild that adds the request and pricing models to the key; the
// twelve columns of the first layout are copied.
inline constexpr std::string_view kRebuildUsageDailyRollupsV11 = R"(ALTER TABLE usage_daily_rollups RENAME TO usage_daily_rollups_v10;
CREATE TABLE usage_daily_rollups (
    date TEXT NOT NULL,
    app_type TEXT NOT NULL,
    provider_id TEXT NOT NULL,
    model TEXT NOT NULL,
    request_model TEXT NOT NULL DEFAULT '',
    pricing_model TEXT NOT NULL DEFAULT '',
    request_count INTEGER NOT NULL DEFAULT 0,
    success_count INTEGER NOT NULL DEFAULT 0,
    input_tokens INTEGER NOT NULL DEFAULT 0,
    output_tokens INTEGER NOT NULL DEFAULT 0,
    cache_read_tokens INTEGER NOT NULL DEFAULT 0,
    cache_creation_tokens INTEGER NOT NULL DEFAULT 0,
    total_cost_usd TEXT NOT NULL DEFAULT '0',
    avg_latency_ms INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY (date, app_type, provider_id, model, request_model, pricing_model)
);
INSERT INTO usage_daily_rollups (
    date, app_type, provider_id, model, request_model, pricing_model,
    request_count, success_count, input_tokens, output_tokens, cache_read_tokens, cache_creation_tokens,
    total_cost_usd, avg_latency_ms
)
SELECT date, app_type, provider_id, model, '', '',
    request_count, success_count, input_tokens, output_tokens, cache_read_tokens, cache_creation_tokens,
    total_cost_usd, avg_latency_ms
FROM usage_daily_rollups_v10;
DROP TABLE usage_daily_rollups_v10;)";

// One row of progress per file, keyed by its path, so a renamed file has no progress under its new
// name. The line offset starts at 0 when it is not given; both times must be supplied.
inline constexpr std::string_view kCreateSessionLogSync = R"(CREATE TABLE IF NOT EXISTS session_log_sync (
    file_path TEXT PRIMARY KEY,
    last_modified INTEGER NOT NULL,
    last_line_offset INTEGER NOT NULL DEFAULT 0,
    last_synced_at INTEGER NOT NULL
))";

// Names are not unique, so a profile has to be addressed by id. sort_order may be NULL, and SQLite
// puts NULLs first in ascending order, which a query listing profiles has to allow for. Which
// profile is current is not stored here but in settings, under keys such as
// current_profile_id_claude.
inline constexpr std::string_view kCreateProfiles = R"(CREATE TABLE IF NOT EXISTS profiles (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    payload TEXT NOT NULL,
    sort_order INTEGER,
    created_at INTEGER,
    updated_at INTEGER
))";

// ---- older skills layouts

// One row per (directory, tool), the second schema version's layout.
inline constexpr std::string_view kCreateSkillsV2 = R"(CREATE TABLE skills (
    directory TEXT NOT NULL,
    app_type TEXT NOT NULL,
    installed BOOLEAN NOT NULL DEFAULT 0,
    installed_at INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY (directory, app_type)
))";

// The unified store as the third schema version created it; later steps add
// the other tools' flags, the content hash and the update time.
inline constexpr std::string_view kCreateSkillsV3 = R"(CREATE TABLE skills (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    description TEXT,
    directory TEXT NOT NULL,
    repo_owner TEXT,
    repo_name TEXT,
    repo_branch TEXT DEFAULT 'main',
    readme_url TEXT,
    enabled_claude BOOLEAN NOT NULL DEFAULT 0,
    enabled_codex BOOLEAN NOT NULL DEFAULT 0,
    enabled_gemini BOOLEAN NOT NULL DEFAULT 0,
    installed_at INTEGER NOT NULL DEFAULT 0
))";

}  // namespace velmora::database::sql
