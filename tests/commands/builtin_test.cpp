/*
 * Runs built-in commands the way a caller would: by name, with a JSON payload, through a registry
 * held by the test harness, and compares the answer text exactly. It covers startup results,
 * portable mode, the exit confirmation, and commands that only refuse. Startup status and the exit
 * flag belong to the process, not to the harness, so they are reset around the tests that use
 * them. For refusing commands the order of checks matters, since it decides which error a caller
 * sees.
 */
#include "commands/builtin.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "commands/harness.hpp"
#include "commands/misc.hpp"
#include "commands/process_flags.hpp"
#include "core/app_state.hpp"

namespace velmora::commands {
namespace {

using testing::Harness;

class Builtin : public ::testing::Test {
 protected:
  void SetUp() override {
    // Clears what an earlier test in the same process may have recorded; the harness is new for
    // each test, but this status is not.
    core::reset_startup_status();
    auto failures = register_built_commands(h.registry);
    // A failed assertion here keeps the test body from running. front() is evaluated only on
    // failure, when the list has an entry.
    ASSERT_TRUE(failures.empty()) << failures.front();
  }
  void TearDown() override { core::reset_startup_status(); }
  std::string call(std::string name, std::string_view payload = "{}") {
    auto a = h.call_json(std::move(name), payload);
    // Folds the outcomes into one string: the JSON of a success, "rejected: " with the error text,
    // or "unknown" if there was no answer.
    return a ? (a->ok ? a->json : "rejected: " + a->text()) : "unknown";
  }
  Harness h;
};

TEST_F(Builtin, InitErrorIsNullUntilRecordedThenReadRepeatedlyWithItsKeysInOrder) {
  EXPECT_EQ(call("get_init_error"), "null");
  core::set_init_error({"/h/.velmora/velmora.db", "数据库版本过新（15），当前应用仅支持 14，请升级应用后再尝试。",
                     "db_version_too_new", 15, 14});
  const std::string expected =
      R"({"path":"/h/.velmora/velmora.db","error":"数据库版本过新（15），当前应用仅支持 14，请升级应用后再尝试。",)"
      R"("kind":"db_version_too_new","db_version":15,"supported_version":14})";
  EXPECT_EQ(call("get_init_error"), expected);
  // Asked twice on purpose: reading this error does not use it up, unlike the migration results in
  // the next test.
  EXPECT_EQ(call("get_init_error"), expected);
  // A new error replaces the old one, and unset optional fields are left out of the JSON, not
  // written as null.
  core::set_init_error({"p", "e", std::nullopt, std::nullopt, std::nullopt});
  EXPECT_EQ(call("get_init_error"), R"({"path":"p","error":"e"})");
}

TEST_F(Builtin, MigrationResultsAreHandedOutOnce) {
  EXPECT_EQ(call("get_migration_result"), "false");
  core::set_migration_result(true);
  EXPECT_EQ(call("get_migration_result"), "true");
  // The first read takes the result, so the second finds the initial value again: false here, null
  // for the skills result below.
  EXPECT_EQ(call("get_migration_result"), "false");

  EXPECT_EQ(call("get_skills_migration_result"), "null");
  core::set_skills_migration_count(3);
  EXPECT_EQ(call("get_skills_migration_result"), R"({"count":3})");
  EXPECT_EQ(call("get_skills_migration_result"), "null");
  core::set_skills_migration_error("boom");
  // An error is reported with a count of 0, while a successful count has no error key.
  EXPECT_EQ(call("get_skills_migration_result"), R"({"count":0,"error":"boom"})");
}

TEST_F(Builtin, PortableModeNeedsAFileBesideTheExecutable) {
  // The process id in the name keeps test runs at the same time out of each other's directory.
  auto dir = std::filesystem::temp_directory_path() / ("velmora-portable-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // The executable itself is never created; the check uses its path just to find the directory.
  EXPECT_FALSE(misc::portable_marker_beside(dir / "velmora"));
  std::filesystem::create_directory(dir / "portable.ini");
  EXPECT_FALSE(misc::portable_marker_beside(dir / "velmora"));  // a directory does not count
  std::filesystem::remove(dir / "portable.ini");
  // The temporary stream closes at the end of this statement, so the file exists before the next
  // check. An empty file is enough.
  std::ofstream(dir / "portable.ini") << "";
  EXPECT_TRUE(misc::portable_marker_beside(dir / "velmora"));
  EXPECT_FALSE(misc::portable_marker_beside("velmora"));  // no directory part
  std::filesystem::remove_all(dir);
  EXPECT_EQ(call("is_portable_mode"), "false");  // the test binary has no marker
}

TEST_F(Builtin, LightweightFlagAndProxyExitConfirmation) {
  // The command takes no arguments, so neither an array nor raw bytes as payload make it fail.
  EXPECT_EQ(call("is_lightweight_mode", "[1,2]"), "false");
  auto bytes = h.call("is_lightweight_mode", Payload::bytes("x"));
  EXPECT_EQ(bytes->json, "false");

  PROXY_EXIT_CONFIRMED = false;
  EXPECT_EQ(call("confirm_proxy_exit", R"({"app":"ignored"})"), "null");
  EXPECT_TRUE(PROXY_EXIT_CONFIRMED.load());
  // The harness's application records the exit code and the test process goes on; exactly one
  // request with code 0 is expected.
  EXPECT_EQ(h.app_->exit_codes, std::vector<int>{0});
  PROXY_EXIT_CONFIRMED = false;
}

TEST_F(Builtin, SwitchedOffCommandsReadTheirArgumentsFirst) {
  // The rows follow the order of checks. Arguments are read first, so a missing url or a number
  // for app gives an argument error. Only import_default_config then checks the tool name, while
  // the endpoint commands accept "anything". The refusal comes last. The name " Claude_Desktop "
  // gets that far because spaces, capitals and the underscore are tolerated.
  struct Case {
    std::string command, payload, result;
  } cases[] = {
      {"add_custom_endpoint", R"({"app":"x","providerId":"p"})",
       "rejected: invalid args `url` for command `add_custom_endpoint`: command add_custom_endpoint missing required "
       "key url"},
      {"add_custom_endpoint", R"({"app":1,"providerId":"p","url":"u"})",
       "rejected: invalid args `app` for command `add_custom_endpoint`: invalid type: integer `1`, expected a string"},
      {"remove_custom_endpoint", R"({"app":"anything","providerId":"p","url":"u"})",
       "rejected: Custom endpoints are disabled in Velmora."},
      {"update_endpoint_last_used", R"({"app":"anything","providerId":"p","url":"u"})",
       "rejected: Custom endpoints are disabled in Velmora."},
      {"import_hermes_providers_from_live", "{}", "rejected: Provider import is disabled in Velmora."},
      {"import_claude_desktop_providers_from_claude", "{}", "rejected: Provider import is disabled in Velmora."},
      {"delete_universal_provider", R"({"app":"claude"})",
       "rejected: invalid args `id` for command `delete_universal_provider`: command delete_universal_provider "
       "missing required key id"},
      {"sync_universal_provider", R"({"id":"u"})", "rejected: Universal providers are disabled in Velmora."},
      {"upsert_universal_provider", R"({"provider":"x"})",
       "rejected: invalid args `provider` for command `upsert_universal_provider`: invalid type: string \"x\", "
       "expected struct UniversalProvider"},
      {"import_from_deeplink", "{}",
       "rejected: invalid args `request` for command `import_from_deeplink`: command import_from_deeplink missing "
       "required key request"},
      {"import_from_deeplink", R"({"request":{"version":"v1","resource":"provider"}})",
       "rejected: Provider deep-link import is disabled in Velmora."},
      // The tool name is checked before the import refuses.
      {"import_default_config", R"({"app":"foo"})",
       "rejected: 不支持的应用标识: 'foo'。可选值: claude, claude-desktop, codex, gemini, grokbuild, opencode, openclaw, "
       "hermes。 (Unsupported app id: 'foo'. Allowed: claude, claude-desktop, codex, gemini, grokbuild, opencode, "
       "openclaw, hermes.)"},
      {"import_default_config", R"({"app":"claude"})", "rejected: Provider import is disabled in Velmora."},
      {"import_default_config", R"({"app":" Claude_Desktop "})", "rejected: Provider import is disabled in Velmora."},
      {"import_default_config", R"({"app":null})",
       "rejected: invalid args `app` for command `import_default_config`: invalid type: null, expected a string"},
      {"import_default_config", "{}",
       "rejected: invalid args `app` for command `import_default_config`: command import_default_config missing "
       "required key app"},
  };
  for (const auto& c : cases) EXPECT_EQ(call(c.command, c.payload), c.result) << c.command << " " << c.payload;

  // This harness manages no application state. The unknown tool "foo" is sent on purpose: the
  // answer is about the missing state, which shows that the state is looked up before the tool
  // name is checked.
  Harness unmanaged(false);
  // The second harness has its own registry, so the commands must be registered again.
  ASSERT_TRUE(register_built_commands(unmanaged.registry).empty());
  EXPECT_EQ(unmanaged.call_json("import_opencode_providers_from_live", "{}")->text(),
            "state not managed for field `state` on command `import_opencode_providers_from_live`. You must call "
            "`.manage()` before using this command");
  EXPECT_EQ(unmanaged.call_json("import_default_config", R"({"app":"foo"})")->text(),
            "state not managed for field `state` on command `import_default_config`. You must call `.manage()` before "
            "using this command");
}

TEST_F(Builtin, CommandsWithoutTheirFeatureSaySoAfterReadingTheirArguments) {
  EXPECT_EQ(call("get_settings"),
            "rejected: Command get_settings is not available yet: its feature is not built in this version");
  EXPECT_EQ(call("validate_mcp_command", R"({"cmd":"node"})"),
            "rejected: Command validate_mcp_command is not available yet: its feature is not built in this version");
  // The same command without its argument gives the argument error instead, so reading comes
  // before the notice that the feature is not there.
  EXPECT_EQ(call("validate_mcp_command"),
            "rejected: invalid args `cmd` for command `validate_mcp_command`: command validate_mcp_command missing "
            "required key cmd");
}

}  // namespace
}  // namespace velmora::commands
