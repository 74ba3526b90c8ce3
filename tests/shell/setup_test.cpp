/*
 * Drives run_setup through a fake storage and scripted dialogs, then checks the locale and home
 * directory lookups on their own. A test puts files in its directory, fills in the results and
 * answers it wants, calls the fixture's run, and compares the outcome, the recorded call order,
 * the dialogs, the status held in core and the log text. That status and the log directory belong
 * to the whole process, so the fixture resets the status around each test, and log checks have to
 * follow the run they are about. The case of an unusable log directory runs the built program as a
 * child process instead.
 */
#include "shell/setup.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "core/app_state.hpp"
#include "shell/crash_log.hpp"
#include "shell/process.hpp"

namespace velmora::shell {
namespace {

using velmora::testing::TempDir;

// One root for the whole test program: the crash-log directory (and so the
// log directory) is fixed by the first setup of the process.
TempDir& root() {
  // Built on first use and kept until the program exits, so the directory handed to the first
  // setup outlives the test that made it.
  static TempDir dir;
  return dir;
}

using velmora::testing::read_file;

// Reads the file afresh on each call. As every start begins a new log, the text covers the latest
// run only, which is what lets tests assert that a line is absent.
std::string log_text() { return read_file(crash::crash_log_dir() / "logs" / "velmora.log"); }

// Notes the steps in `calls` and answers from the public fields, which a test sets before run. The
// directory, language, repository, setting and installed-count methods leave no entry, so a
// comparison with the full list says nothing about them.
class FakeStorage : public StartupStorage {
 public:
  explicit FakeStorage(std::filesystem::path dir) : dir_(std::move(dir)) {}

  void apply_store_override() override { calls.push_back("store"); }
  std::filesystem::path app_config_dir() override { return dir_; }
  void init_event_sink(const std::shared_ptr<commands::AppHandle>&) override { calls.push_back("sink"); }
  std::string ui_language() override { return language; }
  base::Result<void> load_legacy_config() override {
    calls.push_back("load");
    return next(legacy_loads);
  }
  base::Result<std::optional<std::uint32_t>> precheck_db_version(const std::filesystem::path&) override {
    calls.push_back("precheck");
    return db_version;
  }
  // The limit the version tests are built around: 14 goes on, 15 is refused.
  std::uint32_t supported_schema_version() const override { return 14; }
  base::Result<void> open_database(const std::filesystem::path&) override {
    calls.push_back("open");
    return next(opens);
  }
  base::Result<void> migrate_legacy_config() override {
    calls.push_back("migrate");
    return migration;
  }
  void create_app_state(const std::shared_ptr<commands::AppHandle>&) override { calls.push_back("state"); }
  base::Result<std::size_t> init_default_skill_repos() override { return repos; }
  base::Result<std::optional<std::string>> get_setting(std::string_view key) override {
    // setting_read serves only as an error switch: once it holds an error every read fails,
    // whatever `settings` contains.
    if (!setting_read) return std::unexpected(setting_read.error());
    auto it = settings.find(std::string(key));
    // An absent key is a successful read without a value, distinct from the failed read above.
    if (it == settings.end()) return std::nullopt;
    return it->second;
  }
  base::Result<void> set_setting(std::string_view key, std::string_view value) override {
    // Writes go to the map that get_setting reads, so a test can look up the flag after the run.
    settings[std::string(key)] = std::string(value);
    return {};
  }
  base::Result<std::size_t> installed_skill_count() override { return installed; }
  base::Result<std::size_t> migrate_skills_to_ssot() override {
    calls.push_back("skills");
    return skills;
  }
  void start_codex_startup_migrations() override { calls.push_back("codex"); }

  std::vector<std::string> calls;
  std::string language = "en";
  // One entry is used up per call, and an empty queue means success. Two queued errors therefore
  // make the third call succeed.
  std::deque<base::Result<void>> legacy_loads, opens;
  // By default the check succeeds but finds no version.
  base::Result<std::optional<std::uint32_t>> db_version = std::optional<std::uint32_t>{};
  base::Result<void> migration;
  base::Result<std::size_t> repos = std::size_t{0};
  base::Result<void> setting_read;
  std::map<std::string, std::string> settings;
  base::Result<std::size_t> installed = std::size_t{0};
  base::Result<std::size_t> skills = std::size_t{0};

