// Loading, upgrading and saving the legacy configuration file.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>

#include "base/log.hpp"
#include "core/legacy_config.hpp"
#include "core/paths.hpp"
#include "core/prompt_files.hpp"
#include "core/settings_store.hpp"
#include "core/test_support.hpp"
#include "json/reader.hpp"
#include "records/io.hpp"

namespace velmora::core {
namespace {

namespace fs = std::filesystem;
using base::AppErrorKind;
using base::log::Capture;
using base::log::Level;
using records::AppType;
using records::MultiAppConfig;
using velmora::testing::read_file;
using velmora::testing::ScopedEnv;
using velmora::testing::TempDir;
using velmora::testing::write_file;

// The target that the log checks pass along with level and text; the same message logged under
// another target would not satisfy them.
constexpr std::string_view kAppConfigTarget = "zembra_lib::app_config";
// 2023-11-14 22:13:20 UTC.
constexpr std::int64_t kNow = 1700000000;

unsigned file_mode(const fs::path& p) {
  // A failed stat leaves this zeroed, so a file that is absent reads as mode 0 and fails the 0600
  // and 0700 checks instead of matching by chance.
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

// Names of the direct entries, files and directories alike. A directory that cannot be opened
// gives an empty list, and sorting makes the result comparable, as directory iteration has no set
// order.
std::vector<std::string> files_in(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) out.push_back(entry.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Parses and reads the record but runs none of the upgrade steps, so a test sees the per-tool maps
// just as written and calls the migration itself. A record that does not fit is reported as a
// failure and replaced by an empty config.
MultiAppConfig parse_config(std::string_view text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value) << value.error().to_string();
  auto config = records::from_value<MultiAppConfig>(*value);
  EXPECT_TRUE(config) << config.error().to_string();
  return config ? *config : MultiAppConfig{};
}

// A home and data directory of their own; prompt files under prompts/ and
// a fixed clock unless a test says otherwise.
class LegacyConfig : public ::testing::Test {
 protected:
  // The override and the loaded settings outlive a single test, so both are reset before the test
  // body runs. The fixture's members are built before this, so reload_settings already sees the
  // temporary home.
  void SetUp() override {
    set_app_config_dir_override(std::nullopt);
    reload_settings();
    // A fixed clock makes the ids of imported prompts predictable: "auto-imported-1700000000".
    env_.now = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(kNow)); };
    // The map is looked up at each call through this, so a test can add an entry to path_errors_
    // after SetUp and still have it take effect.
    env_.prompt_file_path = [this](AppType app) -> base::Result<fs::path> {
      if (auto it = path_errors_.find(app); it != path_errors_.end()) return std::unexpected(it->second);
      return home_ / "prompts" / (std::string(records::as_str(app)) + ".md");
    };
  }
  // Clears the override again so that nothing set by a test reaches the suites that run later.
  void TearDown() override { set_app_config_dir_override(std::nullopt); }

  fs::path data() const { return home_ / ".velmora"; }
  fs::path config_file() const { return data() / "config.json"; }
  fs::path backup_file() const { return data() / "config.json.bak"; }
  fs::path prompt_file(AppType app) const { return home_ / "prompts" / (std::string(records::as_str(app)) + ".md"); }

  // Declared before test_home_ because that member's initializer reads its path. Destruction runs
  // in reverse, so the variable is restored before the directory object goes away.
  TempDir home_;
  ScopedEnv test_home_{"ZEMBRA_TEST_HOME", home_.path().string()};
  // POSIX time zone strings count westward, so "CST-8" is eight hours ahead of UTC. The imported
  // prompt names contain local time and would differ between machines without this.
  ScopedEnv tz_{"TZ", std::string("CST-8")};
  LegacyConfigEnv env_;
  // Tools listed here get their error in place of a path; it is empty unless a test fills it.
  std::map<AppType, base::AppError> path_errors_;
};

// A file that already has everything: skills, a Gemini section, unified
// servers and a prompt.
constexpr std::string_view kCurrentFile = R"({"version": 2,
  "gemini": {"providers": {}, "current": ""},
  "claude": {"providers": {"p": {"id": "p", "name": "P", "settingsConfig": {"env": {"K": "v"}}}}, "current": "p"},
  "mcp": {"servers": {}},
  "prompts": {"codex": {"prompts": {"x": {"id": "x", "name": "X", "content": "c", "enabled": true}}}},
  "skills": {"skills": {}, "repos": []}})";

// ---------------------------------------------------------------- MCP unification

TEST_F(LegacyConfig, McpAlreadyUnifiedIsLeftAlone) {
  // A "servers" member marks the unified form even when it is empty. The entry left under "claude"
  // is therefore neither moved nor removed, and the function returns false to say nothing changed.
  MultiAppConfig config = parse_config(R"({"mcp": {"servers": {}, "claude": {"servers": {"a": {}}}}})");
  Capture capture;
  EXPECT_FALSE(migrate_mcp_to_unified(config));
  EXPECT_TRUE(config.mcp.servers->empty());
  EXPECT_EQ(config.mcp.claude.servers.size(), 1u);
  EXPECT_TRUE(capture.contains(Level::Debug, kAppConfigTarget, "MCP 配置已是统一结构，跳过迁移"));
  EXPECT_EQ(capture.count(Level::Info, ""), 0u);
}

