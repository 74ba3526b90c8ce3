// Providers end to end through the running program: `velmora` started on
// a scratch home, every step a `velmora invoke` call, the tools' own files
// read from disk.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <thread>

#include "json/reader.hpp"
#include "json/writer.hpp"
#include "shell/process.hpp"

namespace velmora::commands {
namespace {

namespace fs = std::filesystem;
namespace bj = boost::json;
using velmora::testing::Child;
using velmora::testing::eventually;
using velmora::testing::read_file;
using velmora::testing::TempDir;
using velmora::testing::write_file;

// The same binary serves as the long-running host and as the client of each invoke.
const std::string kVelmora = std::string(VELMORA_BUILD_DIR) + "/velmora";

// Returns bare object members without the outer braces, so each builder below can add its own. The
// key goes into both apiKeyId and the id: app "claude" with key "a" gives the id
// "velmora-claude-a", which the tests then pass to switch_to.
std::string binding(std::string_view app, std::string_view key) {
  return R"("meta":{"velmora":{"userId":"u","workspaceId":"w","workspaceType":"organization","apiKeyId":")" +
         std::string(key) + R"("}},"id":"velmora-)" + std::string(app) + "-" + std::string(key) + "\"";
}

std::string claude_provider(std::string_view key, std::string_view extra_meta = "") {
  std::string meta = binding("claude", key);
  // The first quoted "velmora" is the key inside meta, since the id continues with a dash instead
  // of a closing quote. Extra members therefore land just before it: "commonConfigEnabled":true
  // yields "meta":{"commonConfigEnabled":true,"velmora":{...}}.
  if (!extra_meta.empty()) meta.insert(meta.find("\"velmora\""), std::string(extra_meta) + ",");
  return "{" + meta + R"(,"name":"C","settingsConfig":{"env":{"ANTHROPIC_BASE_URL":"https://gw.test","ANTHROPIC_AUTH_TOKEN":")" +
         std::string(key) + R"(-token"}}})";
}

std::string codex_provider(std::string_view key) {
  // TOML carried inside a JSON string, hence two levels of escaping: \\\" in this source is \" in
  // the JSON and a plain quote in the TOML, and \\n ends up as a line break.
  std::string config = "model_provider = \\\"custom\\\"\\nmodel = \\\"gpt-5\\\"\\n\\n[model_providers.custom]\\nname = "
                       "\\\"custom\\\"\\nbase_url = \\\"https://gw.test/v1\\\"\\nwire_api = \\\"responses\\\"\\n";
  return "{" + binding("codex", key) + R"(,"name":"X","settingsConfig":{"auth":{"OPENAI_API_KEY":")" + std::string(key) +
         R"(-key"},"config":")" + config + "\"}}";
}

std::string gemini_provider(std::string_view key) {
  return "{" + binding("gemini", key) +
         R"(,"name":"G","settingsConfig":{"env":{"GOOGLE_GEMINI_BASE_URL":"https://gw.test","GEMINI_API_KEY":")" +
         std::string(key) + R"(-key"},"config":{}}})";
}

class HostProviders : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(tmp.path() / "run");
    // The XDG rules ask for a runtime directory that only its owner can access.
    fs::permissions(tmp.path() / "run", fs::perms::owner_all, fs::perm_options::replace);
    // The host and every invoke get this same environment, so both sides work on the same scratch
    // directories. The tests look for the tools' files under ZEMBRA_TEST_HOME, which differs from
    // HOME on purpose of the check: a file written below HOME would not be found.
    env = {{"ZEMBRA_TEST_HOME", home().string()},
           {"HOME", (tmp.path() / "user").string()},
           {"XDG_RUNTIME_DIR", (tmp.path() / "run").string()},
           {"VELMORA_GATEWAY_URL", "https://gw.test"},
           {"LANG", "C"}};
    host = std::make_unique<Child>(std::vector<std::string>{kVelmora}, env);
    // Starting the process does not mean it is ready. Waiting for this log line keeps the first
    // invoke from running ahead of the host.
    ASSERT_TRUE(eventually([&] {
      return read_file(home() / ".velmora" / "logs" / "velmora.log").find("serving commands on") != std::string::npos;
    }));
  }
  void TearDown() override {
    host->signal(SIGTERM);
    host->wait(std::chrono::seconds(10));
  }

  fs::path home() const { return tmp.path() / "home"; }
  // The answer's text; a rejection fails the test unless expected.
  std::string invoke(const std::string& command, const std::string& args, bool expect_ok = true) {
    // Output keeps its trailing line break, which is why the expected texts end in \n. On a
    // nonzero exit the text comes from stderr instead.
    auto r = velmora::testing::run({kVelmora, "invoke", command, args}, env);
    EXPECT_EQ(r.exit_code == 0, expect_ok) << command << " " << args << ": " << r.err;
    return r.exit_code == 0 ? r.out : r.err;
  }
  // The answer is an object keyed by provider id, so callers go straight to
  // .at("velmora-claude-a").
  bj::value providers(std::string_view app) {
    return *json::parse(invoke("get_providers", R"({"app":")" + std::string(app) + "\"}"));
  }
  // Also requires an empty warnings list, so a switch that succeeds with a warning fails the test.
  void switch_to(std::string_view app, std::string_view id) {
    EXPECT_EQ(invoke("switch_provider", R"({"app":")" + std::string(app) + R"(","id":")" + std::string(id) + "\"}"),
              "{\"warnings\":[]}\n");
  }
  bj::value file_json(const fs::path& path) { return *json::parse(read_file(path)); }

  // Declared before host and so destroyed after it: the directory is still there while the child
  // object goes away.
  TempDir tmp;
  std::map<std::string, std::string> env;
  std::unique_ptr<Child> host;
};

