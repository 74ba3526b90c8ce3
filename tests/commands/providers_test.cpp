// The provider, folder and snippet commands through the dispatcher: the
// case table of calls and answers (errors included) on one state and a
// scratch home, then what the table cannot show (files created, the
// opener started).

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "adapters/case_lines.hpp"
#include "commands/builtin.hpp"
#include "commands/config_dir.hpp"
#include "commands/harness.hpp"
#include "commands/states.hpp"
#include "core/settings_store.hpp"
#include "database/dao/providers.hpp"
#include "database/db_support.hpp"
#include "json/writer.hpp"
#include "records/io.hpp"

namespace velmora::commands {
namespace {

namespace fs = std::filesystem;
namespace bj = boost::json;
using database::testing::DataDirTest;
using velmora::testing::read_file;
using velmora::testing::ScopedEnv;
using velmora::testing::write_file;

// Key "k1" gives the id "velmora-claude-k1", the name and apiKeyId "k1" and the token "k1-token".
// The base URL equals the VELMORA_GATEWAY_URL set by the fixture.
std::string managed_claude(std::string_view key) {
  std::string k(key);
  return R"({"id":"velmora-claude-)" + k + R"(","name":")" + k +
         R"(","settingsConfig":{"env":{"ANTHROPIC_BASE_URL":"https://gw.test","ANTHROPIC_AUTH_TOKEN":")" + k +
         R"(-token"}},"meta":{"velmora":{"userId":"u","workspaceId":"w","workspaceType":"personal","apiKeyId":")" + k +
         R"("}}})";
}

// The search resumes behind the inserted text, so a replacement containing the pattern is not
// replaced again. The pattern must not be empty, or the loop would not end.
void replace_all(std::string& text, std::string_view what, std::string_view with) {
  for (std::size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += with.size())
    text.replace(at, what.size(), with);
}

class ProviderCommands : public DataDirTest {
 protected:
  void SetUp() override {
    DataDirTest::SetUp();
    fs::create_directories(home());
    core::reload_settings();
    auto failures = register_built_commands(h.registry);
    ASSERT_TRUE(failures.empty()) << failures.front();
    db_ = open();
    ASSERT_TRUE(db_);
    // Only the database is set; the other members stay null, so commands run on this fixture must
    // manage without them.
    h.states.manage(std::make_shared<core::AppState>(core::AppState{db_, nullptr, nullptr, nullptr}));
  }
  void TearDown() override {
    db_.reset();
    DataDirTest::TearDown();
    // Settings read from this test's directory must not be carried over into the next test.
    core::reload_settings();
  }
  std::optional<Answer> call(std::string name, const bj::value& args) {
    return h.call(std::move(name), Payload::json(args));
  }
  // The scratch directories have a new path on each run, so the case table writes {home} and
  // {data} and the expected text is completed here.
  std::string fill(std::string text) const {
    replace_all(text, "{home}", home().string());
    replace_all(text, "{data}", data_dir().string());
    return text;
  }
  fs::path home() const { return tmp_ / "home"; }

  // The path can be built from tmp_ because base class members exist before these are initialized.
  // The variables are thus in place before SetUp reads the settings.
  ScopedEnv test_home_{"ZEMBRA_TEST_HOME", (tmp_ / "home").string()};
  ScopedEnv home_{"HOME", (tmp_ / "home").string()};
  ScopedEnv local_{"LOCALAPPDATA", std::nullopt};
  ScopedEnv hermes_{"HERMES_HOME", std::nullopt};
  ScopedEnv gateway_{"VELMORA_GATEWAY_URL", "https://gw.test"};
  // With both display variables unset, the table's call to open a folder is refused instead of
  // opening a window.
  ScopedEnv display_{"DISPLAY", std::nullopt};
  ScopedEnv wayland_{"WAYLAND_DISPLAY", std::nullopt};
  // LC_ALL and LC_MESSAGES take precedence over LANG, so they are removed for this value to
  // decide.
  ScopedEnv lang_{"LANG", "C"};
  ScopedEnv lc_all_{"LC_ALL", std::nullopt};
  ScopedEnv lc_messages_{"LC_MESSAGES", std::nullopt};
  testing::Harness h{false};
  std::shared_ptr<database::Database> db_;
};

