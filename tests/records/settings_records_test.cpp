/*
 * Pins the JSON that the settings and status records write: which keys appear, in what order, and
 * which are left out when unset. A case table covers the different sources, and the tests after it
 * build records in code and compare the exact text. The key order belongs to the record and not to
 * the order of assignment, so moving or renaming a field there changes these expectations.
 */
#include <gtest/gtest.h>

#include "records/apps.hpp"
#include "records/case_table.hpp"
#include "records/io.hpp"
#include "records/settings.hpp"
#include "records/status.hpp"

namespace velmora::records::testing {
namespace {

// The count is per source: 84 lines run through three sources give 252 and just pass.
TEST(SettingsRecords, CaseTable) { EXPECT_GT(run_case_table("records_settings.jsonl", record_registry()), 250); }

TEST(SettingsRecords, DefaultFileHoldsThirteenKeysInOrder) {
  // Optional settings such as language and proxyConfirmed are unset here and leave no key.
  EXPECT_EQ(to_pretty(AppSettings{}),
            "{\n"
            "  \"showInTray\": true,\n"
            "  \"minimizeToTrayOnClose\": true,\n"
            "  \"useAppWindowControls\": false,\n"
            "  \"enableClaudePluginIntegration\": false,\n"
            "  \"skipClaudeOnboarding\": false,\n"
            "  \"launchOnStartup\": false,\n"
            "  \"silentStartup\": false,\n"
            "  \"enableFailoverToggle\": false,\n"
            "  \"showProfileSwitcher\": true,\n"
            "  \"preserveCodexOfficialAuthOnSwitch\": false,\n"
            "  \"unifyCodexSessionHistory\": false,\n"
            "  \"skillSyncMethod\": \"auto\",\n"
            "  \"skillStorageLocation\": \"zembra\"\n"
            "}");
}

TEST(SettingsRecords, FullRecordKeepsTableOrderAndReadsBack) {
  // The members are set in an order unlike the expected one. Seventeen of these lines add a key to
  // the thirteen defaults, giving thirty; skill_sync_method only changes a value that is written
  // anyway.
  AppSettings s;
  s.local_migrations.emplace();
  s.preferred_terminal = "kitty";
  s.backup_retain_count = 3;
  // Zero is a set value, distinct from unset, so backupIntervalHours must still appear. The same
  // holds for the false given to unify_codex_migrate_existing.
  s.backup_interval_hours = 0;
  s.webdav_backup = boost::json::value{{"k", 1}};
  s.s3_sync.emplace().bucket = "b";
  s.webdav_sync.emplace().status.last_sync_at = 1;
  s.skill_sync_method = SkillSyncMethod::Symlink;
  s.current_provider(AppType::Hermes) = "h";
  s.current_provider(AppType::Claude) = "c";
  s.hermes_config_dir = "/h";
  s.claude_config_dir = "/c";
  s.visible_apps.emplace().hermes = true;
  s.language = "zh";
  s.common_config_confirmed = true;
  s.unify_codex_migrate_existing = false;
  s.usage_dashboard_refresh_interval_ms = 1000;
  s.proxy_confirmed = true;
  const std::string compact = to_compact(s);
  std::vector<std::string> keys;
  auto value = to_value(s);
  for (const auto& m : value.as_object()) keys.emplace_back(m.key());
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "showInTray", "minimizeToTrayOnClose", "useAppWindowControls", "enableClaudePluginIntegration",
                      "skipClaudeOnboarding", "launchOnStartup", "silentStartup", "proxyConfirmed",
                      "usageDashboardRefreshIntervalMs", "enableFailoverToggle", "showProfileSwitcher",
                      "preserveCodexOfficialAuthOnSwitch", "unifyCodexSessionHistory", "unifyCodexMigrateExisting",
                      "commonConfigConfirmed", "language", "visibleApps", "claudeConfigDir", "hermesConfigDir",
                      "currentProviderClaude", "currentProviderHermes", "skillSyncMethod", "skillStorageLocation",
                      "webdavSync", "s3Sync", "webdavBackup", "backupIntervalHours", "backupRetainCount",
                      "preferredTerminal", "localMigrations"}));
  EXPECT_EQ(json::write_compact(value), compact);
  auto back = from_text<AppSettings>(to_pretty(s));
  ASSERT_TRUE(back) << back.error().to_string();
  // Comparing records and not text also catches a set member that the writer drops, which would be
  // missing from both texts.
  EXPECT_EQ(*back, s);
}

TEST(SettingsRecords, OmissionsOfSubRecords) {
  EXPECT_EQ(to_compact(LocalMigrations{}), "{}");
  // The empty third member leaves no key, while the zero counts and the false flag are written.
  CodexThirdPartyHistoryProviderBucketMigration bucket{"t", "p", {}, 0, 0, false};
  EXPECT_EQ(to_compact(bucket),
            R"({"completedAt":"t","targetProviderId":"p","migratedJsonlFiles":0,"migratedStateRows":0,"scannedHistoryFiles":false})");
  WebDavSyncStatus status;
  status.last_sync_at = 9;
  EXPECT_EQ(to_compact(status), R"({"lastSyncAt":9})");
  EXPECT_EQ(to_compact(VisibleApps{}),
            R"({"claude":true,"claude-desktop":true,"codex":true,"gemini":true,"grokbuild":false,"opencode":true,"openclaw":true,"hermes":false})");
  // only() turns on the one tool named and leaves the others false. This record has no
  // claude-desktop or openclaw key, unlike VisibleApps.
  EXPECT_EQ(to_compact(McpApps::only(AppType::Codex)),
            R"({"claude":false,"codex":true,"gemini":false,"grokbuild":false,"opencode":false,"hermes":false})");
  EXPECT_EQ(to_compact(ConfigStatus{true, "/x"}), R"({"exists":true,"path":"/x"})");
}

}  // namespace
}  // namespace velmora::records::testing