TEST_F(LegacyConfig, McpWithoutEntriesBecomesAnEmptyUnifiedMap) {
  // The section is present but has no "servers", which marks the old form. The migration reports a
  // change though there is nothing to move, because the empty map itself has to be saved.
  MultiAppConfig config = parse_config(R"({"mcp": {}})");
  Capture capture;
  EXPECT_TRUE(migrate_mcp_to_unified(config));
  ASSERT_TRUE(config.mcp.servers);
  EXPECT_TRUE(config.mcp.servers->empty());
  EXPECT_TRUE(capture.contains(Level::Info, kAppConfigTarget, "检测到旧版 MCP 配置格式，开始迁移到 v3.7.0 统一结构..."));
  EXPECT_TRUE(capture.contains(Level::Info, kAppConfigTarget, "MCP 迁移完成，共迁移 0 个服务器"));
  EXPECT_EQ(capture.count(Level::Warn, ""), 0u);
}

// The first tool in the order Claude Code, Codex, Gemini CLI, OpenCode
// defines a shared server; later ones only set their flag, and a differing
// specification (by kind-aware equality) is a conflict.
TEST_F(LegacyConfig, McpEntriesAreUnifiedFirstToolWins) {
  // Mixes well-formed entries with odd ones. "fetch" appears in three tools with the same
  // specification, its keys in a different order under "codex", so it is shared without conflict.
  // "port" (1 against 1.0), "nil" (null against missing) and "n" (bare number against an object)
  // differ between tools. The "hermes" and "claudeDesktop" sections are there to show that they
  // stay out of the migration.
  MultiAppConfig config = parse_config(R"({"mcp": {
    "claude": {"servers": {
      "fetch": {"enabled": false, "name": "Fetch", "server": {"command": "npx", "args": ["-y", "f"]},
                "description": "d", "homepage": 7, "docs": "https://docs", "tags": ["web", 1, null, "http"]},
      "n": 5}},
    "codex": {"servers": {
      "fetch": {"server": {"args": ["-y", "f"], "command": "npx"}, "name": "Other"},
      "port": {"server": {"port": 1}, "enabled": "no", "tags": "web"},
      "nil": {"server": null}}},
    "gemini": {"servers": {
      "fetch": {"enabled": true, "server": {"command": "npx", "args": ["-y", "f"]}},
      "port": {"server": {"port": 1.0}},
      "nil": {}}},
    "opencode": {"servers": {"n": {"server": {"x": 1}, "enabled": false}, "plain": "text"}},
    "hermes": {"servers": {"h": {"server": {}}}},
    "claudeDesktop": {"servers": {"d": {"server": {}}}}}})");
  Capture capture;
  ASSERT_TRUE(migrate_mcp_to_unified(config));
  const auto& servers = *config.mcp.servers;
  // "fetch" and "n" come from claude, "port" and "nil" from codex, "plain" from opencode. The
  // hermes and claudeDesktop entries are not counted.
  ASSERT_EQ(servers.size(), 5u);

  const records::McpServer* fetch = servers.find("fetch");
  // Claude's entry supplies the fields, so the name is "Fetch" and not "Other", although its own
  // flag stays false because it was disabled there. The homepage of 7 is no string and is left
  // out, and the tags keep only their two strings.
  ASSERT_TRUE(fetch);
  EXPECT_EQ(records::to_compact(*fetch),
            R"({"id":"fetch","name":"Fetch","server":{"command":"npx","args":["-y","f"]},)"
            R"("apps":{"claude":false,"codex":true,"gemini":true,"grokbuild":false,"opencode":false,"hermes":false},)"
            R"("description":"d","docs":"https://docs","tags":["web","http"]})");
  // A bare number: named by its id, empty specification, enabled.
  EXPECT_EQ(records::to_compact(*servers.find("n")),
            R"({"id":"n","name":"n","server":{},)"
            R"("apps":{"claude":true,"codex":false,"gemini":false,"grokbuild":false,"opencode":false,"hermes":false}})");
  // "enabled" that is no boolean counts as true; "tags" that is no array is empty.
  EXPECT_EQ(records::to_compact(*servers.find("port")),
            R"({"id":"port","name":"port","server":{"port":1},)"
            R"("apps":{"claude":false,"codex":true,"gemini":true,"grokbuild":false,"opencode":false,"hermes":false}})");
  // A present null is a specification of its own, unlike a missing one.
  EXPECT_TRUE(servers.find("nil")->server.is_null());
  // A string entry is treated like the bare number above: named by its id, empty specification,
  // enabled for the tool it was found in.
  EXPECT_EQ(records::to_compact(*servers.find("plain")),
            R"({"id":"plain","name":"plain","server":{},)"
            R"("apps":{"claude":false,"codex":false,"gemini":false,"grokbuild":false,"opencode":true,"hermes":false}})");

  // The four migrated maps are emptied; the others are kept.
  EXPECT_TRUE(config.mcp.claude.servers.empty());
  EXPECT_TRUE(config.mcp.codex.servers.empty());
  EXPECT_TRUE(config.mcp.gemini.servers.empty());
  EXPECT_TRUE(config.mcp.opencode.servers.empty());
  // These two sections were not read, so emptying them would lose their entries.
  EXPECT_EQ(config.mcp.hermes.servers.size(), 1u);
  EXPECT_EQ(config.mcp.claude_desktop.servers.size(), 1u);

  // Collected in logged order, so that the comparison also catches a missing, extra or misplaced
  // warning.
  std::vector<std::string> warnings;
  for (const auto& line : capture.lines())
    if (line.level == Level::Warn) warnings.push_back(line.message);
  // One heading, then the conflicts tool by tool: "port" and "nil" while gemini is merged, "n"
  // under opencode. "n" is listed although opencode had it disabled, since the specifications are
  // compared whatever the flag says. "fetch" is absent because key order does not make a
  // difference.
  EXPECT_EQ(warnings, (std::vector<std::string>{
                          "MCP 迁移过程中检测到配置冲突：",
                          "  - MCP 'port' 在 gemini 和之前的应用中配置不同，将使用首次遇到的配置",
                          "  - MCP 'nil' 在 gemini 和之前的应用中配置不同，将使用首次遇到的配置",
                          "  - MCP 'n' 在 opencode 和之前的应用中配置不同，将使用首次遇到的配置",
                      }));
  EXPECT_TRUE(capture.contains(Level::Info, kAppConfigTarget, "MCP 迁移完成，共迁移 5 个服务器（存在 3 个冲突）"));
}