TEST_F(HostProviders, ClaudeEditsSnippetsAndResync) {
  fs::path settings = home() / ".claude" / "settings.json";
  EXPECT_EQ(invoke("add_provider", R"({"app":"claude","provider":)" + claude_provider("a") + "}"), "true\n");
  EXPECT_EQ(invoke("add_provider", R"({"app":"claude","provider":)" + claude_provider("b") + "}"), "true\n");
  switch_to("claude", "velmora-claude-a");
  EXPECT_EQ(file_json(settings).at("env").at("ANTHROPIC_AUTH_TOKEN"), "a-token");

  // A hand edit made while a is current has to survive the round trip. Switching to b moves it
  // into a's stored settingsConfig and leaves it out of b's file; switching back writes it out
  // again.
  bj::value edited = file_json(settings);
  edited.as_object()["permissions"] = bj::object{{"allow", bj::array{"Read"}}};
  write_file(settings, json::write_pretty(edited));
  switch_to("claude", "velmora-claude-b");
  EXPECT_EQ(file_json(settings).at("env").at("ANTHROPIC_AUTH_TOKEN"), "b-token");
  EXPECT_FALSE(file_json(settings).as_object().contains("permissions"));
  EXPECT_TRUE(providers("claude").at("velmora-claude-a").at("settingsConfig").as_object().contains("permissions"));
  switch_to("claude", "velmora-claude-a");
  EXPECT_EQ(file_json(settings).at("permissions"), *json::parse(R"({"allow":["Read"]})"));

  // The current provider cannot be deleted, so a failing exit is expected here and the compared
  // text is the one from stderr.
  EXPECT_EQ(invoke("delete_provider", R"({"app":"claude","id":"velmora-claude-a"})", false),
            "无法删除当前正在使用的供应商\n");

  // A snippet the current provider uses reaches the live file; extracted
  // from the provider it gives the shared part; cleared, it leaves again.
  EXPECT_EQ(invoke("set_common_config_snippet", R"({"appType":"claude","snippet":"{\"alwaysThinkingEnabled\":true}"})"),
            "null\n");
  // The snippet is already stored at this point; the flag in the provider's meta is what this
  // update adds before the live file is checked.
  EXPECT_EQ(invoke("update_provider",
                   R"({"app":"claude","provider":)" + claude_provider("a", R"("commonConfigEnabled":true)") + "}"),
            "true\n");
  EXPECT_EQ(file_json(settings).at("alwaysThinkingEnabled"), true);
  EXPECT_EQ(invoke("get_common_config_snippet", R"({"appType":"claude"})"), "\"{\\\"alwaysThinkingEnabled\\\":true}\"\n");
  // The env block is left out of the shared part and only theme remains. The answer is a JSON
  // string that itself holds pretty-printed JSON, hence the double escaping in the expected text.
  EXPECT_EQ(invoke("extract_common_config_snippet",
                   R"({"appType":"claude","settingsConfig":"{\"env\":{\"ANTHROPIC_MODEL\":\"m\"},\"theme\":\"dark\"}"})"),
            "\"{\\n  \\\"theme\\\": \\\"dark\\\"\\n}\"\n");
  // A snippet of blanks counts as clearing it: the next read gives null, not a string of two
  // spaces.
  EXPECT_EQ(invoke("set_common_config_snippet", R"({"appType":"claude","snippet":"  "})"), "null\n");
  EXPECT_EQ(invoke("get_common_config_snippet", R"({"appType":"claude"})"), "null\n");
  EXPECT_FALSE(file_json(settings).as_object().contains("alwaysThinkingEnabled"));

  // The live file rewritten from the database.
  write_file(settings, "{}");
  EXPECT_EQ(invoke("sync_current_providers_live", "{}"),
            "{\"success\":true,\"message\":\"Live configuration synchronized\"}\n");
  EXPECT_EQ(file_json(settings).at("env").at("ANTHROPIC_AUTH_TOKEN"), "a-token");
}

