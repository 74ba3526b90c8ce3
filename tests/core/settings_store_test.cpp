/*
 * Exercises the settings store against real files in a temporary directory and credential stores
 * held in memory. A change goes through modify() or a setter built for one field: the record is
 * normalised, secrets go to the credential store, and the JSON file is written without them. The
 * tests check that a failure at one of these steps leaves file, memory and credentials as they
 * were. They also cover damaged files, concurrent writers and a callback that throws. The
 * process-wide functions come near the end and need a credential store installed and a reload
 * first.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "base/log.hpp"
#include "core/files.hpp"
#include "core/settings_store.hpp"
#include "core/test_support.hpp"
#include "records/io.hpp"

namespace velmora::core {
namespace {

namespace fs = std::filesystem;
using base::log::Capture;
using base::log::Level;
using records::AppSettings;
using velmora::testing::read_file;
using velmora::testing::ScopedEnv;
using velmora::testing::TempDir;
using velmora::testing::write_file;

// The log target that the store's warnings are expected to carry.
constexpr std::string_view kSettingsTarget = "zembra_lib::settings";

// Gives each test its own directory and credential store. Stores opened within one test share
// both, which is how a restart is imitated: open a second store and see what it reads back.
class SettingsStoreTest : public ::testing::Test {
 protected:
  // The path is passed as a callable that captures the fixture, so the store must not outlive it.
  // Tests that need existing content write the file before calling this.
  std::unique_ptr<SettingsStore> open() {
    return std::make_unique<SettingsStore>(SettingsStore::Options{[this] { return file; }, credentials});
  }
  // The file's content read back as a record.
  AppSettings on_disk() {
    // A file that does not parse fails the test but does not end it: the caller gets a default
    // record and goes on.
    auto r = records::from_text<AppSettings>(read_file(file));
    EXPECT_TRUE(r) << (r ? "" : r.error().to_string());
    return r ? *r : AppSettings{};
  }

  // Must stay declared before file, whose initialiser uses it; members are initialised in order of
  // declaration.
  TempDir tmp;
  fs::path file = tmp / "data" / "settings.json";
  std::shared_ptr<MemoryCredentialStore> credentials = std::make_shared<MemoryCredentialStore>();
};

TEST_F(SettingsStoreTest, MissingFileGivesDefaultsAndNoFile) {
  Capture capture;
  auto store = open();
  EXPECT_EQ(store->snapshot(), AppSettings{});
  EXPECT_FALSE(fs::exists(file));
  // A missing file is the normal first start, so it must not log a warning.
  EXPECT_TRUE(capture.lines().empty());
  ASSERT_TRUE(store->modify([](AppSettings& s) { s.show_in_tray = false; }));
  // These 24 characters fix the layout: two spaces of indent, and showInTray as the first key.
  EXPECT_EQ(read_file(file).substr(0, 24), "{\n  \"showInTray\": false,");
  struct stat st {};
  ::stat(file.c_str(), &st);
  // The mask keeps the permission bits: owner read and write on the file, and owner access alone
  // on the directory the store created.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ::stat(file.parent_path().c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(SettingsStoreTest, LoadNormalises) {
  write_file(file, R"({"language":" en ","claudeConfigDir":"   ","codexConfigDir":" ~/codex ",
    "webdavSync":{"baseUrl":" ","username":"","password":""},
    "s3Sync":{"secretAccessKey":"only"}, "backupRetainCount":0, "theme":"dark"})");
  auto store = open();
  AppSettings s = store->snapshot();
  EXPECT_EQ(s.language, "en");
  EXPECT_EQ(s.claude_config_dir, std::nullopt);
  EXPECT_EQ(s.codex_config_dir, "~/codex");  // not expanded in the record
  // A sync record whose fields are all blank counts as absent. One filled field is enough to keep
  // it, as the S3 record with just a secret shows.
  EXPECT_EQ(s.webdav_sync, std::nullopt);
  ASSERT_TRUE(s.s3_sync);
  EXPECT_EQ(s.s3_sync->secret_access_key, "only");
  // The file says 0, but the getter never goes below 1.
  EXPECT_EQ(store->backup_retain_count(), 1u);
  {
    // The tilde is resolved when the override is asked for, not at load, so a HOME set after
    // opening still counts.
    ScopedEnv home("HOME", "/home/someone");
    EXPECT_EQ(store->codex_config_dir_override(), fs::path("/home/someone/codex"));
  }
  // Unsupported languages are dropped rather than kept. Case matters: "ZH" is not taken as "zh".
  for (const auto& [text, want] : std::vector<std::pair<std::string, std::optional<std::string>>>{
           {"fr", std::nullopt}, {"ZH", std::nullopt}, {"zh-TW", "zh-TW"}, {"ja", "ja"}}) {
    write_file(file, R"({"language":")" + text + "\"}");
    // Makes the open store take in the text just written behind its back.
    store->reload();
    EXPECT_EQ(store->snapshot().language, want) << text;
  }
}

TEST_F(SettingsStoreTest, BackupRetainCount) {
  auto store = open();
  // Unset gives the default of 10, a stored 0 is raised to 1, and 7 comes back as it is.
  EXPECT_EQ(store->backup_retain_count(), 10u);
  ASSERT_TRUE(store->modify([](AppSettings& s) { s.backup_retain_count = 0; }));
  EXPECT_EQ(store->backup_retain_count(), 1u);
  ASSERT_TRUE(store->modify([](AppSettings& s) { s.backup_retain_count = 7; }));
  EXPECT_EQ(store->backup_retain_count(), 7u);
}

TEST_F(SettingsStoreTest, SecretsLiveInTheCredentialStore) {
  auto store = open();
  records::WebDavSyncSettings webdav;
  webdav.base_url = "https://dav";
  webdav.username = "u";
  // The spaces are part of the secret: unlike language or directories, it must not be trimmed.
  webdav.password = " p w ";
  records::S3SyncSettings s3;
  s3.bucket = "b";
  s3.secret_access_key = "sk";
  ASSERT_TRUE(store->set_webdav_sync_settings(webdav));
  ASSERT_TRUE(store->set_s3_sync_settings(s3));

  // The records stay in the file with their secrets blanked; the values themselves are found in
  // the credential store.
  AppSettings file_view = on_disk();
  EXPECT_EQ(file_view.webdav_sync->password, "");
  EXPECT_EQ(file_view.s3_sync->secret_access_key, "");
  EXPECT_EQ(read_file(file).find("p w"), std::string::npos);
  EXPECT_EQ(credentials->entries().at(std::string(kWebdavPasswordAccount)), " p w ");
  EXPECT_EQ(credentials->entries().at(std::string(kS3SecretAccessKeyAccount)), "sk");

  // Code inside the program gets the real secret from the store, while the view for the frontend
  // has it blanked.
  EXPECT_EQ(store->webdav_sync_settings()->password, " p w ");
  AppSettings ui = store->for_frontend();
  EXPECT_EQ(ui.webdav_sync->password, "");
  EXPECT_EQ(ui.s3_sync->secret_access_key, "");

  // A restart reads them back.
  auto again = open();
  // The file holds empty secrets, so the new store can only have got these from the shared
  // credential store.
  EXPECT_EQ(again->webdav_sync_settings()->password, " p w ");
  EXPECT_EQ(again->s3_sync_settings()->secret_access_key, "sk");

  // Clearing a secret deletes its entry.
  ASSERT_TRUE(again->set_s3_sync_settings(std::nullopt));
  EXPECT_FALSE(credentials->entries().contains(std::string(kS3SecretAccessKeyAccount)));
}

TEST_F(SettingsStoreTest, FrontendViewDropsBackupAndSecretsOnly) {
  // The provider choice and the sync status must pass through to the frontend, so that the view
  // hides no more than it has to.
  write_file(file, R"({"webdavBackup":{"x":[1,2]},"currentProviderCodex":"p1",
    "webdavSync":{"baseUrl":"u","password":"pw","status":{"lastSyncAt":5}}})");
  auto store = open();
  AppSettings ui = store->for_frontend();
  EXPECT_EQ(ui.webdav_backup, std::nullopt);
  EXPECT_EQ(ui.current_provider_codex, "p1");
  EXPECT_EQ(ui.webdav_sync->status.last_sync_at, 5);
  EXPECT_EQ(ui.webdav_sync->password, "");
  // The view is a copy: the backup it leaves out is still in the store's own record.
  EXPECT_TRUE(store->snapshot().webdav_backup);
}

TEST_F(SettingsStoreTest, ClearSecretInAnOldFileMovesToTheCredentialStore) {
  // Loading is enough to move the secret: no modify() is called, yet the file is rewritten without
  // it.
  write_file(file, R"({"webdavSync":{"baseUrl":"https://dav","password":"old-secret"}})");
  auto store = open();
  EXPECT_EQ(store->webdav_sync_settings()->password, "old-secret");
  EXPECT_EQ(credentials->entries().at(std::string(kWebdavPasswordAccount)), "old-secret");
  EXPECT_EQ(read_file(file).find("old-secret"), std::string::npos);
}

TEST_F(SettingsStoreTest, SecretInClearStaysWhenNoCredentialStore) {
  // Must come before open(), because the load is what tries to move the secret.
  credentials->fail_with(CredentialError{CredentialError::Kind::Unavailable, "no bus"});
  write_file(file, R"({"webdavSync":{"baseUrl":"https://dav","password":"old-secret"}})");
  Capture capture;
  auto store = open();
  EXPECT_EQ(store->webdav_sync_settings()->password, "old-secret");
  // With nowhere else to put it, the secret stays in the file; removing it would lose the only
  // copy.
  EXPECT_NE(read_file(file).find("old-secret"), std::string::npos);
  EXPECT_EQ(capture.count(Level::Warn, "Couldn't access platform secure storage: no bus"), 1u);
}

TEST_F(SettingsStoreTest, CredentialFailureChangesNothing) {
  auto store = open();
  ASSERT_TRUE(store->modify([](AppSettings& s) { s.language = "en"; }));
  // Taken after a good save, so there is real content to compare once the next change fails.
  const std::string before = read_file(file);
  credentials->fail_with(CredentialError{CredentialError::Kind::Unavailable, "no Secret Service"});
  records::WebDavSyncSettings webdav;
  webdav.base_url = "https://dav";
  webdav.password = "p";
  auto r = store->set_webdav_sync_settings(webdav);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "Couldn't access platform secure storage: no Secret Service");
  EXPECT_EQ(read_file(file), before);
  // Memory must not run ahead of the file: the refused record is not visible either.
  EXPECT_EQ(store->webdav_sync_settings(), std::nullopt);
  // A save without secrets does not need the store.
  ASSERT_TRUE(store->modify([](AppSettings& s) { s.language = "zh"; }));
  EXPECT_EQ(on_disk().language, "zh");
}

// Fails only for one account, to see the other's entry put back.
class PartlyFailingStore final : public CredentialStore {
 public:
  // Public so that a test can seed and inspect entries without going through the failing set().
  MemoryCredentialStore inner;
  CredentialResult<std::optional<std::string>> get(std::string_view a) override { return inner.get(a); }
  CredentialResult<void> set(std::string_view a, std::string_view s) override {
    // Just this one set() fails. Reads, removals and the other account still work, so the store is
    // able to undo what it has done.
    if (a == kS3SecretAccessKeyAccount) return std::unexpected(CredentialError{CredentialError::Kind::Failure, "locked"});
    return inner.set(a, s);
  }
  CredentialResult<void> remove(std::string_view a) override { return inner.remove(a); }
};

TEST_F(SettingsStoreTest, LaterFailurePutsEarlierSecretsBack) {
  auto partly = std::make_shared<PartlyFailingStore>();
  (void)partly->inner.set(kWebdavPasswordAccount, "before");
  SettingsStore store({[this] { return file; }, partly});
  // The S3 secret cannot be stored, so the whole change fails: the WebDAV entry must read "before"
  // again, not "after", and no settings file may appear.
  auto r = store.modify([](AppSettings& s) {
    s.webdav_sync.emplace().base_url = "https://dav";
    s.webdav_sync->password = "after";
    s.s3_sync.emplace().bucket = "b";
    s.s3_sync->secret_access_key = "sk";
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "Platform secure storage failure: locked");
  EXPECT_EQ(partly->inner.entries().at(std::string(kWebdavPasswordAccount)), "before");
  EXPECT_FALSE(fs::exists(file));
}

// Counts the changes made to the entries, to see that none happened.
class WriteCountingStore final : public CredentialStore {
 public:
  MemoryCredentialStore inner;
  // Counts calls to set() and remove(), so an entry written and then taken back shows as 2, where
  // an empty map alone would look untouched.
  int writes = 0;
  CredentialResult<std::optional<std::string>> get(std::string_view a) override { return inner.get(a); }
  CredentialResult<void> set(std::string_view a, std::string_view s) override {
    ++writes;
    return inner.set(a, s);
  }
  CredentialResult<void> remove(std::string_view a) override {
    ++writes;
    return inner.remove(a);
  }
};

TEST_F(SettingsStoreTest, FailedWriteKeepsMemoryAndSecrets) {
  // A plain file stands where a directory is needed: nothing can be
  // written, and the error names the data directory itself.
  write_file(tmp / "blocked", "x");
  // In the first row the data directory exists as a plain file; in the second it cannot be created
  // because its parent is one. Both must report the data directory, not the settings file or the
  // parent.
  const std::pair<fs::path, fs::path> table[] = {
      {tmp / "blocked" / "settings.json", tmp / "blocked"},
      {tmp / "blocked" / "data" / "settings.json", tmp / "blocked" / "data"},
  };
  for (const auto& [settings_file, data_dir] : table) {
    // A fresh store for each row, so that counts and entries do not carry over.
    auto counting = std::make_shared<WriteCountingStore>();
    SettingsStore store({[&] { return settings_file; }, counting});
    auto r = store.modify([](AppSettings& s) {
      s.show_in_tray = false;
      s.webdav_sync.emplace().base_url = "https://dav";
      s.webdav_sync->password = "p";
    });
    ASSERT_FALSE(r) << settings_file;
    EXPECT_EQ(r.error().kind(), base::AppErrorKind::Io) << settings_file;
    EXPECT_EQ(r.error().path(), data_dir.string()) << settings_file;
    // true is the default, so the change to false did not reach memory.
    EXPECT_TRUE(store.snapshot().show_in_tray);
    // Zero means the failure came before any secret was touched, not that one was put back.
    EXPECT_EQ(counting->writes, 0) << settings_file;
    EXPECT_TRUE(counting->inner.entries().empty());
  }
}

TEST_F(SettingsStoreTest, HalfWrittenFileIsKeptAsideAndNothingIsLost) {
  AppSettings full;
  full.current_provider_claude = "p-claude";
  full.language = "zh";
  full.backup_interval_hours = 6;
  const std::string text = records::to_pretty(full);
  // Half of the text leaves the JSON object unclosed, like a write that was cut off, so parsing
  // stops at the end of input.
  const std::string half = text.substr(0, text.size() / 2);
  write_file(file, half);

  Capture capture;
  auto store = open();
  EXPECT_EQ(store->snapshot(), AppSettings{});
  ASSERT_EQ(capture.lines().size(), 1u);
  EXPECT_EQ(capture.lines()[0].target, kSettingsTarget);
  EXPECT_TRUE(capture.lines()[0].message.starts_with("解析设置文件失败，将使用默认设置。路径: " + file.string() +
                                                     ", 错误: EOF while parsing"))
      << capture.lines()[0].message;
  // Nothing is written until a change.
  EXPECT_EQ(read_file(file), half);

  // The first save after a failed load must put the unreadable text aside before replacing it, or
  // the user's old settings would be gone.
  ASSERT_TRUE(store->modify([](AppSettings& s) { s.show_in_tray = false; }));
  std::vector<fs::path> aside;
  for (const auto& entry : fs::directory_iterator(file.parent_path()))
    if (entry.path().filename().string().starts_with("settings.json.corrupt-")) aside.push_back(entry.path());
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(read_file(aside[0]), half);
  // The warning names the kept file, so the user can find it.
  EXPECT_EQ(capture.count(Level::Warn, aside[0].string()), 1u);
  EXPECT_FALSE(on_disk().show_in_tray);

  // Only the first save keeps the old file aside.
  ASSERT_TRUE(store->modify([](AppSettings& s) { s.show_in_tray = true; }));
  std::size_t count = 0;
  // Each comparison adds 1 or 0 to the count.
  for (const auto& entry : fs::directory_iterator(file.parent_path()))
    count += entry.path().filename().string().starts_with("settings.json.corrupt-");
  EXPECT_EQ(count, 1u);
}

TEST_F(SettingsStoreTest, FileThatIsNotUtf8IsWarnedAboutAndKept) {
  // The byte FF never occurs in UTF-8, so reading fails before the JSON is looked at.
  write_file(file, "{\"language\":\"\xFF\"}");
  Capture capture;
  auto store = open();
  EXPECT_EQ(capture.count(Level::Warn, "stream did not contain valid UTF-8"), 1u);
  // A change that alters nothing still saves, and that is enough to put the bad file aside.
  ASSERT_TRUE(store->modify([](AppSettings&) {}));
  bool kept = false;
  for (const auto& entry : fs::directory_iterator(file.parent_path()))
    kept = kept || entry.path().filename().string().starts_with("settings.json.corrupt-");
  EXPECT_TRUE(kept);
}

TEST_F(SettingsStoreTest, EightThreadsLoseNoUpdate) {
  auto store = open();
  constexpr int kRounds = 40;
  std::atomic<bool> done{false};
  std::atomic<int> bad_reads{0};
  // The file is only ever replaced whole, and its count never goes back.
  std::thread watcher([&] {
    // The highest count seen so far. The watcher reads the file without any lock of the store, so
    // a partial write would show up as a parse error.
    std::uint32_t last = 0;
    while (!done.load()) {
      std::error_code ec;
      // Before the first save there is no file, which is not an error.
      if (!fs::exists(file, ec)) continue;
      auto r = records::from_text<AppSettings>(read_file(file));
      if (!r) {
        ++bad_reads;
        continue;
      }
      std::uint32_t now = r->backup_retain_count.value_or(0);
      // A lower count would mean that an older record had replaced a newer one.
      if (now < last) ++bad_reads;
      last = now;
    }
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < 8; ++t) {
    writers.emplace_back([&, t] {
      // Each writer has its own app type, so the provider it writes last must survive. The list
      // needs at least eight entries for this index.
      auto app = records::kAllAppTypes[static_cast<std::size_t>(t)];
      for (int i = 0; i < kRounds; ++i) {
        auto r = store->modify([&](AppSettings& s) {
          // Reading and adding happen inside the callback. Done outside, from a snapshot, two
          // threads could start from the same value and lose an update.
          s.backup_retain_count = s.backup_retain_count.value_or(0) + 1;
          s.current_provider(app) = "p" + std::to_string(i);
        });
        // Inside a lambda a failed ASSERT returns from the lambda, ending this writer but not the
        // test.
        ASSERT_TRUE(r);
      }
    });
  }
  for (auto& w : writers) w.join();
  // The order matters: the writers finish first, then the flag lets the watcher leave its loop,
  // and only then can it be joined.
  done = true;
  watcher.join();
  EXPECT_EQ(bad_reads.load(), 0);
  AppSettings memory = store->snapshot();
  // The count starts unset and is taken as 0, so 8 writers of 40 rounds give 320.
  EXPECT_EQ(memory.backup_retain_count, 8u * kRounds);
  for (auto app : records::kAllAppTypes) EXPECT_EQ(memory.current_provider(app), "p" + std::to_string(kRounds - 1));
  EXPECT_EQ(on_disk(), memory);
  // The record has no secrets, so nothing is blanked and the file must equal its printed form byte
  // for byte.
  EXPECT_EQ(read_file(file), records::to_pretty(memory));
}

TEST_F(SettingsStoreTest, UpdateNormalisesTheWholeRecord) {
  auto store = open();
  AppSettings incoming;
  incoming.language = " ja ";
  incoming.hermes_config_dir = "  ";
  incoming.webdav_sync.emplace();  // nothing in it: dropped
  // A whole record from a caller goes through the same clean-up as one loaded from disk, so memory
  // and file agree.
  ASSERT_TRUE(store->update(incoming));
  AppSettings s = store->snapshot();
  EXPECT_EQ(s.language, "ja");
  EXPECT_EQ(s.hermes_config_dir, std::nullopt);
  EXPECT_EQ(s.webdav_sync, std::nullopt);
  EXPECT_EQ(on_disk(), s);
}

TEST_F(SettingsStoreTest, SyncStatusNeedsItsRecord) {
  auto store = open();
  records::WebDavSyncStatus status;
  status.last_sync_at = 42;
  // There is no WebDAV record to hold the status. The call succeeds, but must not create a record
  // just for it.
  ASSERT_TRUE(store->set_webdav_sync_status(status));
  EXPECT_TRUE(fs::exists(file));  // saved, unchanged
  EXPECT_EQ(store->snapshot(), AppSettings{});
  ASSERT_TRUE(store->modify([](AppSettings& s) { s.s3_sync.emplace().bucket = "b"; }));
  // Now that the S3 record exists the status is kept; both kinds of sync take the same status
  // type.
  ASSERT_TRUE(store->set_s3_sync_status(status));
  EXPECT_EQ(store->s3_sync_settings()->status.last_sync_at, 42);
  EXPECT_NE(read_file(file).find("\"status\": {\n      \"lastSyncAt\": 42\n    }"), std::string::npos);
}

TEST_F(SettingsStoreTest, CodexMigrationMarkers) {
  auto store = open();
  records::CodexOfficialHistoryUnifyMigration unify{"2024-01-01T00:00:00Z", "p", 3, 4, std::nullopt};
  auto recorded = store->record_official_history_unify_migration(unify);
  // Two results in one: the outer says whether the save worked, the inner whether the marker was
  // recorded. With the switches unset the inner is false.
  ASSERT_TRUE(recorded);
  EXPECT_FALSE(*recorded);
  EXPECT_TRUE(fs::exists(file));  // written even so
  EXPECT_EQ(store->snapshot().local_migrations, std::nullopt);

  ASSERT_TRUE(store->modify([](AppSettings& s) {
    s.unify_codex_session_history = true;
    s.unify_codex_migrate_existing = true;
  }));
  // The same marker is accepted now that both switches are on.
  recorded = store->record_official_history_unify_migration(unify);
  ASSERT_TRUE(recorded);
  EXPECT_TRUE(*recorded);
  EXPECT_EQ(store->snapshot().local_migrations->codex_official_history_unify_v1, unify);
  ASSERT_TRUE(store->clear_unify_codex_migrate_existing());
  EXPECT_EQ(store->snapshot().unify_codex_migrate_existing, std::nullopt);
  ASSERT_TRUE(store->clear_official_history_unify_record());
  // Clearing leaves an empty record rather than nullopt, and it is saved as {}.
  EXPECT_EQ(store->snapshot().local_migrations, records::LocalMigrations{});
  EXPECT_NE(read_file(file).find("\"localMigrations\": {}"), std::string::npos);

  records::CodexThirdPartyHistoryProviderBucketMigration bucket{"t", "target", {}, 1, 2, true};
  // This marker does not depend on unify_codex_migrate_existing, which was cleared above.
  ASSERT_TRUE(store->record_history_provider_bucket_migration(bucket));
  EXPECT_EQ(on_disk().local_migrations->codex_third_party_history_provider_bucket_v1, bucket);
}

// Stands in for the provider database. It ignores the app type, and broken affects just
// has_provider(), so a failed lookup can be tested apart from a missing provider.
class FakeDirectory final : public ProviderDirectory {
 public:
  std::vector<std::string> ids;
  std::optional<std::string> current;
  bool broken = false;
  Result<bool> has_provider(AppType, std::string_view id) override {
    if (broken) return std::unexpected(base::AppError::database("locked"));
    return std::find(ids.begin(), ids.end(), id) != ids.end();
  }
  Result<std::optional<std::string>> current_provider_id(AppType) override { return current; }
};

TEST_F(SettingsStoreTest, EffectiveCurrentProvider) {
  auto store = open();
  FakeDirectory db;
  db.ids = {"a", "b"};
  db.current = "b";
  EXPECT_EQ(*store->effective_current_provider(db, AppType::Codex), "b");  // no local choice

  ASSERT_TRUE(store->set_current_provider(AppType::Codex, "a"));
  // The local choice wins over the database's "b" as long as the database knows it.
  EXPECT_EQ(*store->effective_current_provider(db, AppType::Codex), "a");

  // A failed lookup is passed on, not read as "missing": otherwise a locked database would wipe a
  // valid choice. The choice "a" is still there for the next step.
  db.broken = true;
  auto failed = store->effective_current_provider(db, AppType::Codex);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(), "数据库错误: locked");
  db.broken = false;

  // The chosen provider is now really gone. The getter therefore changes state: it warns, clears
  // the choice in memory and in the file, and answers with the database's "b".
  db.ids = {"b"};
  Capture capture;
  EXPECT_EQ(*store->effective_current_provider(db, AppType::Codex), "b");
  EXPECT_TRUE(capture.contains(Level::Warn, kSettingsTarget,
                               "本地 settings 中的供应商 a (codex) 在数据库中不存在，将清理并 fallback 到数据库"));
  EXPECT_EQ(store->current_provider(AppType::Codex), std::nullopt);
  EXPECT_EQ(read_file(file).find("currentProviderCodex"), std::string::npos);
}

TEST_F(SettingsStoreTest, AbortedChangePoisonsButTheStoreGoesOn) {
  auto store = open();
  ASSERT_TRUE(store->set_current_provider(AppType::Claude, "p"));
  // The exception reaches the caller, and the store remembers that a change was aborted.
  EXPECT_THROW((void)store->modify([](AppSettings& s) {
    s.show_in_tray = false;
    throw std::runtime_error("boom");
  }),
               std::runtime_error);
  // Set up after the throw, so the count below covers the warning from snapshot() alone.
  Capture capture;
  EXPECT_TRUE(store->snapshot().show_in_tray);  // the change never landed
  EXPECT_EQ(capture.count(Level::Warn, "设置锁已毒化，使用恢复值: poisoned lock: another task failed inside"), 1u);
  // The readers that answer "absent" with a poisoned lock.
  EXPECT_EQ(store->current_provider(AppType::Claude), std::nullopt);
  EXPECT_EQ(store->webdav_sync_settings(), std::nullopt);
  // Changes go on after the warning.
  ASSERT_TRUE(store->modify([](AppSettings& s) { s.language = "en"; }));
  EXPECT_EQ(on_disk().language, "en");
}

TEST(SettingsGlobal, ProcessWideStoreUsesTheDataDirectory) {
  TempDir tmp;
  ScopedEnv env("ZEMBRA_TEST_HOME", tmp.path().string());
  auto memory = std::make_shared<MemoryCredentialStore>();
  // Installed before the reload, so that loading and saving below use this store. The reload then
  // drops what an earlier test may have left in the process-wide settings.
  set_credential_store(memory);
  reload_settings();
  ASSERT_TRUE(set_settings_current_provider(AppType::Gemini, "g1"));
  EXPECT_EQ(settings_current_provider(AppType::Gemini), "g1");
  // Reads the file rather than memory, to show that the choice was saved.
  EXPECT_EQ(load_settings_file().current_provider_gemini, "g1");
  EXPECT_TRUE(fs::exists(tmp / ".velmora" / "settings.json"));
  EXPECT_EQ(get_backup_retain_count(), 10u);
  // The process-wide credential store outlives this test, so the one in memory is replaced before
  // leaving.
  set_credential_store(std::make_shared<UnavailableCredentialStore>("none"));
}

TEST(ExpandTilde, UsesTheSystemHome) {
  ScopedEnv home("HOME", "/home/me");
  // Set to another place to show that expansion ignores it, although get_home_dir() follows it.
  ScopedEnv test_home("ZEMBRA_TEST_HOME", "/elsewhere");
  EXPECT_EQ(expand_tilde_path("~"), fs::path("/home/me"));
  EXPECT_EQ(expand_tilde_path("~/a/b"), fs::path("/home/me/a/b"));
  // A backslash after the tilde works as a separator too, but "~user" is not looked up and stays
  // as written.
  EXPECT_EQ(expand_tilde_path("~\\a"), fs::path("/home/me/a"));
  EXPECT_EQ(expand_tilde_path("~user/a"), fs::path("~user/a"));
  EXPECT_EQ(expand_tilde_path("/abs"), fs::path("/abs"));
}

}  // namespace
}  // namespace velmora::core