 private:
  static base::Result<void> next(std::deque<base::Result<void>>& q) {
    if (q.empty()) return {};
    // Copied before the pop, which destroys the element that front() refers to.
    auto r = q.front();
    q.pop_front();
    return r;
  }
  std::filesystem::path dir_;
};

// Hands out the answers in order and keeps every dialog for later checks.
class ScriptedDialogs : public DialogProvider {
 public:
  DialogAnswer ask(const MessageDialog& d) override {
    shown.push_back(d);
    // With no answer left the dialog counts as dismissed, which ends setup. A dialog the test did
    // not expect thus cannot send it round the retry loop forever.
    if (answers.empty()) return DialogAnswer::Dismissed;
    auto a = answers.front();
    answers.pop_front();
    return a;
  }
  std::deque<DialogAnswer> answers;
  std::vector<MessageDialog> shown;
};

// Gives each test a directory of its own, while dialogs and window last for the whole test: a test
// that calls run several times sees the dialogs of all its runs in `shown`.
class Setup : public ::testing::Test {
 protected:
  void SetUp() override {
    core::reset_startup_status();
    // Named after the test, so a config.json or velmora.db left by one test cannot change the path
    // another takes.
    dir = root().path() / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::create_directories(dir);
  }
  void TearDown() override { core::reset_startup_status(); }

  base::Result<SetupOutcome> run(FakeStorage& storage) {
    SetupContext c{storage, dialogs, nullptr, window, false, {}};
    return run_setup(c);
  }

  std::filesystem::path dir;
  ScriptedDialogs dialogs;
  WindowModel window;
};

TEST_F(Setup, AFreshDataDirectoryRunsEveryStepWithoutAskingAnything) {
  FakeStorage s(dir);
  auto r = run(s);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->kind, SetupOutcome::Kind::Completed);
  // No "load" or "migrate" without a legacy file, and no "skills" without its flag.
  EXPECT_EQ(s.calls, (std::vector<std::string>{"store", "sink", "precheck", "open", "state", "codex"}));
  EXPECT_TRUE(dialogs.shown.empty());
  EXPECT_FALSE(core::read_init_error());
  EXPECT_EQ(log_text().find("检测到旧版配置文件"), std::string::npos);
}

TEST_F(Setup, ADatabaseNewerThanThisBuildStopsEarlyWithTheStartUpError) {
  FakeStorage s(dir);
  // One above the supported 14, the smallest version that must be refused.
  s.db_version = std::optional<std::uint32_t>{15};
  auto r = run(s);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->kind, SetupOutcome::Kind::StoppedEarly);
  EXPECT_EQ(s.calls, (std::vector<std::string>{"store", "sink", "precheck"}));  // no open, no state
  auto error = core::read_init_error();
  ASSERT_TRUE(error);
  // The payload carries the database path, the message, a kind, and the found and supported
  // versions, in that order.
  EXPECT_EQ(*error, (records::InitErrorPayload{(dir / "velmora.db").string(),
                                                "数据库版本过新（15），当前应用仅支持 14，请升级应用后再尝试。",
                                                "db_version_too_new", 15u, 14u}));
  // The window has to be brought up even though setup stopped before the app state existed.
  EXPECT_TRUE(window.state().visible);
  EXPECT_TRUE(window.state().focused);
  EXPECT_NE(log_text().find("[WARN][zembra_lib] 数据库版本过新（v15），引导用户在应用内升级应用"), std::string::npos)
      << log_text();
}

// A version equal to the supported one, no version at all and a failed check all lead to a
// completed setup; only the failed check has a log line to look for.
TEST_F(Setup, VersionCheckOutcomesThatGoOn) {
  struct Case {
    base::Result<std::optional<std::uint32_t>> version;
    std::string log;
  } cases[] = {
      {std::optional<std::uint32_t>{14}, ""},
      {std::optional<std::uint32_t>{}, ""},
      {std::unexpected(base::AppError::database("file is not a database")),
       "[WARN][zembra_lib] 预检数据库版本失败，继续正常初始化流程: 数据库错误: file is not a database"},
  };
  for (auto& c : cases) {
    FakeStorage s(dir);
    s.db_version = c.version;
    auto r = run(s);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->kind, SetupOutcome::Kind::Completed);
    EXPECT_FALSE(core::read_init_error());
    if (!c.log.empty()) {
      EXPECT_NE(log_text().find(c.log), std::string::npos) << log_text();
    }
  }
}