// ---------------------------------------------------------------- prompt import

TEST_F(LegacyConfig, PromptFileIsImportedWhole) {
  // The blank lines and leading spaces must survive; trimming serves only to decide whether a file
  // is empty.
  const std::string text = "\n\n  Be brief.\n\n";
  write_file(prompt_file(AppType::Codex), text);
  MultiAppConfig config;
  Capture capture;
  auto imported = auto_import_prompt(config, AppType::Codex, env_);
  ASSERT_TRUE(imported) << imported.error().to_string();
  EXPECT_TRUE(*imported);
  // A reference into config, so the second import further down is seen through it without another
  // lookup.
  const auto& prompts = config.prompts.codex.prompts;
  ASSERT_EQ(prompts.size(), 1u);
  // The id counts UTC seconds; the name shows local time (UTC+8 here).
  EXPECT_EQ(records::to_compact(*prompts.find("auto-imported-1700000000")),
            R"({"id":"auto-imported-1700000000","name":"Auto-imported Prompt 2023-11-15 06:13",)"
            R"("content":"\n\n  Be brief.\n\n","description":"Automatically imported on first launch",)"
            R"("enabled":true,"createdAt":1700000000,"updatedAt":1700000000})");
  const std::string display = prompt_file(AppType::Codex).string();
  EXPECT_TRUE(capture.contains(Level::Info, kAppConfigTarget, "发现提示词文件，自动导入: " + display));
  EXPECT_TRUE(capture.contains(Level::Info, kAppConfigTarget, "自动导入完成: codex"));

  // Within the same second the same id: the prompt is replaced, not added.
  write_file(prompt_file(AppType::Codex), "second");
  ASSERT_TRUE(auto_import_prompt(config, AppType::Codex, env_));
  ASSERT_EQ(prompts.size(), 1u);
  // The map still has one entry, now holding the later text; a second import within the same
  // second overwrites the first.
  EXPECT_EQ(prompts.begin()->second.content, "second");
}

