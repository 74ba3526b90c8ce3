// Claude Code's `~/.claude.json` (MCP servers and the onboarding flag) and
// the Claude plugin's `config.json`, on a temporary home.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "adapters/claude_mcp.hpp"
#include "adapters/claude_plugin.hpp"
#include "adapters/temp_home.hpp"
#include "base/log.hpp"
#include "json/writer.hpp"
#include "records/io.hpp"

namespace velmora::adapters {
namespace {

using namespace testing;
namespace bj = boost::json;

class ClaudeUserFile : public TempHomeTest {
 protected:
  fs::path file() const { return home() / ".claude.json"; }
  // The marker for a missing file lets a test state that nothing was written, as opposed to an
  // empty file.
  std::string text() { return fs::exists(file()) ? read_file(file()) : "<none>"; }
  // Both true and false come out as "ok", so this tells success from failure but not whether the
  // file changed.
  static std::string error_of(const base::Result<bool>& r) { return r ? "ok" : r.error().to_string(); }
};

TEST_F(ClaudeUserFile, ServersAreReplacedWholeKeepingTheRestInOrder) {
  // `zeta` stands before `alpha` so that a writer which sorted keys would be noticed, and 1.0
  // shows whether a floating number keeps its form.
  write_file(file(), R"({"zeta":1,"mcpServers":{"old":{"command":"x"}},"alpha":{"b":1.0,"a":[]}})");
  // Three shapes of input: a bare definition, one nested under `server`, and a remote one. What
  // reaches the file is the definition alone, without `enabled`, `id`, `name`, `tags` or `docs`.
  bj::object servers{
      {"plain", bj::object{{"command", "npx"}, {"args", bj::array{"-y", "pkg"}}, {"enabled", true}, {"id", "plain"}}},
      {"wrapped", bj::object{{"server", bj::object{{"type", "http"}, {"url", "http://u"}}}, {"name", "W"}}},
      {"remote", bj::object{{"type", "sse"}, {"url", "http://s"}, {"tags", bj::array{"t"}}, {"docs", "d"}}}};
  ASSERT_TRUE(write_claude_mcp_servers(servers));
  EXPECT_EQ(text(),
            "{\n  \"zeta\": 1,\n  \"mcpServers\": {\n    \"plain\": {\n      \"command\": \"npx\",\n      \"args\": [\n"
            "        \"-y\",\n        \"pkg\"\n      ]\n    },\n    \"wrapped\": {\n      \"type\": \"http\",\n"
            "      \"url\": \"http://u\"\n    },\n    \"remote\": {\n      \"type\": \"sse\",\n      \"url\": \"http://s\"\n"
            "    }\n  },\n  \"alpha\": {\n    \"b\": 1.0,\n    \"a\": []\n  }\n}");
  EXPECT_EQ(mode_of(file()), 0600u);
  auto read = read_claude_mcp_servers();
  ASSERT_TRUE(read);
  EXPECT_EQ(read->size(), 3u);
  auto status = read_claude_mcp_status();
  ASSERT_TRUE(status);
  EXPECT_EQ(records::to_compact(*status),
            R"({"userConfigPath":")" + file().string() + R"(","userConfigExists":true,"serverCount":3})");

  // One bad definition leaves the file as it was.
  std::string before = text();
  // The valid `ok` comes before the bad entry, so an unchanged file shows that nothing is written
  // until all the definitions have passed.
  auto bad = write_claude_mcp_servers(bj::object{{"ok", bj::object{{"command", "a"}}}, {"bad", 5}});
  EXPECT_EQ(bad.error().to_string(), "MCP 校验失败: MCP 服务器 'bad' 不是对象");
  auto bad_inner = write_claude_mcp_servers(bj::object{{"s", bj::object{{"server", "x"}}}});
  EXPECT_EQ(bad_inner.error().to_string(), "MCP 校验失败: MCP 服务器 's' server 字段不是对象");
  EXPECT_EQ(text(), before);
  // The root is checked even when there are no servers to write; an array is refused rather than
  // replaced.
  write_file(file(), "[1]");
  EXPECT_EQ(write_claude_mcp_servers({}).error().to_string(), "配置错误: ~/.claude.json 根必须是对象");
}

TEST_F(ClaudeUserFile, WindowsLaunchersAreWrappedOnlyWhenAsked) {
  // One server for each decision: a bare launcher, a launcher given by path and extension, one
  // already run through cmd in other letter case, a command that is no launcher, and an http
  // server whose `command` must be ignored.
  bj::object servers{{"n", bj::object{{"command", "npx"}, {"args", bj::array{"-y", "a"}}}},
                     {"batch", bj::object{{"command", "C:\\nodejs\\npm.cmd"}}},
                     {"cmd", bj::object{{"command", "CMD.exe"}, {"args", bj::array{"/c", "npx"}}}},
                     {"other", bj::object{{"command", "uvx"}}},
                     {"web", bj::object{{"type", "http"}, {"command", "npx"}, {"url", "u"}}}};
  ASSERT_TRUE(write_claude_mcp_servers(servers, {.wrap_windows_launchers = true}));
  auto written = read_claude_mcp_servers().value();
  // The old command moves in between "/c" and its own arguments: npx with -y a becomes cmd with /c
  // npx -y a. The next server has no arguments, so its list ends after the command.
  EXPECT_EQ(json::write_compact(written.at("n")), R"({"command":"cmd","args":["/c","npx","-y","a"]})");
  EXPECT_EQ(json::write_compact(written.at("batch")), R"({"command":"cmd","args":["/c","C:\\nodejs\\npm.cmd"]})");
  EXPECT_EQ(json::write_compact(written.at("cmd")), R"({"command":"CMD.exe","args":["/c","npx"]})");
  EXPECT_EQ(json::write_compact(written.at("other")), R"({"command":"uvx"})");
  EXPECT_EQ(json::write_compact(written.at("web")), R"({"type":"http","command":"npx","url":"u"})");
  // Written again, a wrapped server stays as it is.
  ASSERT_TRUE(write_claude_mcp_servers(written, {.wrap_windows_launchers = true}));
  EXPECT_EQ(json::write_compact(read_claude_mcp_servers().value().at("n")),
            R"({"command":"cmd","args":["/c","npx","-y","a"]})");
  // Claude Code on Linux runs launchers itself.
  ASSERT_TRUE(write_claude_mcp_servers(servers));
  EXPECT_EQ(json::write_compact(read_claude_mcp_servers().value().at("n")), R"({"command":"npx","args":["-y","a"]})");

  EXPECT_TRUE(is_wsl_path("\\\\wsl$\\Ubuntu\\home\\u\\.claude.json"));
  EXPECT_TRUE(is_wsl_path("\\\\?\\UNC\\WSL.localhost\\Debian\\root"));
  EXPECT_FALSE(is_wsl_path("\\\\server\\share"));
  EXPECT_FALSE(is_wsl_path("/home/u/.claude.json"));
}

TEST_F(ClaudeUserFile, UpsertAndDeleteOneServer) {
  // The parse result is dereferenced unchecked, so the definitions passed in must be valid JSON,
  // if not valid servers.
  auto upsert = [&](std::string_view id, const char* definition) {
    return error_of(upsert_mcp_server_in_claude_config(id, *json::parse(definition)));
  };
  // An empty object would itself be refused for its missing command, so this message shows that
  // the id is checked first.
  EXPECT_EQ(upsert(" ", "{}"), "无效输入: MCP 服务器 ID 不能为空");
  EXPECT_EQ(upsert("a", "[]"), "MCP 校验失败: MCP 服务器定义必须为 JSON 对象");
  EXPECT_EQ(upsert("a", R"({"type":"ws"})"), "MCP 校验失败: MCP 服务器 type 必须是 'stdio'、'http' 或 'sse'（或省略表示 stdio）");
  EXPECT_EQ(upsert("a", "{}"), "MCP 校验失败: stdio 类型的 MCP 服务器缺少 command 字段");
  // An empty url is treated like a missing one, as the sse case below has it.
  EXPECT_EQ(upsert("a", R"({"type":"http","url":""})"), "MCP 校验失败: http 类型的 MCP 服务器缺少 url 字段");
  EXPECT_EQ(upsert("a", R"({"type":"sse"})"), "MCP 校验失败: sse 类型的 MCP 服务器缺少 url 字段");
  // None of the refused calls created the file.
  EXPECT_EQ(text(), "<none>");

  // A `type` that is not text passes as stdio, and a command of one blank is enough because it is
  // not empty. Unlike the write of the whole set, this keeps `enabled` in the file.
  auto first = upsert_mcp_server_in_claude_config("a", *json::parse(R"({"type":7,"command":" ","enabled":true})"));
  ASSERT_TRUE(first);
  EXPECT_TRUE(*first);
  // The result tells whether the file changed, so the same definition a second time gives false.
  auto again = upsert_mcp_server_in_claude_config("a", *json::parse(R"({"type":7,"command":" ","enabled":true})"));
  EXPECT_FALSE(again.value_or(true));
  EXPECT_EQ(text(), "{\n  \"mcpServers\": {\n    \"a\": {\n      \"type\": 7,\n      \"command\": \" \",\n"
                    "      \"enabled\": true\n    }\n  }\n}");

  EXPECT_FALSE(delete_mcp_server_from_claude_config("ghost").value_or(true));
  // Removing the last server leaves an empty `mcpServers` object behind, not a file without the
  // member.
  EXPECT_TRUE(delete_mcp_server_from_claude_config("a").value_or(false));
  EXPECT_EQ(text(), "{\n  \"mcpServers\": {}\n}");
  // When `mcpServers` is not an object the upsert reports no change instead of an error, and the
  // file stays as it is.
  write_file(file(), R"({"mcpServers":"x"})");
  EXPECT_FALSE(upsert_mcp_server_in_claude_config("a", *json::parse(R"({"command":"c"})")).value_or(true));
  EXPECT_EQ(text(), R"({"mcpServers":"x"})");
}

TEST_F(ClaudeUserFile, OnboardingFlag) {
  // Clearing a flag in a file that does not exist is no change and must not create the file;
  // setting it does create one.
  EXPECT_FALSE(clear_claude_onboarding_completed().value_or(true));
  EXPECT_EQ(text(), "<none>");
  EXPECT_TRUE(set_claude_onboarding_completed().value_or(false));
  EXPECT_EQ(text(), "{\n  \"hasCompletedOnboarding\": true\n}");
  EXPECT_FALSE(set_claude_onboarding_completed().value_or(true));

  // A flag that is present but false is overwritten in its place, so it stays the first member.
  write_file(file(), R"({"hasCompletedOnboarding":false,"a":1,"b":2})");
  EXPECT_TRUE(set_claude_onboarding_completed().value_or(false));
  EXPECT_EQ(text(), "{\n  \"hasCompletedOnboarding\": true,\n  \"a\": 1,\n  \"b\": 2\n}");
  // A removed member takes the last member's place.
  EXPECT_TRUE(clear_claude_onboarding_completed().value_or(false));
  EXPECT_EQ(text(), "{\n  \"b\": 2,\n  \"a\": 1\n}");
  EXPECT_FALSE(clear_claude_onboarding_completed().value_or(true));

  // This parses as JSON, so it is the check of the root's type that fails, for setting and
  // clearing alike.
  write_file(file(), "\"text\"");
  EXPECT_EQ(error_of(set_claude_onboarding_completed()), "配置错误: ~/.claude.json 根必须是对象");
  EXPECT_EQ(error_of(clear_claude_onboarding_completed()), "配置错误: ~/.claude.json 根必须是对象");
}

TEST_F(ClaudeUserFile, CommandsOnTheSearchPath) {
  TempDir bin;
  write_file(bin / "node.EXE", "");
  write_file(bin / "tool", "");
  fs::create_directories(bin / "folder");
  // The first folder does not exist; the search has to pass over it and go on to the second.
  ScopedEnv path("PATH", "/nonexistent:" + bin.path().string());
  // Without PATHEXT a built-in list of extensions applies, which is how "node" finds node.EXE.
  // "tool" is found by its bare name.
  ScopedEnv pathext("PATHEXT", std::nullopt);
  EXPECT_TRUE(command_exists_on_path("node"));
  EXPECT_TRUE(command_exists_on_path("tool"));
  EXPECT_FALSE(command_exists_on_path("folder"));
  EXPECT_FALSE(command_exists_on_path("missing"));
  EXPECT_FALSE(command_exists_on_path("  "));
  // A name with a slash is taken as a path and merely has to exist, so a folder passes here
  // although it was refused as a name on the search path.
  EXPECT_TRUE(command_exists_on_path((bin / "folder").string()));
  EXPECT_FALSE(command_exists_on_path("./no/such"));
  // A given PATHEXT replaces the built-in list rather than adding to it: with .bat alone, node.EXE
  // is no longer found.
  ScopedEnv only_bat("PATHEXT", " .bat ");
  EXPECT_FALSE(command_exists_on_path("node"));
}

class ClaudePlugin : public TempHomeTest {
 protected:
  fs::path file() const { return tmp_ / "user" / ".claude" / "config.json"; }
  std::string text() { return fs::exists(file()) ? read_file(file()) : "<none>"; }
  // HOME points to a folder apart from the test home, so the tests can tell which of the two is
  // used. `tmp_` belongs to the base class and is therefore built before this member reads it.
  ScopedEnv user_home_{"HOME", (tmp_ / "user").string()};
};

TEST_F(ClaudePlugin, ApplyAndClearTheKey) {
  // The user's own home, not the test home.
  EXPECT_EQ(get_claude_plugin_config_path().value(), file());
  // Clearing with no file present is no change, and not even the folder is made.
  EXPECT_FALSE(clear_claude_plugin_api_key().value_or(true));
  EXPECT_FALSE(fs::exists(file().parent_path()));
  EXPECT_EQ(records::to_compact(get_claude_plugin_config_status().value()),
            R"({"exists":false,"path":")" + file().string() + "\"}");