TEST_F(ProviderCommands, CaseTable) {
  // A provider the policy does not accept, stored by other means.
  auto plain = records::from_text<records::Provider>(R"({"id":"plain","name":"P","settingsConfig":{}})");
  ASSERT_TRUE(database::ProviderStore{*db_}.save_provider("claude", *plain));
  const bj::value k1 = *json::parse(managed_claude("k1")), k2 = *json::parse(managed_claude("k2"));

  // The rows share one database and home, so each starts from what earlier rows left behind and
  // their order matters. An ASSERT inside leaves only this lambda, not the whole test.
  adapters::testing::for_each_case("commands_providers.jsonl", [&](const bj::object& c, const std::string& where) {
    bj::value args = c.at("args");
    for (auto& member : args.as_object()) {
      // Only a top-level argument that is exactly the placeholder is replaced, and by a whole
      // provider object instead of text.
      if (member.value() == "{K1}") member.value() = k1;
      if (member.value() == "{K2}") member.value() = k2;
    }
    auto answer = call(std::string(c.at("call").as_string()), args);
    ASSERT_TRUE(answer) << where;
    // A success is compared as JSON text, a rejection as the plain text inside its JSON string.
    std::string text = answer->ok ? answer->json : answer->text();
    // The first expectation found decides how the row is checked; a row with none of the four
    // tested here must have error_prefix.
    if (const auto* ok = c.if_contains("ok")) {
      EXPECT_TRUE(answer->ok) << where << ": " << text;
      EXPECT_EQ(text, fill(std::string(ok->as_string()))) << where;
    } else if (const auto* part = c.if_contains("ok_contains")) {
      EXPECT_TRUE(answer->ok) << where << ": " << text;
      EXPECT_NE(text.find(part->as_string()), std::string::npos) << where << ": " << text;
    } else if (const auto* keys = c.if_contains("ok_keys")) {
      ASSERT_TRUE(answer->ok) << where << ": " << text;
      // Comparing lists instead of sets checks the order of the keys too.
      std::vector<std::string> got, want;
      auto listed = json::parse(text);
      for (const auto& m : listed->as_object()) got.emplace_back(m.key());
      for (const auto& k : keys->as_array()) want.emplace_back(k.as_string());
      EXPECT_EQ(got, want) << where;
    } else if (const auto* error = c.if_contains("error")) {
      EXPECT_FALSE(answer->ok) << where << ": " << text;
      EXPECT_EQ(text, fill(std::string(error->as_string()))) << where;
    } else {
      EXPECT_FALSE(answer->ok) << where << ": " << text;
      EXPECT_TRUE(text.starts_with(c.at("error_prefix").as_string())) << where << ": " << text;
    }
  });
  // What the table's calls left behind: the folder the opener was refused
  // stays created; the disconnect made the official provider live.
  EXPECT_TRUE(fs::is_directory(home() / ".openclaw"));
  EXPECT_EQ(read_file(home() / ".claude" / "settings.json"), "{\n  \"env\": {}\n}");
  // The database has to name the same provider whose settings are in the live file.
  EXPECT_EQ(database::ProviderStore{*db_}.get_current_provider_id("claude").value(), "claude-official");
}

TEST_F(ProviderCommands, CodexStatusCountsABlankConfigAsAbsent) {
  auto status = [&] { return call("get_config_status", *json::parse(R"({"app":"codex"})"))->json; };
  std::string dir = (home() / ".codex").string();
  EXPECT_EQ(status(), R"({"exists":false,"path":")" + dir + "\"}");
  // Blanks, tabs and line breaks alone do not make a configuration; one real line does.
  write_file(home() / ".codex" / "config.toml", " \n\t\n");
  EXPECT_EQ(status(), R"({"exists":false,"path":")" + dir + "\"}");
  write_file(home() / ".codex" / "config.toml", "model = \"m\"\n");
  EXPECT_EQ(status(), R"({"exists":true,"path":")" + dir + "\"}");
  // With the TOML file gone, auth.json alone is enough for the status to say it exists.
  fs::remove(home() / ".codex" / "config.toml");
  write_file(home() / ".codex" / "auth.json", "{}");
  EXPECT_EQ(status(), R"({"exists":true,"path":")" + dir + "\"}");
}