TEST_F(Setup, DatabaseFailuresAskRetryOrExitWithoutLimit) {
  FakeStorage s(dir);
  // Selects the Chinese dialog texts; the other tests keep the default "en".
  s.language = "zh";
  // Two failures and two retries: opens one and two fail and each shows a dialog, then the empty
  // queue lets the third succeed. Hence three "open" entries but two dialogs.
  s.opens = {std::unexpected(base::AppError::database("database is locked")),
             std::unexpected(base::AppError::database("database is locked"))};
  dialogs.answers = {DialogAnswer::Confirm, DialogAnswer::Confirm};
  auto r = run(s);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->kind, SetupOutcome::Kind::Completed);
  EXPECT_EQ(std::count(s.calls.begin(), s.calls.end(), "open"), 3);
  ASSERT_EQ(dialogs.shown.size(), 2u);
  const auto& d = dialogs.shown[0];
  EXPECT_EQ(d.title, "数据库初始化失败");
  EXPECT_EQ(d.confirm_label, "重试");
  EXPECT_EQ(d.cancel_label, "退出");
  // Only the beginning is compared, up to the blank line after the path; the path differs from run
  // to run, so it is built from `dir`.
  EXPECT_TRUE(d.message.starts_with("初始化数据库或迁移数据库结构时发生错误：\n\n数据库错误: database is locked\n\n数据库文件路径：\n" +
                                    (dir / "velmora.db").string() + "\n\n"))
      << d.message;
  auto log = log_text();
  EXPECT_NE(log.find("[ERROR][zembra_lib] Failed to init database: 数据库错误: database is locked"), std::string::npos);
  EXPECT_NE(log.find("[INFO][zembra_lib] 用户选择重试初始化数据库"), std::string::npos);
}

TEST_F(Setup, ExitOrADismissedDialogEndsWithCodeOne) {
  // Closing the dialog without choosing must have the same effect as choosing to exit.
  for (auto answer : {DialogAnswer::Cancel, DialogAnswer::Dismissed}) {
    FakeStorage s(dir);
    s.opens = {std::unexpected(base::AppError::database("disk I/O error"))};
    dialogs.answers = {answer};
    auto r = run(s);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->kind, SetupOutcome::Kind::Exit);
    EXPECT_EQ(r->exit_code, 1);
    // The app state must not be created on top of a database that did not open.
    EXPECT_EQ(std::count(s.calls.begin(), s.calls.end(), "state"), 0);
    EXPECT_NE(log_text().find("[INFO][zembra_lib] 用户选择退出程序"), std::string::npos);
  }
  // The dialogs of both rounds are in the list; back() is the one from the dismissed round.
  EXPECT_EQ(dialogs.shown.back().title, "Database Initialization Failed");
}

TEST_F(Setup, ABrokenLegacyFileBesideAMissingDatabaseAsksBeforeAnythingIsCreated) {
  // The temporary stream closes at the end of the statement, so the file is complete before run.
  // Its content is not parsed here, as the failure comes from legacy_loads; what counts is that
  // config.json exists and velmora.db does not.
  std::ofstream(dir / "config.json") << "{broken";
  FakeStorage s(dir);
  s.legacy_loads = {std::unexpected(base::AppError::config("config.unsupported_v1"))};
  dialogs.answers = {DialogAnswer::Cancel};
  auto r = run(s);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->kind, SetupOutcome::Kind::Exit);
  EXPECT_EQ(r->exit_code, 1);
  // The legacy file is loaded before the version check and the open, so leaving at this dialog
  // happens before either is reached.
  EXPECT_EQ(s.calls, (std::vector<std::string>{"store", "sink", "load"}));  // no database opened
  ASSERT_EQ(dialogs.shown.size(), 1u);
  EXPECT_EQ(dialogs.shown[0].title, "Migration Failed");
  EXPECT_EQ(dialogs.shown[0].confirm_label, "Retry");
  // The dialog follows the UI language, but the error text inside it keeps its Chinese prefix even
  // in English.
  EXPECT_EQ(dialogs.shown[0].message,
            "An error occurred while migrating configuration:\n\n配置错误: config.unsupported_v1\n\nYour data is NOT lost - "
            "the old config file is still preserved.\nConsider rolling back to an older Velmora version.\n\nClick 'Retry' "
            "to attempt migration again\nClick 'Exit' to close the program");
  auto log = log_text();
  EXPECT_NE(log.find("[INFO][zembra_lib] 检测到旧版配置文件，验证配置文件..."), std::string::npos);
  EXPECT_NE(log.find("[ERROR][zembra_lib] 加载旧配置文件失败: 配置错误: config.unsupported_v1"), std::string::npos);
  // Exiting must leave the user's old file in place for another attempt.
  EXPECT_TRUE(std::filesystem::exists(dir / "config.json"));
}

