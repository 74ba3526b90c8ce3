// The Codex history migrations on a fixture Codex home (made by
// tests/fixtures/codex_home/make_codex_home.py): moving session files and
// state rows between buckets with their backups, the official unify and its
// restore, and the start-up bucket and template migrations over stored
// providers.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <cstdlib>
#include <map>

#include "adapters/codex_history_migration.hpp"
#include "adapters/codex_history_startup.hpp"
#include "adapters/codex_history_unify.hpp"
#include "adapters/temp_home.hpp"
#include "database/dao/providers.hpp"
#include "database/database.hpp"
#include "records/provider.hpp"
#include "database/sqlite.hpp"
#include "formats/toml_document.hpp"

namespace velmora::adapters {
namespace {

using namespace testing;
using Rows = std::map<std::string, std::string>;

// Moves Codex sessions between provider buckets and back, and checks both places that hold the
// bucket: the first line of each session file and the threads table of the state databases. The
// fixture builds a Codex home and keeps the original file texts, so later comparisons can be byte
// for byte. Tests call the low-level steps directly, or go through the unify, restore and start-up
// functions, which also read and update the settings record. That record and the backup
// directories decide whether a later run acts or skips, so the order of steps within a test
// matters.
constexpr std::string_view kOpenai1 = "sessions/2026/05/01/rollout-2026-05-01T10-00-00-sess-openai-1.jsonl";
constexpr std::string_view kOpenai2 = "archived_sessions/rollout-2026-04-30T09-00-00-sess-openai-2.jsonl";
constexpr std::string_view kOpenrouter = "sessions/2026/05/02/rollout-2026-05-02T08-00-00-sess-openrouter.jsonl";
constexpr std::string_view kDeepseek = "sessions/2026/05/02/rollout-2026-05-02T09-00-00-sess-deepseek.jsonl";
constexpr std::string_view kOllama = "sessions/2026/05/03/rollout-2026-05-03T08-00-00-sess-ollama.jsonl";

// An ASSERT in a helper leaves only the helper, so after a failure here the caller goes on with an
// incomplete home.
void make_codex_home(const fs::path& dir) {
  // Both paths stand in single quotes for the shell, so they may contain spaces but no single
  // quote.
  std::string cmd = "python3 '" + std::string(VELMORA_SOURCE_DIR) + "/tests/fixtures/codex_home/make_codex_home.py' '" +
                    dir.string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

// Maps thread id to provider. If the database cannot be opened, a failure is recorded and the map
// is empty, so a caller's at() then throws. An error while stepping ends the loop just as the last
// row does.
Rows thread_rows(const fs::path& db) {
  Rows rows;
  auto conn = database::Connection::open(db.string());
  EXPECT_TRUE(conn);
  if (!conn) return rows;
  auto stmt = conn->prepare("SELECT id, model_provider FROM threads");
  EXPECT_TRUE(stmt);
  while (stmt && stmt->step().value_or(false)) rows[stmt->column_text(0)] = stmt->column_text(1);
  return rows;
}

// The provider of the first line of a session file.
std::string meta_provider(const fs::path& file) {
  // A text without a line feed gives npos, and substr then takes the whole text, so a one-line
  // file works too. A line that is JSON but lacks the payload or the provider throws instead of
  // returning "unparsable".
  auto text = read_file(file);
  auto value = json::parse(std::string_view(text).substr(0, text.find('\n')));
  if (!value) return "unparsable";
  return std::string(value->at("payload").at("model_provider").as_string());
}

// A root that does not exist gives an empty list instead of an exception. The iteration order is
// unspecified, so tests use element 0 only after asserting that there is exactly one, or look
// through them all.
std::vector<fs::path> dirs_in(const fs::path& root) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::directory_iterator it(root, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) out.push_back(it->path());
  return out;
}

class CodexHistory : public TempHomeTest {
 protected:
  void SetUp() override {
    // The base class must set up the home first, since codex() is derived from it.
    TempHomeTest::SetUp();
    make_codex_home(codex());
    // Taken before any test changes a file; these texts are the reference for "untouched" and
    // "restored".
    for (auto rel : {kOpenai1, kOpenai2, kOpenrouter, kDeepseek, kOllama}) original[std::string(rel)] = read_file(codex() / rel);
  }
  fs::path codex() const { return home() / ".codex"; }
  fs::path data() const { return tmp_ / "data"; }
  // `migrate` has three states: absent and false both lead to the same skip reason, and only true
  // allows existing history to move.
  void toggles(bool unify, std::optional<bool> migrate) {
    settings([&](records::AppSettings& s) {
      s.unify_codex_session_history = unify;
      s.unify_codex_migrate_existing = migrate;
    });
  }
  // Gives an error, a skip reason or the two counts as one string, in that order of precedence.
  std::string unify_outcome() {
    auto r = run_codex_official_history_unify();
    if (!r) return "error: " + r.error().to_string();
    if (r->skipped_reason) return *r->skipped_reason;
    return "files=" + std::to_string(r->migrated_jsonl_files) + " rows=" + std::to_string(r->migrated_state_rows);
  }
  std::string restore_outcome() {
    auto r = restore_unified_history();
    return r ? json::write_compact(to_json(*r)) : "error: " + r.error().to_string();
  }
  std::map<std::string, std::string> original;
  // Cleared so that a value from the machine cannot lead a migration to a state database outside
  // the temporary home.
  ScopedEnv sqlite_home_env_{"CODEX_SQLITE_HOME", std::nullopt};
};

TEST_F(CodexHistory, StateDatabasePathsComeFromSqliteHomeBeforeTheEnvironment) {
  auto db = [](const fs::path& dir) { return dir / "state_5.sqlite"; };
  // The Codex directory's own database is expected first in each row. A second one comes from
  // sqlite_home, or from the environment if that setting is unusable: the number 3 falls through
  // to /from-env, and two blanks in the environment count as unset. Naming the Codex directory
  // itself adds no duplicate, and "~" is expanded before a backslash as well as before a slash.
  struct Case {
    std::string config;
    std::optional<std::string> env;
    std::vector<fs::path> expected;
  } cases[] = {
      {"sqlite_home = \"~/state\"\n", "/from-env", {db(codex()), db(home() / "state")}},
      {"sqlite_home = \"" + codex().string() + "\"\n", std::nullopt, {db(codex())}},
      {"sqlite_home = = broken", "  ", {db(codex())}},
      {"sqlite_home = \"  \"\n", "~", {db(codex()), db(home())}},
      {"sqlite_home = 3\n", "/from-env", {db(codex()), db("/from-env")}},
      {"", "~\\win", {db(codex()), db(home() / "win")}},
  };
  for (const auto& c : cases) {
    ScopedEnv env("CODEX_SQLITE_HOME", c.env);
    EXPECT_EQ(get_codex_state_db_paths(codex(), c.config), c.expected) << c.config;
  }
  EXPECT_EQ(build_sql_placeholders(3), "?, ?, ?");
  EXPECT_EQ(build_sql_placeholders(0), "");
}

TEST_F(CodexHistory, OnlyMatchingSessionMetaLinesAreRewritten) {
  // The callback edits the payload in place and reports whether it did; false leaves the line as
  // it was.
  auto to_custom = [](boost::json::object& payload) {
    auto* p = payload.if_contains("model_provider");
    if (!p || !p->is_string() || p->as_string() != "deepseek") return false;
    *p = "custom";
    return true;
  };
  // The extra member 1.5 shows that values the callback does not touch survive the parse and the
  // rewrite.
  std::string meta = R"({"type":"session_meta","payload":{"id":"s","model_provider":"deepseek","n":1.5}})";
  std::string moved = R"({"type":"session_meta","payload":{"id":"s","model_provider":"custom","n":1.5}})";
  // An absent result means that no line changed, so the caller can tell "nothing to write" from a
  // new text.
  struct Case {
    std::string text;
    std::optional<std::string> expected;
  } cases[] = {
      // the meta line loses its carriage return, the others keep theirs
      {meta + "\r\nnext\r\n", moved + "\nnext\r\n"},
      // a missing final line feed stays missing; members keep their order
      {"first\n" + meta, "first\n" + moved},
      {R"({ "payload" : {"model_provider":"deepseek"}, "type":"session_meta" })", R"({"payload":{"model_provider":"custom"},"type":"session_meta"})"},
      // ids compare exactly
      {R"({"type":"session_meta","payload":{"model_provider":"DeepSeek"}})", std::nullopt},
      {R"({"type":"event_msg","payload":{"type":"session_meta","model_provider":"deepseek"}})", std::nullopt},
      {R"({"type":"session_meta","payload":"model_provider"})", std::nullopt},
      {R"({"type":"session_meta","payload":{"model_provider":"deepseek"})", std::nullopt},  // not JSON
      {R"(text mentioning \"session_meta\" and \"model_provider\")", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(rewrite_session_meta_lines(c.text, to_custom), c.expected) << c.text;
}

TEST_F(CodexHistory, MigrationMovesSourceBucketsAndKeepsBackups) {
  // A second state database outside the Codex directory, named by sqlite_home.
  fs::create_directories(tmp_ / "outside");
  // A copy of the fixture's database, so both hold the same threads and each should lose the same
  // rows to "custom".
  fs::copy_file(codex() / "state_5.sqlite", tmp_ / "outside" / "state_5.sqlite");
  write_file(codex() / "config.toml", "sqlite_home = \"" + (tmp_ / "outside").string() + "\"\n");
  // Depth 8 below `sessions` is visited, depth 9 is not.
  std::string deep_meta = R"({"type":"session_meta","payload":{"id":"deep","model_provider":"deepseek"}})" "\n";
  write_file(codex() / "sessions/1/2/3/4/5/6/7/8/d8.jsonl", deep_meta);
  write_file(codex() / "sessions/1/2/3/4/5/6/7/8/9/d9.jsonl", deep_meta);

  ProviderIdSet sources{"deepseek", "openrouter"};
  auto backup = create_codex_migration_backup_dir(kProviderMigrationBackupName);
  EXPECT_EQ(backup.parent_path(), data() / "backups" / "codex-history-provider-migration-v1");
  EXPECT_EQ(backup.filename().string().size(), 15u);  // %Y%m%d_%H%M%S
  // So far this is only a name. The directory appears with the first backup, which is why a run
  // that finds nothing leaves none behind.
  EXPECT_FALSE(fs::exists(backup));

  // Asked before the session files are changed, so an unwritable database is found while files and
  // rows still agree.
  ASSERT_TRUE(ensure_codex_state_dbs_writable(codex(), sources));
  auto files = migrate_codex_session_files(codex(), sources, backup);
  ASSERT_TRUE(files) << files.error().to_string();
  // The openrouter and deepseek fixtures and d8.jsonl make three; d9.jsonl lies too deep.
  EXPECT_EQ(*files, 3u);
  auto rows = migrate_codex_state_threads(codex(), sources, backup);
  ASSERT_TRUE(rows) << rows.error().to_string();
  // Two threads match in each of the two databases, so 2 + 2.
  EXPECT_EQ(*rows, 4u);

  EXPECT_EQ(meta_provider(codex() / kOpenrouter), "custom");
  EXPECT_EQ(meta_provider(codex() / kDeepseek), "custom");
  EXPECT_EQ(meta_provider(codex() / "sessions/1/2/3/4/5/6/7/8/9/d9.jsonl"), "deepseek");
  for (auto rel : {kOpenai1, kOpenai2, kOllama}) EXPECT_EQ(read_file(codex() / rel), original[std::string(rel)]) << rel;
  // Only the meta line changed; the CRLF message line kept its ending.
  auto deepseek = read_file(codex() / kDeepseek);
  // Compares everything after the first line feed with the original, because the first line is the
  // only one allowed to differ.
  EXPECT_EQ(deepseek.substr(deepseek.find('\n') + 1), original[std::string(kDeepseek)].substr(
                                                          original[std::string(kDeepseek)].find('\n') + 1));
  EXPECT_EQ(read_file(backup / "jsonl" / kDeepseek), original[std::string(kDeepseek)]);
  EXPECT_EQ(read_file(backup / "jsonl" / kOpenrouter), original[std::string(kOpenrouter)]);
  // Only files that are about to change are copied; ollama is not among the sources.
  EXPECT_FALSE(fs::exists(backup / "jsonl" / kOllama));

  Rows moved{{"sess-openai-1", "openai"},   {"sess-openai-2", "openai"}, {"sess-openrouter", "custom"},
             {"sess-deepseek", "custom"},   {"sess-ollama", "ollama"},   {"thread-only-openai", "openai"}};
  EXPECT_EQ(thread_rows(codex() / "state_5.sqlite"), moved);
  EXPECT_EQ(thread_rows(tmp_ / "outside" / "state_5.sqlite"), moved);
  // Full copies taken before the update; the outside one under `external`.
  EXPECT_EQ(thread_rows(backup / "state" / "state_5.sqlite").at("sess-deepseek"), "deepseek");
  auto external = dirs_in(backup / "state" / "external");
  ASSERT_EQ(external.size(), 1u);
  auto name = external[0].filename().string();
  // 16 characters, a dash and the 14 of state_5.sqlite: 31 in all. The original name alone could
  // not tell apart databases from different directories.
  EXPECT_EQ(name.size(), 16 + 1 + std::string("state_5.sqlite").size()) << name;
  EXPECT_TRUE(name.ends_with("-state_5.sqlite")) << name;
  EXPECT_EQ(thread_rows(external[0]).at("sess-openrouter"), "openrouter");

  // A second run finds nothing and creates no backup directory.
  auto again = backup.parent_path() / "again";
  // An error becomes 99, a count that is never expected, so a failure cannot pass for "nothing to
  // do".
  EXPECT_EQ(migrate_codex_session_files(codex(), sources, again).value_or(99), 0u);
  EXPECT_EQ(migrate_codex_state_threads(codex(), sources, again).value_or(99), 0u);
  EXPECT_FALSE(fs::exists(again));
  // Nothing to do and no failure without sources or without the table.
  EXPECT_EQ(migrate_codex_state_threads(codex(), {}, again).value_or(99), 0u);
  fs::remove(codex() / "state_5.sqlite");
  // Replaces the database with one that has no threads table. That adds no rows and is no error,
  // so the single ollama row of the outside copy gives the 1 below.
  ASSERT_TRUE(database::Connection::open((codex() / "state_5.sqlite").string())->exec("CREATE TABLE other (x)"));
  EXPECT_EQ(migrate_codex_state_threads(codex(), {"ollama"}, again).value_or(99), 1u);  // the outside one
}

TEST_F(CodexHistory, ASessionFileThatChangedIsNotOverwritten) {
  auto file = codex() / kDeepseek;
  auto stamp = session_file_stamp(file);
  ASSERT_TRUE(stamp);
  EXPECT_TRUE(ensure_session_file_unchanged(file, *stamp));
  // The added line makes the file three bytes longer, so the change can be noticed even if both
  // writes carry the same time.
  write_file(file, original[std::string(kDeepseek)] + "{}\n");
  auto changed = ensure_session_file_unchanged(file, *stamp);
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().to_string(), "Codex session file changed during migration: " + file.string());
  // A file that is not UTF-8 fails the run with the file's path.
  write_file(file, "\xff\xfe{}\n");
  auto bad = migrate_codex_session_files(codex(), {"deepseek"}, tmp_ / "b");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().to_string().find(file.string()), std::string::npos) << bad.error().to_string();
}

TEST_F(CodexHistory, UnifySkipReasonsComeInOrder) {
  // Each step removes the obstacle just reported, so the next check in the sequence becomes
  // visible. Here the switch is off although migration is requested, and the switch is reported.
  toggles(false, true);
  EXPECT_EQ(unify_outcome(), "unify_toggle_off");
  toggles(true, std::nullopt);
  EXPECT_EQ(unify_outcome(), "stock_migration_not_requested");
  toggles(true, false);
  EXPECT_EQ(unify_outcome(), "stock_migration_not_requested");
  toggles(true, true);
  settings([&](records::AppSettings& s) {
    // The nested optionals are empty at first, so each level needs emplace. The directory has to
    // be stored as codex_dir_key gives it, since that is the form it is matched by.
    s.local_migrations.emplace().codex_official_history_unify_v1.emplace().codex_config_dir = codex_dir_key(codex());
  });
  EXPECT_EQ(unify_outcome(), "already_migrated");
  // A record made for another directory does not count as done, so the run goes on to the live
  // configuration and stops there.
  settings([&](records::AppSettings& s) { s.local_migrations->codex_official_history_unify_v1->codex_config_dir = "/x"; });
  write_file(codex() / "config.toml", "model_provider = \"openai\"\n");
  EXPECT_EQ(unify_outcome(), "live_not_unified");
  // The spaces around the id are trimmed before it is compared.
  write_file(codex() / "config.toml", "model_provider = \" custom \"\n");
  // Two openai session files but three rows, because thread-only-openai exists only in the
  // database.
  EXPECT_EQ(unify_outcome(), "files=2 rows=3");
  EXPECT_EQ(unify_outcome(), "already_migrated");
  // Another Codex directory runs again.
  make_codex_home(tmp_ / "other");
  // The record now names the first home, so changing the directory makes the migration due again.
  settings([&](records::AppSettings& s) { s.codex_config_dir = (tmp_ / "other").string(); });
  EXPECT_EQ(unify_outcome(), "files=2 rows=3");
}

TEST_F(CodexHistory, RestorePutsBackWhatTheUnifyMoved) {
  EXPECT_FALSE(has_unify_history_backup());
  toggles(false, std::nullopt);
  EXPECT_EQ(restore_outcome(), R"({"restoredJsonlFiles":0,"restoredStateRows":0,"skippedReason":"no_backup_ledger"})");

  toggles(true, true);
  EXPECT_EQ(unify_outcome(), "files=2 rows=3");
  auto ledger = dirs_in(data() / "backups" / "codex-official-history-unify-v1");
  ASSERT_EQ(ledger.size(), 1u);
  // The ledger notes which Codex directory it came from; the restore later uses this to pick its
  // own ledgers.
  EXPECT_EQ(read_file(ledger[0] / "meta.json"), "{\n  \"codexConfigDir\": \"" + codex_dir_key(codex()) + "\"\n}");
  auto record = core::settings_snapshot().local_migrations->codex_official_history_unify_v1;
  ASSERT_TRUE(record);
  EXPECT_EQ(std::uint64_t(record->migrated_jsonl_files), 2u);
  EXPECT_EQ(record->target_provider_id, "custom");
  EXPECT_TRUE(record->completed_at.ends_with("+00:00")) << record->completed_at;
  EXPECT_EQ(meta_provider(codex() / kOpenai1), "custom");
  EXPECT_EQ(meta_provider(codex() / kOpenai2), "custom");
  EXPECT_TRUE(has_unify_history_backup());

  // A session begun under "custom" after the unify is in no backup.
  std::string fresh = R"({"type":"session_meta","payload":{"id":"sess-new","model_provider":"custom"}})" "\n";
  // The restore must go by the ids kept in the ledger and not by the bucket name, or this session
  // would wrongly end up under "openai".
  write_file(codex() / "sessions/2026/05/04/rollout-new.jsonl", fresh);

  // While unified history is on, a restore is refused, and nothing is moved by this call.
  EXPECT_EQ(restore_outcome(), R"({"restoredJsonlFiles":0,"restoredStateRows":0,"skippedReason":"unify_toggle_on"})");
  toggles(false, std::nullopt);
  // The counts match those of the unify, so everything it moved has come back.
  EXPECT_EQ(restore_outcome(), R"({"restoredJsonlFiles":2,"restoredStateRows":3})");
  // Equality to the byte covers the rewritten first lines as well, and shows that the three files
  // the unify never touched are still the same.
  for (auto rel : {kOpenai1, kOpenai2, kOpenrouter, kDeepseek, kOllama})
    EXPECT_EQ(read_file(codex() / rel), original[std::string(rel)]) << rel;
  EXPECT_EQ(read_file(codex() / "sessions/2026/05/04/rollout-new.jsonl"), fresh);
  EXPECT_EQ(thread_rows(codex() / "state_5.sqlite").at("thread-only-openai"), "openai");
  // The restore takes its own backup first, so these copies hold the state just before it, with
  // "custom" in place.
  auto safety = dirs_in(data() / "backups" / "codex-official-history-unify-restore-v1");
  ASSERT_EQ(safety.size(), 1u);
  EXPECT_EQ(meta_provider(safety[0] / "jsonl" / kOpenai1), "custom");
  EXPECT_EQ(thread_rows(safety[0] / "state" / "state_5.sqlite").at("sess-openai-1"), "custom");

  // The ledger still exists, hence a different reason from the one given at the start of the test,
  // but none of its sessions is left to move.
  EXPECT_EQ(restore_outcome(), R"({"restoredJsonlFiles":0,"restoredStateRows":0,"skippedReason":"nothing_to_restore"})");
  // A ledger of another Codex directory is ignored; one without meta.json belongs.
  write_file(ledger[0] / "meta.json", R"({"codexConfigDir":"/elsewhere"})");
  EXPECT_FALSE(has_unify_history_backup());
  EXPECT_EQ(restore_outcome(), R"({"restoredJsonlFiles":0,"restoredStateRows":0,"skippedReason":"no_backup_ledger"})");
  // Text that is not JSON names no directory, so the ledger is treated as if it had no meta.json.
  write_file(ledger[0] / "meta.json", "not json");
  EXPECT_TRUE(has_unify_history_backup());
}

TEST_F(CodexHistory, RestoreBindsThousandsOfThreadIdsInChunks) {
  // Built by hand and without meta.json, so the restore accepts it as belonging to the current
  // directory.
  auto ledger = data() / "backups" / "codex-official-history-unify-v1" / "20260101_000000";
  fs::create_directories(ledger / "state");
  // Sets up both sides of a restore: the ledger copy has the threads under "openai", the live
  // database has the same ids under "custom".
  for (auto [path, provider] : {std::pair{ledger / "state" / "state_5.sqlite", "openai"},
                                std::pair{codex() / "state_5.sqlite", "custom"}}) {
    // The fixture already made a live database with a threads table, and CREATE TABLE would fail
    // on it.
    fs::remove(path);
    auto conn = database::Connection::open(path.string());
    ASSERT_TRUE(conn);
    ASSERT_TRUE(conn->exec("CREATE TABLE threads (id TEXT PRIMARY KEY, model_provider TEXT)"));
    // One transaction for all the inserts; otherwise SQLite commits, and syncs, after each of
    // them.
    ASSERT_TRUE(conn->exec("BEGIN"));
    // 1200 ids are more than 999, a long-standing default cap on bound values in one SQLite
    // statement, so the restore has to split them.
    for (int i = 0; i < 1200; ++i) ASSERT_TRUE(conn->execute("INSERT INTO threads VALUES (?1, ?2)", "t" + std::to_string(i), std::string(provider)));
    // This thread is "custom" in the ledger as well, so it was never moved out of "openai" and
    // must not be counted or changed.
    ASSERT_TRUE(conn->execute("INSERT INTO threads VALUES (?1, ?2)", std::string("other"), std::string("custom")));
    ASSERT_TRUE(conn->exec("COMMIT"));
  }
  EXPECT_EQ(restore_outcome(), R"({"restoredJsonlFiles":0,"restoredStateRows":1200})");
  auto rows = thread_rows(codex() / "state_5.sqlite");
  // The first and the last id inserted, so that neither end of the chunked list is dropped.
  EXPECT_EQ(rows.at("t0"), "openai");
  EXPECT_EQ(rows.at("t1199"), "openai");
  EXPECT_EQ(rows.at("other"), "custom");
}

TEST(CodexKnownIds, RecognitionAndCollection) {
  EXPECT_TRUE(is_known_third_party_provider_id("OpenRouter"));
  // Recognition ignores case but does not trim: the leading space is enough to miss. Insertion,
  // below, does trim, and keeps the spelling it was given.
  EXPECT_FALSE(is_known_third_party_provider_id(" openrouter"));
  EXPECT_FALSE(is_known_third_party_provider_id("openai"));
  EXPECT_EQ(known_third_party_provider_entry("DeepSeek"), std::optional<std::string_view>("deepseek"));
  ProviderIdSet ids;
  insert_known_third_party_provider_id(ids, " OpenRouter ");
  // The shared target id is not a third-party source, so it is left out.
  insert_known_third_party_provider_id(ids, "custom");
  EXPECT_EQ(ids, (ProviderIdSet{"OpenRouter"}));

  // An id is collected when model_provider, at the root or in a profile, refers to it and a table
  // of that name exists. In the last row the zembra table has no reference and is not collected.
  // Profiles may be written as inline tables, as that row also shows, but provider tables may not.
  struct Case {
    std::string config;
    ProviderIdSet expected;
  } cases[] = {
      {"model_provider = \"deepseek\"\n", {}},  // no table of that name
      {"model_provider = \"deepseek\"\n[model_providers.deepseek]\n", {"deepseek"}},
      {"model_provider = \" Kimi \"\n[model_providers.Kimi]\n", {"Kimi"}},
      {"model_provider = \"kimi\"\nmodel_providers = { kimi = {} }\n", {}},  // inline tables do not count
      {"model_provider = \"custom\"\n[model_providers.kimi]\n[profiles.fast]\nmodel_provider = \"kimi\"\n"
       "[profiles.slow]\nmodel_provider = 3\n",
       {"kimi"}},
      {"profiles = { a = { model_provider = \"stepfun\" } }\n[model_providers.stepfun]\n[model_providers.zembra]\n",
       {"stepfun"}},
  };
  for (const auto& c : cases) {
    auto doc = formats::TomlDocument::parse(c.config);
    // The document is dereferenced next, so a parse failure has to stop the test here.
    ASSERT_TRUE(doc) << c.config;
    EXPECT_EQ(collect_codex_third_party_provider_ids(*doc), c.expected) << c.config;
  }
}

// ---------------------------------------------------------------- start-up migrations

class CodexStartupMigrations : public CodexHistory {
 protected:
  void SetUp() override {
    // The home must exist before the database is opened, because init() takes no path and has to
    // find its place from the surroundings.
    CodexHistory::SetUp();
    auto opened = database::Database::init();
    ASSERT_TRUE(opened) << opened.error().to_string();
    db = *opened;
  }
  // The id doubles as the name, so a provider can be recognized by it even without a
  // configuration. An absent `config` leaves the member out altogether, and stored_config must not
  // be asked for such a provider.
  void add(std::string id, std::optional<std::string> config, std::optional<std::string> category = std::nullopt,
           std::optional<std::string> type = std::nullopt) {
    records::Provider p;
    p.id = id;
    p.name = id;
    boost::json::object settings{{"auth", boost::json::object{}}};
    if (config) settings["config"] = *config;
    p.settings_config = settings;
    p.category = category;
    if (type) p.meta.emplace().provider_type = type;
    ASSERT_TRUE(database::ProviderStore{*db}.save_provider("codex", p));
  }
  std::string stored_config(std::string_view id) {
    auto p = database::ProviderStore{*db}.get_provider_by_id(id, "codex");
    if (!p || !*p) return "missing";
    return std::string((*p)->settings_config.at("config").as_string());
  }
  std::shared_ptr<database::Database> db;
};

TEST_F(CodexStartupMigrations, BucketSourcesAndTemplateRewrites) {
  const std::string kimi_config =
      "# mine\nmodel_provider = \"kimi\"  # routed\nmodel = \"k2\"\n\n[model_providers.kimi]\nname = \"Kimi\"\n"
      "base_url = \"https://kimi.example/v1\"\n";
  // The root already uses "custom"; only the profile refers to kimi, so this provider needs a
  // change in one line.
  const std::string profile_config =
      "model_provider = \"custom\"\n[model_providers.custom]\nname = \"mine\"\n[model_providers.kimi]\n"
      "name = \"kimi\"\n[profiles.fast]\nmodel_provider = \"kimi\"\n";
  add("openrouter-main", "model_provider = \"openrouter\"\n[model_providers.openrouter]\nname = \"OpenRouter\"\n");
  add("DeepSeek", std::nullopt);
  add("zembra-route", "model_provider = \"zembra\"\n[model_providers.zembra]\nname = \" DeepSeek \"\n");
  add("eflow", "model_provider = \"custom\"\n[model_providers.custom]\nname = \"E-FlowCode\"\n");
  add("ключ", kimi_config);
  add("profile-only", profile_config);
  add("broken-for-bucket", "model_provider = = nope");
  // This one and the next two are official in three different ways: by category, by the id
  // codex-official and by the type codex_oauth. Their configurations name third-party tables, yet
  // stepfun, siliconflow and minimax must be missing from the sources.
  add("official-cat", "model_provider = \"stepfun\"\n[model_providers.stepfun]\n", "official");
  add("codex-official", "model_provider = \"siliconflow\"\n[model_providers.siliconflow]\n");
  add("signin", "model_provider = \"minimax\"\n[model_providers.minimax]\n", std::nullopt, "codex_oauth");

  // The configuration that does not parse does not stop this migration; the other providers still
  // yield their ids.
  run_codex_history_provider_bucket_migration(*db);
  auto bucket = core::settings_snapshot().local_migrations->codex_third_party_history_provider_bucket_v1;
  ASSERT_TRUE(bucket);
  // The list is in byte order, so "DeepSeek" comes before "deepseek", and both spellings are kept
  // because ids compare exactly. The name "E-FlowCode" has become "eflowcode", in lower case and
  // without its dash.
  EXPECT_EQ(bucket->source_provider_ids,
            (std::vector<std::string>{"DeepSeek", "deepseek", "eflowcode", "kimi", "openrouter", "zembra"}));
  EXPECT_TRUE(bucket->scanned_history_files);
  // The openrouter and deepseek sessions, with one row each; ollama is no source because no stored
  // provider names it.
  EXPECT_EQ(std::uint64_t(bucket->migrated_jsonl_files), 2u);
  EXPECT_EQ(std::uint64_t(bucket->migrated_state_rows), 2u);
  EXPECT_EQ(meta_provider(codex() / kOpenrouter), "custom");

  // The unparsable configuration fails the template migration: nothing recorded.
  run_codex_provider_template_migration(*db);
  // Without a record the migration stays due, so it can finish once the broken provider has been
  // deleted.
  EXPECT_FALSE(core::settings_snapshot().local_migrations->codex_provider_template_v1);
  ASSERT_TRUE(database::ProviderStore{*db}.delete_provider("codex", "broken-for-bucket"));
  run_codex_provider_template_migration(*db);
  auto tmpl = core::settings_snapshot().local_migrations->codex_provider_template_v1;
  ASSERT_TRUE(tmpl);
  // eflow already uses "custom" and DeepSeek has no configuration, so neither is listed. The
  // Cyrillic id comes last because its UTF-8 bytes are above ASCII.
  EXPECT_EQ(tmpl->migrated_provider_ids,
            (std::vector<std::string>{"openrouter-main", "profile-only", "zembra-route", "ключ"}));

  // Comments and the untouched lines stay; the table takes the name custom.
  EXPECT_EQ(stored_config("ключ"),
            "# mine\nmodel_provider = \"custom\"  # routed\nmodel = \"k2\"\n\n[model_providers.custom]\nname = \"Kimi\"\n"
            "base_url = \"https://kimi.example/v1\"\n");
  // Only the profile's reference changes. The name custom is already taken by a table of its own,
  // so the kimi table stays where it is instead of being renamed over it.
  EXPECT_EQ(stored_config("profile-only"),
            "model_provider = \"custom\"\n[model_providers.custom]\nname = \"mine\"\n[model_providers.kimi]\n"
            "name = \"kimi\"\n[profiles.fast]\nmodel_provider = \"custom\"\n");
  EXPECT_EQ(stored_config("eflow"), "model_provider = \"custom\"\n[model_providers.custom]\nname = \"E-FlowCode\"\n");
  EXPECT_EQ(stored_config("official-cat"), "model_provider = \"stepfun\"\n[model_providers.stepfun]\n");
  EXPECT_EQ(stored_config("signin"), "model_provider = \"minimax\"\n[model_providers.minimax]\n");

  auto runs = dirs_in(data() / "backups" / "codex-history-provider-migration-v1");
  // More than one run may have left a directory here, so the loop looks for the backup in each of
  // them.
  ASSERT_FALSE(runs.empty());
  fs::path saved;
  for (const auto& run : runs)
    if (fs::exists(run / "providers" / "____-1de36a32af798da0.settings_config.json"))
      saved = run / "providers" / "____-1de36a32af798da0.settings_config.json";
  ASSERT_FALSE(saved.empty());
  auto content = parse(read_file(saved));
  EXPECT_EQ(content.at("providerId").as_string(), "ключ");
  // The backup holds the configuration from before the rewrite, still with kimi.
  EXPECT_EQ(content.at("settingsConfig").at("config").as_string(), kimi_config);
  // providerId is written first, ahead of the settings, and the JSON is indented by two spaces.
  EXPECT_TRUE(read_file(saved).starts_with("{\n  \"providerId\": "));

  EXPECT_EQ(codex_provider_backup_file_name("kimi"), "kimi-e4f9c522e1c89280.settings_config.json");
  EXPECT_EQ(codex_provider_backup_file_name(""), "provider-e3b0c44298fc1c14.settings_config.json");
  // The slash and the space both become underscores, so "a_b_c" would have the same readable part;
  // the suffix is what keeps such ids apart. In the Cyrillic name above, four letters gave four
  // underscores, one for each character and not for each byte.
  EXPECT_EQ(codex_provider_backup_file_name("a/b c"), "a_b_c-0af99a6091695385.settings_config.json");
}

TEST_F(CodexStartupMigrations, RecordsStopReRunsAndAnOldBucketRecordRunsAgain) {
  // No third-party provider: both record themselves.
  run_codex_history_provider_bucket_migration(*db);
  run_codex_provider_template_migration(*db);
  auto done = core::settings_snapshot().local_migrations;
  // A run that finds nothing is recorded as well, which is what keeps the next start from
  // searching again.
  ASSERT_TRUE(done && done->codex_third_party_history_provider_bucket_v1 && done->codex_provider_template_v1);
  EXPECT_TRUE(done->codex_third_party_history_provider_bucket_v1->source_provider_ids.empty());
  EXPECT_TRUE(done->codex_provider_template_v1->migrated_provider_ids.empty());

  // Added after the record was made, so the deepseek session would move if the migration ran
  // again.
  add("deepseek", std::nullopt);
  run_codex_history_provider_bucket_migration(*db);
  EXPECT_EQ(meta_provider(codex() / kDeepseek), "deepseek");  // already recorded
  settings([](records::AppSettings& s) {
    // A record whose flag is false counts as unfinished: the next run looks for sources afresh,
    // moves the session and sets the flag.
    s.local_migrations->codex_third_party_history_provider_bucket_v1->scanned_history_files = false;
  });
  run_codex_history_provider_bucket_migration(*db);
  EXPECT_EQ(meta_provider(codex() / kDeepseek), "custom");
  EXPECT_TRUE(core::settings_snapshot().local_migrations->codex_third_party_history_provider_bucket_v1->scanned_history_files);
}

}  // namespace
}  // namespace velmora::adapters