TEST_F(HostProviders, CodexAndGeminiRoundTrips) {
  fs::path auth = home() / ".codex" / "auth.json", config = home() / ".codex" / "config.toml";
  EXPECT_EQ(invoke("add_provider", R"({"app":"codex","provider":)" + codex_provider("ca") + "}"), "true\n");
  EXPECT_EQ(invoke("add_provider", R"({"app":"codex","provider":)" + codex_provider("cb") + "}"), "true\n");
  // Joins both files so the key checks do not depend on which of the two holds the key, and a key
  // reported absent is absent from both.
  auto codex_files = [&] { return read_file(auth) + read_file(config); };
  // No switch has been made yet: the first provider added is live, and adding the second did not
  // displace it.
  EXPECT_NE(codex_files().find("ca-key"), std::string::npos);
  // An edit to the live TOML while ca is current. It must follow ca into the database, stay out of
  // cb's file and return with the last switch.
  write_file(config, read_file(config) + "\n[features]\nweb_search_request = true\n");
  switch_to("codex", "velmora-codex-cb");
  EXPECT_NE(codex_files().find("cb-key"), std::string::npos);
  EXPECT_EQ(codex_files().find("ca-key"), std::string::npos);
  EXPECT_EQ(read_file(config).find("[features]"), std::string::npos);
  std::string stored_a(providers("codex").at("velmora-codex-ca").at("settingsConfig").at("config").as_string());
  EXPECT_NE(stored_a.find("[features]"), std::string::npos);
  // Saving the live files back into ca must not lose its key.
  EXPECT_EQ(providers("codex").at("velmora-codex-ca").at("settingsConfig").at("auth").at("OPENAI_API_KEY"), "ca-key");
  switch_to("codex", "velmora-codex-ca");
  EXPECT_NE(read_file(config).find("[features]"), std::string::npos);
  EXPECT_NE(codex_files().find("ca-key"), std::string::npos);

  fs::path dotenv = home() / ".gemini" / ".env", gemini_settings = home() / ".gemini" / "settings.json";
  EXPECT_EQ(invoke("add_provider", R"({"app":"gemini","provider":)" + gemini_provider("ga") + "}"), "true\n");
  EXPECT_EQ(invoke("add_provider", R"({"app":"gemini","provider":)" + gemini_provider("gb") + "}"), "true\n");
  EXPECT_NE(read_file(dotenv).find("GEMINI_API_KEY=ga-key"), std::string::npos);
  EXPECT_TRUE(file_json(gemini_settings).as_object().contains("security"));
  // The leading line break puts the new variable on its own line even if the file does not end
  // with one.
  write_file(dotenv, read_file(dotenv) + "\nGEMINI_MODEL=gemini-x");
  switch_to("gemini", "velmora-gemini-gb");
  EXPECT_NE(read_file(dotenv).find("GEMINI_API_KEY=gb-key"), std::string::npos);
  EXPECT_EQ(read_file(dotenv).find("GEMINI_MODEL"), std::string::npos);
  // The line added by hand to the dotenv file comes back as a member of the stored env object.
  EXPECT_EQ(providers("gemini").at("velmora-gemini-ga").at("settingsConfig").at("env").at("GEMINI_MODEL"), "gemini-x");
  switch_to("gemini", "velmora-gemini-ga");
  EXPECT_NE(read_file(dotenv).find("GEMINI_MODEL=gemini-x"), std::string::npos);
}

TEST_F(HostProviders, ConcurrentClientsLeaveTheLiveFileOfTheCurrentProvider) {
  fs::path settings = home() / ".claude" / "settings.json";
  invoke("add_provider", R"({"app":"claude","provider":)" + claude_provider("a") + "}");
  invoke("add_provider", R"({"app":"claude","provider":)" + claude_provider("b") + "}");
  // Each client makes six switches, first on even rounds and second on odd ones. Client one
  // therefore ends on b and client two on a, so either provider may be current at the end.
  auto client = [&](std::string_view first, std::string_view second) {
    for (int i = 0; i < 6; ++i) switch_to("claude", i % 2 ? second : first);
  };
  std::thread one(client, "velmora-claude-a", "velmora-claude-b"), two(client, "velmora-claude-b", "velmora-claude-a");
  one.join();
  two.join();
  // The winner is not fixed, so it is asked for, and the live file must carry that provider's
  // token.
  std::string current(json::parse(invoke("get_current_provider", R"({"app":"claude"})"))->as_string());
  std::string key = current == "velmora-claude-a" ? "a" : "b";
  EXPECT_EQ(file_json(settings).at("env").at("ANTHROPIC_AUTH_TOKEN").as_string(), key + "-token");
  auto all = providers("claude");
  // A switch stores the live file back into the provider being left. Interleaved switches could
  // thus save b's token under a; both records must still hold their own.
  EXPECT_EQ(all.at("velmora-claude-a").at("settingsConfig").at("env").at("ANTHROPIC_AUTH_TOKEN"), "a-token");
  EXPECT_EQ(all.at("velmora-claude-b").at("settingsConfig").at("env").at("ANTHROPIC_AUTH_TOKEN"), "b-token");
}

}  // namespace
}  // namespace velmora::commands