TEST_F(Setup, ALegacyFileMigratedAfterARetryIsArchived) {
  std::ofstream(dir / "config.json") << "{}";
  // An archive from earlier is already there, so archiving has to replace it: the check below
  // expects "{}", not "older".
  std::ofstream(dir / "config.json.migrated") << "older";
  FakeStorage s(dir);
  // A single error: the first load fails, the retry finds the queue empty and succeeds, which
  // gives "load" twice in the list below.
  s.legacy_loads = {std::unexpected(base::AppError::config("x"))};
  dialogs.answers = {DialogAnswer::Confirm};
  auto r = run(s);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->kind, SetupOutcome::Kind::Completed);
  EXPECT_EQ(s.calls, (std::vector<std::string>{"store", "sink", "load", "load", "precheck", "open", "migrate", "state", "codex"}));
  EXPECT_FALSE(std::filesystem::exists(dir / "config.json"));
  EXPECT_EQ(read_file(dir / "config.json.migrated"), "{}");
  EXPECT_TRUE(core::take_migration_result());
  // Taking the result also clears it, so a second call reports nothing.
  EXPECT_FALSE(core::take_migration_result());
  auto log = log_text();
  for (auto line : {"[INFO][zembra_lib] 用户选择重试加载配置文件", "[INFO][zembra_lib] ✓ 配置文件加载成功",
                    "[INFO][zembra_lib] 开始执行数据迁移...", "[INFO][zembra_lib] ✓ 配置迁移成功",
                    "[INFO][zembra_lib] ✓ 旧配置已归档为 config.json.migrated"})
    EXPECT_NE(log.find(line), std::string::npos) << line;
}

// Unlike a failed load, a failed migration is not fatal: setup completes, config.json is not
// archived and no migration result is recorded.
TEST_F(Setup, AFailedMigrationLeavesTheLegacyFileAndGoesOn) {
  std::ofstream(dir / "config.json") << "{}";
  FakeStorage s(dir);
  s.migration = std::unexpected(base::AppError::database("constraint failed"));
  auto r = run(s);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->kind, SetupOutcome::Kind::Completed);
  EXPECT_TRUE(std::filesystem::exists(dir / "config.json"));
  EXPECT_FALSE(core::take_migration_result());
  EXPECT_NE(log_text().find("[ERROR][zembra_lib] 配置迁移失败: 数据库错误: constraint failed，将从现有配置导入"),
            std::string::npos);
}

TEST_F(Setup, ALegacyFileBesideADatabaseIsNotLookedAt) {
  std::ofstream(dir / "config.json") << "{broken";
  // Opening the stream creates the file, and an empty one is enough: the existence of velmora.db
  // alone keeps the legacy file from being loaded.
  std::ofstream(dir / "velmora.db") << "";
  FakeStorage s(dir);
  auto r = run(s);
  ASSERT_TRUE(r);
  EXPECT_EQ(std::count(s.calls.begin(), s.calls.end(), "load"), 0);
  EXPECT_EQ(log_text().find("检测到旧版配置文件"), std::string::npos);
}