  EXPECT_TRUE(write_claude_plugin_api_key().value_or(false));
  EXPECT_EQ(text(), "{\n  \"primaryApiKey\": \"any\"\n}\n");
  EXPECT_FALSE(write_claude_plugin_api_key().value_or(true));
  EXPECT_TRUE(is_claude_plugin_config_applied().value_or(false));

  // The value is compared exactly: " any " does not count as applied, and writing replaces it
  // without moving the member.
  write_file(file(), R"({"x":1,"primaryApiKey":" any ","y":[true]})");
  EXPECT_FALSE(is_claude_plugin_config_applied().value_or(true));
  EXPECT_TRUE(write_claude_plugin_api_key().value_or(false));
  EXPECT_EQ(text(), "{\n  \"x\": 1,\n  \"primaryApiKey\": \"any\",\n  \"y\": [\n    true\n  ]\n}\n");
  EXPECT_TRUE(clear_claude_plugin_api_key().value_or(false));
  EXPECT_EQ(text(), "{\n  \"x\": 1,\n  \"y\": [\n    true\n  ]\n}\n");

  // Text that does not parse counts as not applied and gives clearing nothing to do, yet it can
  // still be read raw. Writing the key starts a new object and discards the old text.
  write_file(file(), "not json");
  EXPECT_FALSE(is_claude_plugin_config_applied().value_or(true));
  EXPECT_FALSE(clear_claude_plugin_api_key().value_or(true));
  EXPECT_EQ(read_claude_plugin_config_text().value().value_or(""), "not json");
  EXPECT_TRUE(write_claude_plugin_api_key().value_or(false));
  EXPECT_EQ(text(), "{\n  \"primaryApiKey\": \"any\"\n}\n");
  // The byte 0xff cannot occur in UTF-8, so reading the file as text fails, and the error names
  // the path.
  write_file(file(), "\xff");
  EXPECT_TRUE(read_claude_plugin_config_text().error().to_string().starts_with("IO 错误: " + file().string()));
}

TEST_F(ClaudePlugin, ConfigurationDirectoryOverride) {
  // The override is the configuration folder itself: config.json sits directly in it, with no
  // `.claude` added.
  settings([&](records::AppSettings& s) { s.claude_config_dir = (tmp_ / "cc").string(); });
  EXPECT_EQ(get_claude_plugin_config_path().value(), tmp_ / "cc" / "config.json");
  EXPECT_FALSE(get_claude_plugin_config_status().value().exists);
}

}  // namespace
}  // namespace velmora::adapters