TEST_F(ProviderCommands, OpenFolderStartsTheOpenerWithThePathAsOneArgument) {
  fs::path bin = tmp_ / "bin";
  fs::path record = tmp_ / "opened";
  write_file(bin / "xdg-open", "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" >> " + record.string() + "\n");
  ::chmod((bin / "xdg-open").c_str(), 0755);
  // The scratch directory comes first, so this script is found before an installed xdg-open.
  ScopedEnv path{"PATH", bin.string() + ":/usr/bin:/bin"};
  // The fixture unsets DISPLAY; here the opener is meant to start, so it is set again until the
  // test ends.
  ScopedEnv display{"DISPLAY", ":99"};
  // Blanks and a semicolon would break the path apart if it went through a shell; it must arrive
  // unchanged.
  auto settings_dir = home() / "my tools; rm -rf x" / "gemini";
  ASSERT_TRUE(core::modify_settings([&](records::AppSettings& s) { s.gemini_config_dir = settings_dir.string(); }));
  auto opened = call("open_config_folder", *json::parse(R"({"app":"gemini"})"));
  ASSERT_TRUE(opened && opened->ok) << opened->json;
  EXPECT_EQ(opened->json, "true");
  EXPECT_TRUE(fs::is_directory(settings_dir));
  EXPECT_EQ(read_file(record), "1|" + settings_dir.string());

  // The exit status and the opener's stderr both reach the message, with the line break at the end
  // removed.
  write_file(bin / "xdg-open", "#!/bin/sh\necho 'no handler' >&2\nexit 3\n");
  auto failed = call("open_app_config_folder", bj::object());
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->text(), "打开文件夹失败: xdg-open exited with status 3: no handler");
}

TEST(DialogPaths, VerbatimPrefixAndFileUrls) {
  struct Case {
    std::string_view answer;
    std::string_view path;
  } cases[] = {
      {R"(\\?\C:\Users\me\work)", R"(C:\Users\me\work)"},
      {R"(\\?\C:\Users\aux\x)", R"(\\?\C:\Users\aux\x)"},
      {R"(\\?\C:\Users\aux.txt)", R"(\\?\C:\Users\aux.txt)"},
      {R"(\\?\C:\Users\COM1)", R"(\\?\C:\Users\COM1)"},
      {R"(\\?\C:\dir.\x)", R"(\\?\C:\dir.\x)"},
      {R"(\\?\C:\a b \x)", R"(\\?\C:\a b \x)"},
      {R"(\\?\UNC\server\share)", R"(\\?\UNC\server\share)"},
      {"/home/me/work", "/home/me/work"},
      {"file:///home/me/my%20work", "/home/me/my work"},
      {"file://localhost/tmp", "/tmp"},
  };
  for (const auto& c : cases) {
    auto path = config_dir::plain_dialog_path(c.answer);
    ASSERT_TRUE(path) << c.answer;
    EXPECT_EQ(*path, c.path) << c.answer;
  }
  // Seven characters of prefix and drive plus 300 make 307, beyond the classic Windows limit of
  // 260, so the prefix has to stay.
  std::string long_path = R"(\\?\C:\)" + std::string(300, 'a');
  EXPECT_EQ(config_dir::plain_dialog_path(long_path).value(), long_path);
  // A file URL naming another host has no local path, and %zz is not a valid escape; both give an
  // error instead of a guessed path.
  for (std::string_view bad : {"file://server/share", "file:///bad%zz"}) {
    auto path = config_dir::plain_dialog_path(bad);
    ASSERT_FALSE(path) << bad;
    EXPECT_TRUE(path.error().starts_with("解析选择的目录失败: ")) << path.error();
  }
}

}  // namespace
}  // namespace velmora::commands