TEST_F(Setup, SkillsMigrationFollowsItsFlag) {
  // Each row gives the flag before the run, the installed count, the import result, whether the
  // import runs, the flag afterwards, the result left for the UI and a log text. Both "true" and
  // "1" mean pending. Two installed skills skip the import yet clear the flag, while a failed
  // count does not prevent it. Importing 3 leaves a result and importing 0 leaves none. A failed
  // import keeps the flag at "1", so it is still pending at the next start.
  struct Case {
    std::optional<std::string> flag;
    base::Result<std::size_t> installed;
    base::Result<std::size_t> imported;
    bool migrates;
    std::optional<std::string> flag_after;
    std::optional<records::SkillsMigrationResult> result;
    std::string log;
  } cases[] = {
      {std::nullopt, std::size_t{0}, std::size_t{2}, false, std::nullopt, std::nullopt, ""},
      {"false", std::size_t{0}, std::size_t{2}, false, "false", std::nullopt, ""},
      {"true", std::size_t{2}, std::size_t{2}, false, "false", std::nullopt,
       "Detected skills_ssot_migration_pending but skills table not empty; skipping auto import."},
      {"1", std::unexpected(base::AppError::database("x")), std::size_t{3}, true, "false",
       records::SkillsMigrationResult{3, std::nullopt}, "[INFO][zembra_lib] ✓ Auto imported 3 skill(s) into SSOT"},
      {"true", std::size_t{0}, std::size_t{0}, true, "false", std::nullopt, "✓ Auto imported 0 skill(s) into SSOT"},
      {"1", std::size_t{0}, std::unexpected(base::AppError::message("no skills dir")), true, "1",
       records::SkillsMigrationResult{0, "no skills dir"},
       "[WARN][zembra_lib] ✗ Failed to auto import legacy skills to SSOT: no skills dir"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.flag.value_or("<absent>") + " " + c.log);
    // SetUp runs once for the whole table, so the status left by the previous row is cleared here.
    core::reset_startup_status();
    FakeStorage s(dir);
    // An absent flag stays out of the map, which is a different case from "false".
    if (c.flag) s.settings["skills_ssot_migration_pending"] = *c.flag;
    s.installed = c.installed;
    s.skills = c.imported;
    ASSERT_TRUE(run(s));
    EXPECT_EQ(std::count(s.calls.begin(), s.calls.end(), "skills") == 1, c.migrates);
    auto it = s.settings.find("skills_ssot_migration_pending");
    EXPECT_EQ(it == s.settings.end() ? std::nullopt : std::optional(it->second), c.flag_after);
    // Taken after each run, and compared as an optional so that rows without a result check for
    // its absence.
    EXPECT_EQ(core::take_skills_migration_result(), c.result);
    if (!c.log.empty()) {
      EXPECT_NE(log_text().find(c.log), std::string::npos) << log_text();
    }
  }
  FakeStorage s(dir);
  // A flag that cannot be read costs only a warning; setup still succeeds.
  s.setting_read = std::unexpected(base::AppError::database("no such table"));
  ASSERT_TRUE(run(s));
  EXPECT_NE(log_text().find("[WARN][zembra_lib] ✗ Failed to read skills migration flag: 数据库错误: no such table"),
            std::string::npos);
}

TEST_F(Setup, SkillRepositoriesAreReportedOnlyWhenAdded) {
  FakeStorage s(dir);
  s.repos = std::size_t{3};
  ASSERT_TRUE(run(s));
  EXPECT_NE(log_text().find("[INFO][zembra_lib] ✓ Initialized 3 default skill repositories"), std::string::npos);
  FakeStorage f(dir);
  // Failing to add the repositories is logged as a warning and does not stop setup. The second run
  // has its own log, so this line can only come from it.
  f.repos = std::unexpected(base::AppError::database("locked"));
  ASSERT_TRUE(run(f));
  EXPECT_NE(log_text().find("[WARN][zembra_lib] ✗ Failed to initialize default skill repos: 数据库错误: locked"),
            std::string::npos);
}

TEST_F(Setup, EveryStartBeginsANewLogFileWithTheLineFormat) {
  FakeStorage first(dir);
  ASSERT_TRUE(run(first));
  auto file = crash::crash_log_dir() / "logs" / "velmora.log";
  // Appended behind the first run's lines; if the second start kept the old file, this marker
  // would still be found.
  std::ofstream(file, std::ios::app) << "line of an earlier run\n";
  FakeStorage second(dir);
  // One failed open and one retry make sure the second log has both an error and an info line to
  // check.
  second.opens = {std::unexpected(base::AppError::database("x"))};
  dialogs.answers = {DialogAnswer::Confirm};
  ASSERT_TRUE(run(second));
  auto log = log_text();
  EXPECT_EQ(log.find("line of an earlier run"), std::string::npos);
  std::istringstream lines(log);
  std::string line;
  // Date, time, level, then a target that begins with zembra_lib and may go on with lower-case
  // letters, underscores and colons, then a space and the message.
  std::regex format(R"(\[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\]\[(ERROR|WARN|INFO|DEBUG|TRACE)\]\[zembra_lib[a-z_:]*\] .*)");
  int n = 0;
  while (std::getline(lines, line))
    if (line.starts_with("[")) {
      ++n;
      EXPECT_TRUE(std::regex_match(line, format)) << line;
    }
  // Without this count the test would pass even if no line had begun with a bracket.
  EXPECT_GE(n, 2);
}

