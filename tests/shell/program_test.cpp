// The program as its users run it: `velmora` in the background, and the
// command line talking to it.

#include <gtest/gtest.h>

#include "database/sqlite.hpp"

#include <fstream>
#include <sstream>

#include <boost/json.hpp>

#include "core/paths.hpp"
#include "database/dao/providers.hpp"
#include "database/database.hpp"
#include "records/provider.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "shell/process.hpp"
#include "shell/runtime.hpp"

namespace velmora::shell {
namespace {

using velmora::testing::Child;
using velmora::testing::eventually;
using velmora::testing::run;
using velmora::testing::TempDir;

const std::string kVelmora = std::string(VELMORA_BUILD_DIR) + "/velmora";

using velmora::testing::read_file;

// Gives a test its own home, user and runtime directories under one temporary directory. The host
// and the command line calls get the same env, so both work on the same files, and paths tells the
// test where to look for them.
class Program : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(tmp.path() / "run");
    // Replacing the mode sets exactly 0700, whatever the umask left on the new directory.
    std::filesystem::permissions(tmp.path() / "run", std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    env = {{"ZEMBRA_TEST_HOME", (tmp.path() / "home").string()},
           {"HOME", (tmp.path() / "user").string()},
           {"XDG_RUNTIME_DIR", (tmp.path() / "run").string()},
           {"LANG", "C"}};
    ::setenv("XDG_RUNTIME_DIR", env["XDG_RUNTIME_DIR"].c_str(), 1);
    // env reaches child processes only, so the runtime directory is also set in the test process
    // before the paths are worked out here.
    auto p = runtime_paths(tmp.path() / "home", false);
    ASSERT_TRUE(p);
    paths = *p;
  }

  // Returns once the endpoint file exists and the log reports serving. A clean stop removes the
  // endpoint, so its return marks the new host; after a SIGKILL both signs can stem from the old
  // one, and the caller has to compare the pid. The returned Child kills the host if a test ends
  // early.
  std::unique_ptr<Child> start_host() {
    auto host = std::make_unique<Child>(std::vector<std::string>{kVelmora}, env);
    EXPECT_TRUE(eventually([&] { return std::filesystem::exists(paths.endpoint) && serving(); }));
    return host;
  }
  bool serving() { return read_file(log_file()).find("serving commands on") != std::string::npos; }
  std::filesystem::path log_file() { return tmp.path() / "home" / ".velmora" / "logs" / "velmora.log"; }

  // Puts the program path in front as argv[0] and runs to the end, so args hold just what a user
  // would type after the name.
  velmora::testing::ProcessResult cli(std::vector<std::string> args) {
    args.insert(args.begin(), kVelmora);
    return run(args, env);
  }