TEST_F(LegacyConfig, PromptFilesThatCannotBeImported) {
  MultiAppConfig config;
  // One tool per row, with the single log line expected for it. The rows share one config, which
  // must still be empty after the last of them.
  struct Case {
    AppType app;
    std::optional<std::string> content;  // none: no file
    Level level;
    std::string message;
  };
  write_file(prompt_file(AppType::OpenClaw) / "inside", "x");  // a directory in place of the file
  const std::string claude = prompt_file(AppType::Claude).string();
  const std::string gemini = prompt_file(AppType::Gemini).string();
  const std::string hermes = prompt_file(AppType::Hermes).string();
  const Case cases[] = {
      {AppType::Claude, std::nullopt, Level::Debug, "提示词文件不存在，跳过自动导入: " + claude},
      // White space as Unicode defines it, U+3000 and U+00A0 included.
      {AppType::Gemini, std::string(" \n\t\xE3\x80\x80\xC2\xA0\r\n"), Level::Debug,
       "提示词文件内容为空，跳过导入: " + gemini},
      {AppType::Hermes, std::string("ok \xFF"), Level::Warn,
       "读取提示词文件失败: " + hermes + ", 错误: stream did not contain valid UTF-8"},
      {AppType::OpenClaw, std::nullopt, Level::Warn,
       "读取提示词文件失败: " + prompt_file(AppType::OpenClaw).string() + ", 错误: Is a directory (os error 21)"},
  };
  for (const auto& c : cases) {
    // OpenClaw has no content here because its path is already occupied by the directory made
    // above.
    if (c.content) write_file(prompt_file(c.app), *c.content);
    // A new capture per row, so a message from an earlier row cannot satisfy a later check.
    Capture capture;
    auto imported = auto_import_prompt(config, c.app, env_);
    // An unusable file is not an error to the caller: the result is present and holds false, and
    // the reason appears only in the log.
    ASSERT_TRUE(imported) << imported.error().to_string();
    EXPECT_FALSE(*imported) << c.message;
    EXPECT_TRUE(capture.contains(c.level, kAppConfigTarget, c.message)) << c.message;
  }
  // Compares the whole prompt tree with an untouched one, so a stray entry under a different tool
  // would show as well.
  EXPECT_TRUE(records::to_value(config.prompts) == records::to_value(records::PromptRoot{}));
}

TEST_F(LegacyConfig, PromptPathErrorIsReturnedUnchanged) {
  MultiAppConfig config;
  // Uses a default environment on purpose: env_ would hand out a path for ClaudeDesktop, and the
  // refusal under test would not be reached.
  auto failed = auto_import_prompt(config, AppType::ClaudeDesktop, LegacyConfigEnv{});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), AppErrorKind::Localized);
  EXPECT_EQ(failed.error().key(), "claude_desktop.prompts_unsupported");
  EXPECT_EQ(failed.error().to_string(),
            "Claude Desktop 暂不支持提示词管理 (Claude Desktop does not support prompt management)");
}

TEST_F(LegacyConfig, ClockBefore1970GivesZero) {
  write_file(prompt_file(AppType::Claude), "p");
  // 90 seconds before the epoch, a time that has no non-negative timestamp.
  env_.now = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(-90)); };
  MultiAppConfig config;
  Capture capture;
  ASSERT_TRUE(auto_import_prompt(config, AppType::Claude, env_));
  const records::Prompt* prompt = config.prompts.claude.prompts.find("auto-imported-0");
  ASSERT_TRUE(prompt);
  EXPECT_EQ(prompt->created_at, 0);
  EXPECT_EQ(prompt->updated_at, 0);
  // Only the timestamp falls back to 0; the name still shows the clock's own time. 90 seconds
  // before midnight is 23:58:30 UTC, which is 07:58 at UTC+8, whereas timestamp 0 would have given
  // 08:00.
  EXPECT_EQ(prompt->name, "Auto-imported Prompt 1970-01-01 07:58");
  EXPECT_TRUE(capture.contains(Level::Warn, kAppConfigTarget, "Failed to get system time, using 0 as timestamp"));
}

// ---------------------------------------------------------------- load

TEST_F(LegacyConfig, MinimalFileGainsGeminiAndSkillsAndIsRewrittenSorted) {
  // Has neither a gemini section nor skills, which the load must fill in. The trailing newline
  // lets the backup check below tell a byte copy from text that was parsed and written again.
  const std::string original = "{\"version\": 2}\n";
  write_file(config_file(), original);
  // The time carries an offset: 12:00 at +08:00 is expected back as 04:00 in UTC.
  write_file(data() / "skills.json",
             R"({"skills": {"a": {"installed": true, "installedAt": "2024-01-01T12:00:00+08:00"}},
                 "repos": [{"owner": "o", "name": "n", "branch": "main", "enabled": false}]})");
  Capture capture;
  auto loaded = load_multi_app_config(env_);
  ASSERT_TRUE(loaded) << loaded.error().to_string();
  // Only the gemini section is added to an existing file; the other tools that are absent stay
  // absent.
  ASSERT_EQ(loaded->apps.size(), 1u);
  EXPECT_TRUE(loaded->apps.contains("gemini"));
  EXPECT_EQ(records::to_compact(loaded->skills),
            R"({"skills":{"a":{"installed":true,"installedAt":"2024-01-01T04:00:00Z"}},)"
            R"("repos":[{"owner":"o","name":"n","branch":"main","enabled":false}]})");
  ASSERT_TRUE(loaded->mcp.servers);  // the default root: nothing to migrate

  // What the caller holds and what is on disk must be the same config, in sorted form.
  EXPECT_EQ(read_file(config_file()), records::to_sorted_pretty(*loaded));
  EXPECT_EQ(read_file(backup_file()), original);
  // The rewritten file is readable and writable by its owner alone.
  EXPECT_EQ(file_mode(config_file()), 0600u);
  EXPECT_TRUE(capture.contains(Level::Info, kAppConfigTarget, "已从旧版 skills.json 导入 Claude Skills 配置"));
  EXPECT_TRUE(capture.contains(Level::Debug, kAppConfigTarget, "MCP 配置已是统一结构，跳过迁移"));
  EXPECT_TRUE(capture.contains(Level::Info, kAppConfigTarget,
                               "检测到已存在配置文件且 Prompt 列表为空，将尝试从现有提示词文件自动导入"));
  EXPECT_TRUE(capture.contains(Level::Info, kAppConfigTarget, "配置结构已更新（包括 MCP 迁移或 Prompt 自动导入），保存配置..."));

  // Loaded again, the file is current: nothing more is written.
  const std::string rewritten = read_file(config_file());
  fs::remove(backup_file());
  auto again = load_multi_app_config(env_);
  ASSERT_TRUE(again) << again.error().to_string();
  EXPECT_EQ(read_file(config_file()), rewritten);
  EXPECT_FALSE(fs::exists(backup_file()));
}