TEST_F(Setup, FailsWhenTheLogFileCannotBeOpened) {
  // Run in a child process: the log directory is fixed per process.
  auto probe = std::string(VELMORA_BUILD_DIR) + "/velmora";
  TempDir tmp;
  std::filesystem::create_directories(tmp.path() / "home" / ".velmora");
  // A plain file takes the name of the log directory, so creating that directory must fail.
  std::ofstream(tmp.path() / "home" / ".velmora" / "logs") << "not a directory";
  std::filesystem::create_directories(tmp.path() / "run");
  // The XDG rules want the runtime directory open to its owner alone; replace sets exactly that
  // mode, whatever the umask left.
  std::filesystem::permissions(tmp.path() / "run", std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace);
  auto r = velmora::testing::run({probe}, {{"ZEMBRA_TEST_HOME", (tmp.path() / "home").string()},
                                           {"XDG_RUNTIME_DIR", (tmp.path() / "run").string()},
                                           {"HOME", (tmp.path() / "home").string()}});
  EXPECT_EQ(r.exit_code, 101);
  EXPECT_NE(r.err.find("创建日志目录失败: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Message: error while running the application: "), std::string::npos) << r.err;
  // The crash log lies beside the blocked "logs" entry, not inside it, so it can still be written.
  EXPECT_TRUE(std::filesystem::exists(tmp.path() / "home" / ".velmora" / "crash.log"));
}

TEST(Language, LocaleVariablesDecideWithoutSettings) {
  // A blank variable is passed over, so LANG decides in the first row. The match ignores case and
  // needs "zh" alone or followed by a separator: "zh_TW" fits, "zhx" does not. A set LC_ALL wins
  // even when it names another language, so ja_JP gives "en" despite a Chinese LANG.
  struct Case {
    const char *all, *messages, *lang;
    std::string expected;
  } cases[] = {
      {nullptr, "  ", "zh_CN.UTF-8", "zh"}, {"ZH", nullptr, nullptr, "zh"},       {"zh_TW", nullptr, nullptr, "zh"},
      {"zhx", nullptr, nullptr, "en"},      {"ja_JP.UTF-8", nullptr, "zh_CN", "en"}, {nullptr, nullptr, nullptr, "en"},
      {"z", nullptr, nullptr, "en"},
  };
  for (const auto& c : cases) {
    // Null removes the variable, so neither the machine's own locale nor the previous row can
    // influence a case.
    auto set = [](const char* name, const char* value) {
      if (value) ::setenv(name, value, 1);
      else ::unsetenv(name);
    };
    set("LC_ALL", c.all);
    set("LC_MESSAGES", c.messages);
    set("LANG", c.lang);
    EXPECT_EQ(language_from_locale_env(), c.expected) << (c.all ? c.all : "-") << " " << (c.lang ? c.lang : "-");
  }
}

TEST(HomeDir, TheTestHomeWinsWhenNotBlank) {
  ::setenv("HOME", "/home/user", 1);
  ::setenv("ZEMBRA_TEST_HOME", "  /tmp/test-home  ", 1);
  // The surrounding spaces are trimmed from the value.
  EXPECT_EQ(home_dir(), std::filesystem::path("/tmp/test-home"));
  ::setenv("ZEMBRA_TEST_HOME", "   ", 1);
  // A value of spaces only counts as not set, so HOME is used.
  EXPECT_EQ(home_dir(), std::filesystem::path("/home/user"));
  ::unsetenv("ZEMBRA_TEST_HOME");
  EXPECT_EQ(home_dir(), std::filesystem::path("/home/user"));
}

}  // namespace
}  // namespace velmora::shell