  // Hosts are locals of the test bodies, so they are gone before this directory is destroyed with
  // the fixture.
  TempDir tmp;
  std::map<std::string, std::string> env;
  RuntimePaths paths;
};

// One host serves the whole test: ordinary calls first, then a refused payload and a second
// launch, and last the shutdown, after which the same call must find nobody.
TEST_F(Program, ServesTheCommandLineAndQuitsOnSigterm) {
  auto host = start_host();

  // A command that succeeds prints its JSON result and a newline on standard output and exits with
  // 0; one that fails prints its message on standard error and exits with 1. Both streams are
  // compared in full, so stray output fails the case too.
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string out, err;
  } cases[] = {
      {{"invoke", "get_init_error", "{}"}, 0, "null\n", ""},
      {{"invoke", "get_init_error"}, 0, "null\n", ""},
      {{"invoke", "get_init_error", "{}", "--http"}, 0, "null\n", ""},
      {{"invoke", "get_migration_result", "{}"}, 0, "false\n", ""},
      {{"invoke", "nope", "{}"}, 1, "", "Command nope not found\n"},
      {{"invoke", "get_providers", "{}"}, 1, "",
       "invalid args `app` for command `get_providers`: command get_providers missing required key app\n"},
      {{"invoke", "get_config_dir", "{}"}, 1, "",
       "invalid args `app` for command `get_config_dir`: command get_config_dir missing required key app\n"},
      {{"invoke", "validate_mcp_command", R"({"cmd":"node"})"}, 1, "",
       "Command validate_mcp_command is not available yet: its feature is not built in this version\n"},
      {{"invoke", "is_lightweight_mode", "[1]"}, 0, "false\n", ""},
  };
  // args[0] is "invoke", so args[1] names the command in a failure message.
  for (const auto& c : cases) {
    auto r = cli(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.args[1] << " " << r.err;
    EXPECT_EQ(r.out, c.out) << c.args[1];
    EXPECT_EQ(r.err, c.err) << c.args[1];
  }
  // The temporary stream is closed at the end of this statement, so both bytes are on disk before
  // the command line reads them. A bytes payload has no keys, hence the complaint about filename.
  std::ofstream(tmp.path() / "bytes") << "\x01\x02";
  auto r = cli({"invoke", "delete_db_backup", "--bytes", (tmp.path() / "bytes").string()});
  EXPECT_EQ(r.err,
            "invalid args `filename` for command `delete_db_backup`: command delete_db_backup expected a value for key "
            "filename but the IPC call used a bytes payload\n");

  // A payload that is no JSON is refused by the transport.
  auto bad = cli({"invoke", "get_init_error", "{oops"});
  // Exit code 2 sets a call that was refused before reaching a command apart from a command's own
  // failure, which gives 1.
  EXPECT_EQ(bad.exit_code, 2);
  EXPECT_TRUE(bad.err.starts_with("velmora: refused with HTTP 400: malformed JSON payload: ")) << bad.err;

  // A second start hands its arguments over and leaves.
  auto second = run({kVelmora, "zembra://v1/import?resource=mcp", "--x"}, env);
  // Leaving with 0 shows that the second process did not stay as another host.
  EXPECT_EQ(second.exit_code, 0) << second.err;
  // The count includes the program path: kVelmora, the zembra link and --x make 3. The host writes
  // this line in its own process, so it may come after the second one has left.
  EXPECT_TRUE(eventually([&] { return read_file(log_file()).find("second launch handed over 3 argument(s)") != std::string::npos; }));

  host->signal(SIGTERM);
  auto ended = host->wait(std::chrono::seconds(10));
  // A host that died of the signal itself would leave exit_code at -1; 0 proves that SIGTERM was
  // handled.
  EXPECT_EQ(ended.exit_code, 0) << ended.err;
  // Read after the host has ended, so the closing lines are in it and the comparison with its
  // standard output covers the whole run.
  auto log = read_file(log_file());
  EXPECT_NE(log.find("[INFO][zembra_lib] 收到用户主动退出请求 (code=Some(0))，开始清理..."), std::string::npos) << log;
  EXPECT_FALSE(std::filesystem::exists(paths.endpoint));
  EXPECT_FALSE(std::filesystem::exists(paths.socket));
  EXPECT_EQ(ended.out, log);  // the log also goes to standard output

  auto gone = cli({"invoke", "get_init_error", "{}"});
  // With the endpoint removed the call fails with 2, like the refused payload, and not with a
  // command's 1.
  EXPECT_EQ(gone.exit_code, 2);
  EXPECT_TRUE(gone.err.starts_with("velmora: no running instance: ")) << gone.err;
}

TEST_F(Program, AFreshStartLogsItsSetupAndKeepsItsFilesPrivate) {
  auto host = start_host();
  auto log = read_file(log_file());
  // The database is created with the data directory, both owner-only.
  EXPECT_NE(log.find("[INFO][zembra_lib::database::schema] 已插入 174 条默认模型定价数据"), std::string::npos) << log;
  auto data_dir = tmp.path() / "home" / ".velmora";
  // Masking with perms::all leaves the nine permission bits and drops set-id and sticky bits, so
  // the directory must be exactly 0700.
  EXPECT_EQ(std::filesystem::status(data_dir).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  // Exactly 0600: read and write for the owner and nothing for group or others.
  EXPECT_EQ(std::filesystem::status(data_dir / "velmora.db").permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_NE(log.find("[INFO][zembra_lib::ipc] serving commands on 127.0.0.1:"), std::string::npos) << log;
  auto mode = [](const std::filesystem::path& p) {
    return std::filesystem::status(p).permissions() & std::filesystem::perms::all;
  };
  EXPECT_EQ(mode(paths.endpoint), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(mode(paths.dir), std::filesystem::perms::owner_all);
  auto endpoint = read_endpoint(paths.endpoint);
  ASSERT_TRUE(endpoint);
  EXPECT_EQ(endpoint->token.size(), 64u);
  // execv keeps the process id, so the forked child's pid is the one the host writes into its
  // endpoint file.
  EXPECT_EQ(endpoint->pid, host->pid());
  // SIGINT has to end the host as cleanly as SIGTERM does in the other tests.
  host->signal(SIGINT);
  EXPECT_EQ(host->wait(std::chrono::seconds(10)).exit_code, 0);
}

// The database is stamped with version 15 while the program supports 14. The host must still start
// and serve, and hand the error to whoever asks for it.
TEST_F(Program, ADatabaseFromANewerVersionLeavesTheHostServingItsError) {
  auto data_dir = tmp.path() / "home" / ".velmora";
  std::filesystem::create_directories(data_dir);
  auto db = data_dir / "velmora.db";
  {
    // The inner scope closes this connection before the file's bytes are read for the later
    // comparison and before the host starts.
    auto conn = velmora::database::Connection::open(db.string());
    ASSERT_TRUE(conn);
    ASSERT_TRUE(conn->exec("CREATE TABLE t (x); PRAGMA user_version = 15;"));
  }
  auto before = read_file(db);

  auto host = start_host();
  auto r = cli({"invoke", "get_init_error", "{}"});
  // The start-up error is the command's regular result, so it arrives on standard output with exit
  // code 0.
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "{\"path\":\"" + db.string() +
                       "\",\"error\":\"数据库版本过新（15），当前应用仅支持 14，请升级应用后再尝试。\","
                       "\"kind\":\"db_version_too_new\",\"db_version\":15,\"supported_version\":14}\n");
  EXPECT_EQ(read_file(db), before);  // not opened for writing
  host->signal(SIGTERM);
  EXPECT_EQ(host->wait(std::chrono::seconds(10)).exit_code, 0);
}

// Without a desktop front end a start-up failure is answered with Exit:
// the program ends with code 1, serves nothing, and leaves the files it
// could not use as they were.
TEST_F(Program, StartUpFailuresEndWithCodeOneAfterTheExitAnswer) {
  // log_lines are listed in the order they must appear. database_created tells whether velmora.db
  // exists afterwards: false for the legacy case, which ends before one is made, and true for the
  // database case, where the test itself wrote the 4096 unusable bytes.
  struct Case {
    std::string name;
    std::string file;     // written into the data directory
    std::string content;
    std::vector<std::string> log_lines;
    bool database_created;
  } cases[] = {
      {"legacy", "config.json", "{broken",
       {"[INFO][zembra_lib] 检测到旧版配置文件，验证配置文件...", "[ERROR][zembra_lib] 加载旧配置文件失败: ",
        "Migration Failed", "[INFO][zembra_lib] 用户选择退出程序"},
       false},
      {"database", "velmora.db", std::string(4096, 'x'),
       {"[WARN][zembra_lib] 预检数据库版本失败，继续正常初始化流程: ", "[ERROR][zembra_lib] Failed to init database: ",
        "Database Initialization Failed", "[INFO][zembra_lib] 用户选择退出程序"},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto data_dir = tmp.path() / "home" / ".velmora";
    // The log lives below this directory, so clearing it also keeps lines of the previous case out
    // of the search.
    std::filesystem::remove_all(data_dir);
    std::filesystem::create_directories(data_dir);
    std::ofstream(data_dir / c.file) << c.content;
    // No signal is sent: the program has to end by itself, since a run killed at the timeout would
    // report -1 and not 1.
    auto r = run({kVelmora}, env);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    auto log = read_file(log_file());
    // The position moves up to each match, so a later line found only before an earlier one fails
    // the case.
    std::size_t at = 0;
    for (const auto& line : c.log_lines) {
      auto found = log.find(line, at);
      EXPECT_NE(found, std::string::npos) << line << "\n" << log;
      if (found != std::string::npos) at = found;
    }
    // The text start_host() waits for must be missing, so no command was served before the exit.
    EXPECT_EQ(log.find("serving commands on"), std::string::npos);
    EXPECT_EQ(read_file(data_dir / c.file), c.content);
    EXPECT_EQ(std::filesystem::exists(data_dir / "velmora.db"), c.database_created);
    EXPECT_FALSE(std::filesystem::exists(paths.endpoint));
    EXPECT_FALSE(std::filesystem::exists(paths.socket));
  }
}

// SIGKILL gives the first host no chance to clean up, so the second one starts beside a stale
// endpoint file and must take it over.
TEST_F(Program, AnInstanceThatDiedIsReplacedByTheNextStart) {
  auto first = start_host();
  first->signal(SIGKILL);
  // Reaps the first host, so that its process is really gone before the next start.
  first->wait();
  ASSERT_TRUE(std::filesystem::exists(paths.endpoint));  // left behind
  // Kept before the second start overwrites the file, for the token comparison below.
  auto old = read_endpoint(paths.endpoint);
  auto second = start_host();
  // start_host() may return at once on the files of the dead host, so the pid in the endpoint
  // decides when the new one has taken over.
  EXPECT_TRUE(eventually([&] {
    auto now = read_endpoint(paths.endpoint);
    return now && now->pid == second->pid();
  }));
  // A new start must bring a new token and not take over the one left in the file.
  EXPECT_NE(read_endpoint(paths.endpoint)->token, old->token);
  auto r = cli({"invoke", "get_init_error", "{}"});
  EXPECT_EQ(r.out, "null\n");
  second->signal(SIGTERM);
  EXPECT_EQ(second->wait(std::chrono::seconds(10)).exit_code, 0);
}

// No host is started here: bad arguments must give the usage text and code 2, not the "no running
// instance" message.
TEST_F(Program, UsageErrors) {
  // The first element spells out its type so that the type of the list can be deduced. A count has
  // to be a number above zero, so both "x" and "0" are refused.
  for (std::vector<std::string> args : {std::vector<std::string>{"invoke"}, {"invoke", "a", "{}", "extra"},
                                        {"events", "--bogus"}, {"events", "--count", "x"}, {"events", "--count", "0"}}) {
    auto r = cli(args);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_TRUE(r.err.starts_with("usage: velmora")) << r.err;
  }
}

// ---------------------------------------------------------------- Codex history at start-up

constexpr std::string_view kOpenai1 = "sessions/2026/05/01/rollout-2026-05-01T10-00-00-sess-openai-1.jsonl";
// An archived session counts as official history too, so it must migrate and come back along with
// kOpenai1.
constexpr std::string_view kOpenai2 = "archived_sessions/rollout-2026-04-30T09-00-00-sess-openai-2.jsonl";
constexpr std::string_view kOpenrouter = "sessions/2026/05/02/rollout-2026-05-02T08-00-00-sess-openrouter.jsonl";
// The fixture stores no provider for this one, and the tests expect its file and its row to stay
// as they are.
constexpr std::string_view kDeepseek = "sessions/2026/05/02/rollout-2026-05-02T09-00-00-sess-deepseek.jsonl";

// Adds a generated Codex home and one stored provider before a host runs, so that the first start
// finds history to migrate. The helpers read the results straight from the files and databases,
// not through the program.
class CodexStartup : public Program {
 protected:
  void SetUp() override {
    Program::SetUp();
    // The single quotes keep paths with spaces whole when the shell splits the command.
    std::string cmd = "python3 '" + std::string(VELMORA_SOURCE_DIR) +
                      "/tests/fixtures/codex_home/make_codex_home.py' '" + codex().string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    // Taken before a host can touch the files; later checks compare whole contents against these
    // copies.
    for (auto rel : {kOpenai1, kOpenai2, kOpenrouter, kDeepseek}) original[std::string(rel)] = read_file(codex() / rel);
    // One stored third-party provider routed through its own bucket.
    core::set_app_config_dir_override(data());
    {
      // Opened in this scope so that the database is closed before the directory override is
      // lifted and a host opens the same file.
      auto db = database::Database::init();
      ASSERT_TRUE(db) << db.error().to_string();
      records::Provider p;
      p.id = "openrouter-main";
      p.name = "OpenRouter";
      p.settings_config = boost::json::object{
          {"auth", boost::json::object{}},
          {"config", "model_provider = \"openrouter\"\n[model_providers.openrouter]\nname = \"OpenRouter\"\n"}};
      ASSERT_TRUE(database::ProviderStore{**db}.save_provider("codex", p));
    }
    // The override belongs to the test process, so it is lifted again here; hosts find their
    // directory through env.
    core::set_app_config_dir_override(std::nullopt);
  }
  std::filesystem::path codex() { return tmp.path() / "home" / ".codex"; }
  std::filesystem::path data() { return tmp.path() / "home" / ".velmora"; }
  // Replaces the whole file, so markers that a host stored under localMigrations are dropped with
  // it.
  void write_settings(const std::string& json) {
    std::ofstream(data() / "settings.json", std::ios::binary | std::ios::trunc) << json;
  }
  // Gives an empty object when the file does not parse or has no markers, so a test can ask
  // contains() without checking first.
  boost::json::object local_migrations() {
    auto v = json::parse(read_file(data() / "settings.json"));
    if (!v || !v->is_object() || !v->as_object().contains("localMigrations")) return {};
    return v->as_object().at("localMigrations").as_object();
  }
  // Parses just the first line of a session file, the one that carries model_provider; without a
  // newline, substr takes the whole text.
  std::string provider_of(std::string_view rel) {
    auto text = read_file(codex() / rel);
    auto v = json::parse(std::string_view(text).substr(0, text.find('\n')));
    return v ? std::string(v->at("payload").at("model_provider").as_string()) : "unparsable";
  }
  // Maps thread id to provider. value_or(false) ends the loop on a failed step as well as after
  // the last row.
  std::map<std::string, std::string> thread_rows() {
    std::map<std::string, std::string> rows;
    auto conn = database::Connection::open((codex() / "state_5.sqlite").string());
    auto stmt = conn->prepare("SELECT id, model_provider FROM threads");
    while (stmt->step().value_or(false)) rows[stmt->column_text(0)] = stmt->column_text(1);
    return rows;
  }
  bool logged(std::string_view text) { return read_file(log_file()).find(text) != std::string::npos; }
  // Leaves host pointing at the ended Child; assigning a new host then destroys it without a
  // further kill, as wait() has marked it done.
  void stop(std::unique_ptr<velmora::testing::Child>& host) {
    host->signal(SIGTERM);
    EXPECT_EQ(host->wait(std::chrono::seconds(30)).exit_code, 0);
  }
  std::map<std::string, std::string> original;
};

// Three starts share one home: the first migrates, the second finds the markers and skips, and the
// third runs with unification off, so that the restore can be asked for.
TEST_F(CodexStartup, OneStartMigratesTheHistoryTheNextOnlySkipsAndTheRestoreGivesItBack) {
  write_settings(R"({"unifyCodexSessionHistory":true,"unifyCodexMigrateExisting":true})");
  auto host = start_host();
  // Of the three migrations this message is awaited because the log read next must already hold
  // the lines of the other two.
  ASSERT_TRUE(eventually([&] { return logged("Codex official history unify migration"); }))
      << read_file(log_file());
  auto log = read_file(log_file());
  for (auto line : {"[INFO][zembra_lib] ✓ Codex history provider bucket migration completed: sources=1, jsonl_files=1, "
                    "state_rows=1",
                    "[INFO][zembra_lib] ✓ Codex provider template bucket migration completed: providers=1",
                    "[INFO][zembra_lib] ✓ Codex official history unify migration completed: jsonl_files=2, state_rows=3"})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  // Each migration leaves its own marker in settings.json; the second start below relies on them
  // to skip.
  auto markers = local_migrations();
  EXPECT_EQ(json::write_compact(markers.at("codexThirdPartyHistoryProviderBucketV1").at("sourceProviderIds")),
            R"(["openrouter"])");
  EXPECT_TRUE(markers.at("codexProviderTemplateV1").at("migratedProviderIds").as_array().size() == 1);
  // The marker holds the resolved path, so the expected value goes through canonical() in case the
  // temporary directory lies behind a symbolic link.
  EXPECT_EQ(markers.at("codexOfficialHistoryUnifyV1").at("codexConfigDir").as_string(),
            std::filesystem::canonical(codex()).string());
  EXPECT_EQ(provider_of(kOpenrouter), "custom");
  EXPECT_EQ(provider_of(kOpenai1), "custom");
  EXPECT_EQ(provider_of(kOpenai2), "custom");
  // Compared byte for byte: a file outside the migrated sources must not even be rewritten.
  EXPECT_EQ(read_file(codex() / kDeepseek), original[std::string(kDeepseek)]);
  auto rows = thread_rows();
  EXPECT_EQ(rows["sess-openrouter"], "custom");
  EXPECT_EQ(rows["thread-only-openai"], "custom");
  EXPECT_EQ(rows["sess-deepseek"], "deepseek");

  // The backups the migrations name.
  auto runs = [&](std::string_view name) {
    std::vector<std::filesystem::path> out;
    for (const auto& e : std::filesystem::directory_iterator(data() / "backups" / std::string(name))) out.push_back(e.path());
    return out;
  };
  // The history and the template migration keep copies under the same backup name, possibly in
  // different run directories, so the flags gather what is found over the runs.
  bool provider_copy = false, session_copy = false;
  for (const auto& run : runs("codex-history-provider-migration-v1")) {
    provider_copy |= std::filesystem::exists(run / "providers" / "openrouter-main-ae917ec0729ac6db.settings_config.json");
    session_copy |= read_file(run / "jsonl" / kOpenrouter) == original[std::string(kOpenrouter)];
  }
  EXPECT_TRUE(session_copy);
  EXPECT_TRUE(provider_copy);
  auto unify = runs("codex-official-history-unify-v1");
  // Asserted, since the next lines index unify[0].
  ASSERT_EQ(unify.size(), 1u);
  EXPECT_TRUE(std::filesystem::exists(unify[0] / "meta.json"));
  EXPECT_TRUE(std::filesystem::exists(unify[0] / "state" / "state_5.sqlite"));
  // Under the default log settings nothing at debug level is written once
  // the stored level is applied.
  log = read_file(log_file());
  auto applied = log.find("[INFO][zembra_lib] 已加载日志配置: enabled=true, level=info");
  // Without this line the search below would start at npos, find nothing and pass for the wrong
  // reason.
  ASSERT_NE(applied, std::string::npos) << log;
  EXPECT_EQ(log.find("[DEBUG]", applied), std::string::npos) << log.substr(applied);
  // The next start logs at debug level.
  EXPECT_EQ(cli({"invoke", "set_log_config", R"({"config":{"enabled":true,"level":"debug"}})"}).out, "true\n");
  // The level is stored as well as applied, which lets the second start show its skip lines at
  // debug level.
  EXPECT_TRUE(logged("[INFO][zembra_lib::commands::settings] 日志配置已更新: enabled=true, level=debug"));
  stop(host);

  // The stored provider now names the bucket "custom".
  {
    auto conn = database::Connection::open((data() / "velmora.db").string());
    auto stmt = conn->prepare("SELECT settings_config FROM providers WHERE id = 'openrouter-main'");
    ASSERT_TRUE(stmt->step().value_or(false));
    auto settings = json::parse(stmt->column_text(0));
    // The key and the table header both change from openrouter to custom, while the display name
    // stays.
    EXPECT_EQ(settings->at("config").as_string(),
              "model_provider = \"custom\"\n[model_providers.custom]\nname = \"OpenRouter\"\n");
  }

  // A second start only logs that it skips.
  host = start_host();
  // Needs the debug level set before the stop; at info level the skip messages would not be
  // written.
  ASSERT_TRUE(eventually([&] { return logged("Codex official history unify migration skipped"); }));
  log = read_file(log_file());
  EXPECT_NE(log.find("[INFO][zembra_lib] 已加载日志配置: enabled=true, level=debug"), std::string::npos) << log;
  for (auto line : {"[DEBUG][zembra_lib] ○ Codex history provider bucket migration skipped: already_migrated",
                    "[DEBUG][zembra_lib] ○ Codex provider template bucket migration skipped: already_migrated",
                    "[DEBUG][zembra_lib] ○ Codex official history unify migration skipped: already_migrated"})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  // The first start logged such lines, so their absence also shows that this log holds the second
  // start alone.
  EXPECT_EQ(log.find("migration completed"), std::string::npos) << log;
  EXPECT_EQ(log.find("migration failed"), std::string::npos) << log;
  stop(host);

  // Unification turned off: the restore puts the official history back.
  write_settings(R"({"unifyCodexSessionHistory":false})");
  host = start_host();
  EXPECT_EQ(cli({"invoke", "has_codex_unify_history_backup"}).out, "true\n");
  auto restored = cli({"invoke", "restore_codex_unified_history"});
  // The same counts as the unify migration reported: 2 session files and 3 rows go back.
  EXPECT_EQ(restored.out, "{\"restoredJsonlFiles\":2,\"restoredStateRows\":3}\n") << restored.err;
  EXPECT_EQ(read_file(codex() / kOpenai1), original[std::string(kOpenai1)]);
  EXPECT_EQ(read_file(codex() / kOpenai2), original[std::string(kOpenai2)]);
  EXPECT_EQ(thread_rows()["thread-only-openai"], "openai");
  EXPECT_EQ(provider_of(kOpenrouter), "custom");  // not an official session
  EXPECT_TRUE(logged("[INFO][zembra_lib::commands::settings] ✓ Codex official history restored from backups: "
                     "jsonl_files=2, state_rows=3"));
  // A repeated restore is no error: it changes nothing and gives the reason next to two zeros.
  EXPECT_EQ(cli({"invoke", "restore_codex_unified_history"}).out,
            "{\"restoredJsonlFiles\":0,\"restoredStateRows\":0,\"skippedReason\":\"nothing_to_restore\"}\n");
  stop(host);
}

// Holds a lock on the Codex state database during the first start and checks that the failed
// migration changed nothing, then releases it and expects the next start to finish the work.
TEST_F(CodexStartup, ALockedStateDatabaseFailsTheMigrationAndTheNextStartCompletesIt) {
  auto state = codex() / "state_5.sqlite";
  // Read before the lock is taken, because thread_rows() opens a connection of its own that the
  // lock would shut out.
  auto rows_before = thread_rows();
  auto locker = database::Connection::open(state.string());
  ASSERT_TRUE(locker);
  ASSERT_TRUE(locker->exec("BEGIN EXCLUSIVE"));
  auto host = start_host();
  // Allows 30 seconds and not the default 10, leaving room for a host that waits for the lock
  // before it gives up.
  ASSERT_TRUE(eventually([&] { return logged("Codex history provider bucket migration failed"); },
                         std::chrono::seconds(30)));
  EXPECT_TRUE(logged("[WARN][zembra_lib] ✗ Codex history provider bucket migration failed: "
                     "数据库错误: 开启 Codex state DB 迁移事务失败: database is locked"))
      << read_file(log_file());
  // The session files must be untouched as well, or files and rows would name different providers
  // after the failure.
  for (const auto& [rel, bytes] : original) EXPECT_EQ(read_file(codex() / rel), bytes) << rel;
  // No session file or database was copied (the template migration that
  // ran after it keeps its provider copies there).
  std::error_code ec;
  // With ec a missing directory gives an empty loop and no exception; having no backups at all is
  // fine here.
  for (const auto& run : std::filesystem::directory_iterator(data() / "backups" / "codex-history-provider-migration-v1", ec)) {
    EXPECT_FALSE(std::filesystem::exists(run.path() / "jsonl")) << run.path();
    EXPECT_FALSE(std::filesystem::exists(run.path() / "state")) << run.path();
  }
  // A marker written despite the failure would make the next start skip the migration.
  EXPECT_FALSE(local_migrations().contains("codexThirdPartyHistoryProviderBucketV1"));
  // Ending the transaction and closing the connection must come before the rows are read again and
  // the second host starts.
  ASSERT_TRUE(locker->exec("ROLLBACK"));
  *locker = database::Connection();
  EXPECT_EQ(thread_rows(), rows_before);
  stop(host);

  host = start_host();
  ASSERT_TRUE(eventually([&] { return logged("Codex history provider bucket migration completed"); }))
      << read_file(log_file());
  // The counts match those of an undisturbed first start, so the failed attempt left no half-done
  // work behind.
  EXPECT_TRUE(logged("✓ Codex history provider bucket migration completed: sources=1, jsonl_files=1, state_rows=1"));
  EXPECT_EQ(provider_of(kOpenrouter), "custom");
  EXPECT_TRUE(local_migrations().at("codexThirdPartyHistoryProviderBucketV1").at("scannedHistoryFiles").as_bool());
  stop(host);
}

}  // namespace
}  // namespace velmora::shell