TEST_F(LegacyConfig, CurrentFileIsNotRewritten) {
  write_file(config_file(), std::string(kCurrentFile));
  // Not consulted: the file has its own skills section.
  write_file(data() / "skills.json", R"({"skills": {}, "repos": [{"owner": "o", "name": "n", "branch": "b", "enabled": true}]})");
  Capture capture;
  auto loaded = load_multi_app_config(env_);
  ASSERT_TRUE(loaded) << loaded.error().to_string();
  // The text is not in sorted key order, "version" comes first, so even a rewrite without changes
  // would show up here as a difference.
  EXPECT_EQ(read_file(config_file()), kCurrentFile);
  EXPECT_FALSE(fs::exists(backup_file()));
  // skills.json names a repository that would appear here if it were read despite the file's own
  // empty skills section.
  EXPECT_TRUE(loaded->skills.repos.empty());
  EXPECT_EQ(loaded->apps.find("claude")->current, "p");
  EXPECT_EQ(capture.count(Level::Info, "保存配置"), 0u);
}

TEST_F(LegacyConfig, OldestLayoutIsRefusedWithTheExactText) {
  // "providers" and "current" at the top level are what marks the oldest layout. The same two keys
  // beside an "apps" key are not taken for it, as a case in BadFilesFailAndStayUntouched shows.
  const std::string original = R"({"providers": {}, "current": "a"})";
  write_file(config_file(), original);
  auto loaded = load_multi_app_config(env_);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().kind(), AppErrorKind::Localized);
  EXPECT_EQ(loaded.error().key(), "config.unsupported_v1");
  EXPECT_EQ(loaded.error().to_string(),
            "检测到旧版 v1 配置格式。当前版本已不再支持运行时自动迁移。\n"
            "\n"
            "解决方案：\n"
            "1. 安装 v3.2.x 版本进行一次性自动迁移\n"
            "2. 或手动编辑 ~/.velmora/config.json，将顶层结构调整为：\n"
            "   {\"version\": 2, \"claude\": {...}, \"codex\": {...}, \"mcp\": {...}}\n"
            "\n"
            " (Detected legacy v1 config. Runtime auto-migration is no longer supported.\n"
            "\n"
            "Solutions:\n"
            "1. Install v3.2.x for one-time auto-migration\n"
            "2. Or manually edit ~/.velmora/config.json to adjust the top-level structure:\n"
            "   {\"version\": 2, \"claude\": {...}, \"codex\": {...}, \"mcp\": {...}}\n"
            "\n)");
  EXPECT_EQ(read_file(config_file()), original);
  // Neither a backup nor a temporary file may appear, as the refusal comes before any write.
  EXPECT_EQ(files_in(data()), std::vector<std::string>{"config.json"});
}

// Files that cannot be loaded: the error names the file, and nothing in the
// data directory changes.
TEST_F(LegacyConfig, BadFilesFailAndStayUntouched) {
  const std::string path = config_file().string();
  // Unknown top-level keys are read as tool sections, which explains two of the texts. "foo": 1 is
  // no ProviderManager, and with "apps" present the layout is not taken for the oldest one, so
  // "providers": {} is itself read as a section and lacks its own "providers" field. The last case
  // fails on its encoding before the JSON is parsed, hence the Io text.
  const std::pair<std::string, std::string> cases[] = {
      {"not json", "JSON 解析错误: " + path + ": expected ident at line 1 column 2"},
      {"{\"version\": 2, \"foo\": 1}",
       "JSON 解析错误: " + path + ": invalid type: integer `1`, expected struct ProviderManager"},
      {"{\"skills\": null}", "JSON 解析错误: " + path + ": invalid type: null, expected struct SkillStore"},
      {"{\"mcp\": {\"claude\": {\"servers\": null}}}", "JSON 解析错误: " + path + ": invalid type: null, expected a map"},
      {"[{\"version\": 2}]", "JSON 解析错误: " + path + ": invalid type: sequence, expected struct MultiAppConfig"},
      {"{\"providers\": {}, \"current\": \"a\", \"apps\": {}}",
       "JSON 解析错误: " + path + ": missing field `providers`"},
      {"{\"version\": 2, \"note\": \"caf\xE9\"}", "IO 错误: " + path + ": stream did not contain valid UTF-8"},
  };
  for (const auto& [text, error] : cases) {
    write_file(config_file(), text);
    // A usable skills file lies beside the bad config, so the failure can only come from
    // config.json, and the later listing shows that this file stays in place too.
    write_file(data() / "skills.json", R"({"skills": {}, "repos": []})");
    auto loaded = load_multi_app_config(env_);
    ASSERT_FALSE(loaded) << text;
    EXPECT_EQ(loaded.error().to_string(), error);
    EXPECT_EQ(read_file(config_file()), text);
    // Two names and no more: a failed load makes no backup and leaves no temporary file.
    EXPECT_EQ(files_in(data()), (std::vector<std::string>{"config.json", "skills.json"})) << text;
  }
}

TEST_F(LegacyConfig, UnusableSkillsFileKeepsTheBuiltInRepositories) {
  // Current in every other way, so the warning is all that happens.
  const std::string original = R"({"gemini": {"providers": {}, "current": ""}, "mcp": {"servers": {}},
    "prompts": {"claude": {"prompts": {"x": {"id": "x", "name": "X", "content": "c"}}}}})";
  write_file(config_file(), original);
  // The parser's position is part of the message: {"skills": {}} is 14 characters long, and the
  // missing field is noticed at its closing brace.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"skills": {}})", "解析旧版 skills.json 失败: missing field `repos` at line 1 column 14"},
      {"{\"skills\": {}, \"repos\": [], \"x\": \"\xFF\"}", "读取旧版 skills.json 失败: stream did not contain valid UTF-8"},
      {"not json", "解析旧版 skills.json 失败: expected ident at line 1 column 2"},
  };
  for (const auto& [text, warning] : cases) {
    write_file(data() / "skills.json", text);
    Capture capture;
    auto loaded = load_multi_app_config(env_);
    ASSERT_TRUE(loaded) << loaded.error().to_string();
    // The fallback is the built-in repository list, not an empty store.
    EXPECT_EQ(records::to_compact(loaded->skills), records::to_compact(records::default_skill_repos()));
    EXPECT_TRUE(capture.contains(Level::Warn, kAppConfigTarget, warning)) << warning;
    // The built-in list stays in memory only. The file keeps lacking a skills section, so the next
    // load looks at skills.json again, which is also what lets one config serve the whole loop.
    EXPECT_EQ(read_file(config_file()), original);
    EXPECT_FALSE(fs::exists(backup_file()));
  }
  // One that cannot be read at all.
  fs::remove(data() / "skills.json");
  // Turns skills.json into a directory, which is why the plain file of the same name had to be
  // removed first.
  write_file(data() / "skills.json" / "inside", "x");
  Capture capture;
  ASSERT_TRUE(load_multi_app_config(env_));
  EXPECT_TRUE(capture.contains(Level::Warn, kAppConfigTarget, "读取旧版 skills.json 失败: Is a directory (os error 21)"));
}

TEST_F(LegacyConfig, OldSnippetReplacesTheNewerOne) {
  // Both the old single snippet and the newer per-tool map hold a value for claude, so the test
  // shows which of them wins.
  write_file(config_file(), R"({"gemini": {"providers": {}, "current": ""}, "skills": {"skills": {}, "repos": []},
    "prompts": {"claude": {"prompts": {"x": {"id": "x", "name": "X", "content": "c"}}}},
    "claude_common_config_snippet": "{\"env\": {}}", "common_config_snippets": {"claude": "newer", "codex": "c"}})");
  Capture capture;
  auto loaded = load_multi_app_config(env_);
  ASSERT_TRUE(loaded) << loaded.error().to_string();
  // The value is moved, not copied. If the old field stayed set, it would be written back and
  // would replace the new one again on the next load.
  EXPECT_FALSE(loaded->claude_common_config_snippet);
  EXPECT_EQ(loaded->common_config_snippets.claude, "{\"env\": {}}");
  // Snippets of other tools are not touched by the move.
  EXPECT_EQ(loaded->common_config_snippets.codex, "c");
  EXPECT_TRUE(capture.contains(Level::Info, kAppConfigTarget,
                               "迁移通用配置：claude_common_config_snippet → common_config_snippets.claude"));
  const std::string written = read_file(config_file());
  EXPECT_EQ(written.find("claude_common_config_snippet"), std::string::npos);
  // The snippet is JSON kept as a string, so its quotes are escaped once more in the file.
  EXPECT_NE(written.find("\"claude\": \"{\\\"env\\\": {}}\""), std::string::npos);
  EXPECT_TRUE(fs::exists(backup_file()));
}

TEST_F(LegacyConfig, PromptsAreImportedWhenOnlyGrokBuildHasSome) {
  // GrokBuild's prompt does not count when the load decides whether prompts exist already, so the
  // import still runs for the other tools.
  write_file(config_file(), R"({"gemini": {"providers": {}, "current": ""}, "skills": {"skills": {}, "repos": []},
    "prompts": {"grokbuild": {"prompts": {"g": {"id": "g", "name": "G", "content": "c"}}}}})");
  write_file(prompt_file(AppType::Claude), "claude prompt");
  write_file(prompt_file(AppType::Hermes), "hermes prompt");
  auto loaded = load_multi_app_config(env_);
  ASSERT_TRUE(loaded) << loaded.error().to_string();
  // Both prompts get the same id from the fixed clock. They cannot clash, since each tool has a
  // map of its own.
  EXPECT_EQ(loaded->prompts.claude.prompts.find("auto-imported-1700000000")->content, "claude prompt");
  EXPECT_EQ(loaded->prompts.hermes.prompts.find("auto-imported-1700000000")->content, "hermes prompt");
  // There is no Codex prompt file, so its list stays empty and the load does not fail over it.
  EXPECT_TRUE(loaded->prompts.codex.prompts.empty());
  EXPECT_EQ(loaded->prompts.grokbuild.prompts.size(), 1u);
  EXPECT_EQ(read_file(config_file()), records::to_sorted_pretty(*loaded));
}

TEST_F(LegacyConfig, PromptPathErrorFailsTheLoadBeforeAnythingIsWritten) {
  const std::string original = "{\"version\": 2}";
  write_file(config_file(), original);
  // Claude comes before Gemini in the import, so this prompt is already in the config in memory
  // when Gemini's path fails.
  write_file(prompt_file(AppType::Claude), "imported first, then dropped");
  path_errors_.emplace(AppType::Gemini, base::AppError::invalid_input("no Gemini directory"));
  auto loaded = load_multi_app_config(env_);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().to_string(), "无效输入: no Gemini directory");
  // Saving comes after the imports, so a failure among them leaves the file and its directory as
  // they were.
  EXPECT_EQ(read_file(config_file()), original);
  EXPECT_FALSE(fs::exists(backup_file()));
}

TEST_F(LegacyConfig, PerToolMcpEntriesAreUnifiedOnLoad) {
  // Leaves the MCP section as the only outdated part, so the rewrite can be put down to its
  // migration.
  write_file(config_file(), R"({"gemini": {"providers": {}, "current": ""}, "skills": {"skills": {}, "repos": []},
    "prompts": {"claude": {"prompts": {"x": {"id": "x", "name": "X", "content": "c"}}}},
    "mcp": {"claude": {"servers": {"a": {"server": {"command": "a"}}}}, "hermes": {"servers": {"h": {}}}}})");
  Capture capture;
  auto loaded = load_multi_app_config(env_);
  ASSERT_TRUE(loaded) << loaded.error().to_string();
  EXPECT_TRUE(capture.contains(Level::Info, kAppConfigTarget, "MCP 配置已迁移到 v3.7.0 统一结构，保存配置..."));
  auto written = json::parse(read_file(config_file()));
  ASSERT_TRUE(written);
  const auto& mcp = written->at("mcp").as_object();
  EXPECT_EQ(mcp.size(), 2u);  // "servers", and the untouched "hermes" section
  // The entry has no "enabled" member, which counts as enabled for the tool it came from.
  EXPECT_EQ(mcp.at("servers").at("a").at("apps").at("claude"), true);
  EXPECT_TRUE(mcp.contains("hermes"));
}

TEST_F(LegacyConfig, FirstLaunchCreatesTheDefaultFileWithImportedPrompts) {
  // The data directory does not exist at this point; the load has to create it as well as the
  // file.
  write_file(prompt_file(AppType::OpenCode), "opencode prompt");
  Capture capture;
  auto loaded = load_multi_app_config(env_);
  ASSERT_TRUE(loaded) << loaded.error().to_string();
  // A new config has a section for each of the eight tools, unlike an old file, which gains only
  // gemini.
  EXPECT_EQ(loaded->apps.size(), 8u);
  EXPECT_EQ(loaded->skills.repos.size(), 4u);
  ASSERT_TRUE(loaded->mcp.servers);
  EXPECT_EQ(loaded->prompts.opencode.prompts.size(), 1u);
  // The imported prompt is part of the first write, so the file already matches the returned
  // config.
  EXPECT_EQ(read_file(config_file()), records::to_sorted_pretty(*loaded));
  EXPECT_EQ(file_mode(config_file()), 0600u);
  EXPECT_EQ(file_mode(data()), 0700u);
  // With no earlier file there is nothing to back up, and that must not raise a warning either.
  EXPECT_FALSE(fs::exists(backup_file()));
  EXPECT_EQ(capture.count(Level::Warn, ""), 0u);
  EXPECT_TRUE(capture.contains(Level::Info, kAppConfigTarget, "配置文件不存在，创建新的多应用配置并自动导入提示词"));
  EXPECT_TRUE(capture.contains(Level::Info, kAppConfigTarget, "首次启动，创建默认配置并检测提示词文件"));
}

// ---------------------------------------------------------------- save

TEST_F(LegacyConfig, FailedBackupIsOnlyAWarning) {
  // Not valid JSON, which does not matter: saving does not need to parse the file it replaces.
  write_file(config_file(), "old");
  // Makes config.json.bak a non-empty directory, so the copy fails while config.json itself stays
  // writable.
  write_file(backup_file() / "inside", "a directory cannot be replaced by a file");
  Capture capture;
  ASSERT_TRUE(save_multi_app_config(records::default_multi_app_config()));
  // The new content is in place although the backup failed.
  EXPECT_EQ(read_file(config_file()), records::to_sorted_pretty(records::default_multi_app_config()));
  // Compares the text only up to the bracket, since the paths that follow depend on the temporary
  // directory.
  EXPECT_EQ(capture.count(Level::Warn, "备份 config.json 到 .bak 失败: 复制文件失败 ("), 1u);
}

TEST_F(LegacyConfig, FailedWriteIsReturnedAndNothingIsReplaced) {
  // A non-empty directory where the file belongs cannot be replaced.
  write_file(config_file() / "inside", "kept");
  auto saved = save_multi_app_config(records::default_multi_app_config());
  ASSERT_FALSE(saved);
  // The context kind is the one a failed final rename gives, so the error comes from the write and
  // not from the backup attempted for the same path.
  EXPECT_EQ(saved.error().kind(), AppErrorKind::IoContext);
  EXPECT_EQ(read_file(config_file() / "inside"), "kept");
  // Neither the temporary file nor a backup is left beside the directory.
  EXPECT_EQ(files_in(data()), (std::vector<std::string>{"config.json"}));
}

// ---------------------------------------------------------------- prompt file paths

TEST_F(LegacyConfig, PromptFilePathsOfTheTools) {
  // A value inherited from the machine running the test would otherwise replace the default
  // expected for Hermes.
  ScopedEnv hermes("HERMES_HOME", std::nullopt);
  ScopedEnv grok("GROK_HOME", std::string("/opt/grok"));
  // Deliberately not the test home: the two roots differ, so each expected path shows which one it
  // was built from.
  ScopedEnv os_home("HOME", (home_ / "profile").string());
  const fs::path h = home_.path();
  // GrokBuild is the exception in the table, as GROK_HOME is set and replaces its default
  // directory. The other paths lie under the test home.
  const std::pair<AppType, fs::path> defaults[] = {
      {AppType::Claude, h / ".claude" / "CLAUDE.md"},
      {AppType::Codex, h / ".codex" / "AGENTS.md"},
      {AppType::Gemini, h / ".gemini" / "GEMINI.md"},
      {AppType::OpenCode, h / ".config" / "opencode" / "AGENTS.md"},
      {AppType::OpenClaw, h / ".openclaw" / "AGENTS.md"},
      {AppType::Hermes, h / ".hermes" / "AGENTS.md"},
      {AppType::GrokBuild, fs::path("/opt/grok") / "AGENTS.md"},
  };
  for (const auto& [app, path] : defaults) {
    auto got = get_prompt_file_path(app);
    ASSERT_TRUE(got) << records::as_str(app);
    EXPECT_EQ(*got, path);
  }

  write_file(data() / "settings.json", R"({"codexConfigDir": "~/cx", "geminiConfigDir": "/g", "hermesConfigDir": "/hm",
                                           "claudeConfigDir": "/cl"})");
  // The paths follow the new file only once the settings have been read again.
  reload_settings();
  // "~" stands for HOME and not for the test home, so "~/cx" ends up under profile. The absolute
  // directories are used as they are, with the tool's own file name added.
  EXPECT_EQ(*get_prompt_file_path(AppType::Codex), h / "profile" / "cx" / "AGENTS.md");
  EXPECT_EQ(*get_prompt_file_path(AppType::Gemini), fs::path("/g/GEMINI.md"));
  EXPECT_EQ(*get_prompt_file_path(AppType::Hermes), fs::path("/hm/AGENTS.md"));
  EXPECT_EQ(*get_prompt_file_path(AppType::Claude), fs::path("/cl/CLAUDE.md"));
  // Takes hermesConfigDir out of play, so that the next block sees HERMES_HOME alone decide.
  fs::remove(data() / "settings.json");
  reload_settings();
  {
    ScopedEnv set("HERMES_HOME", std::string("/herm"));
    EXPECT_EQ(*get_prompt_file_path(AppType::Hermes), fs::path("/herm/AGENTS.md"));
  }
  {
    // An empty variable counts as unset. The fallback is .grok under HOME, unlike the tools whose
    // default lies under the test home.
    ScopedEnv unset("GROK_HOME", std::string(""));
    EXPECT_EQ(*get_prompt_file_path(AppType::GrokBuild), h / "profile" / ".grok" / "AGENTS.md");
  }
}

}  // namespace
}  // namespace velmora::core
