/*
 * Checks the static command table that the dispatcher relies on: how many rows there are, how they
 * divide by kind and group, which parameters each row declares and in what order, and how names
 * are looked up. The tests walk all_commands() and each row's parameters(), collect what they find
 * into counts or sets, and compare these with figures written out here. Nothing is dispatched and
 * no state is shared between tests. Adding, removing or moving a command therefore means updating
 * the expected figures along with the table.
 */
#include "commands/command_table.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "commands/arguments.hpp"

namespace velmora::commands {
namespace {

// For each row, sync and async must add up to total, because the test derives its async count by
// subtraction.
struct GroupCounts {
  CommandGroup group;
  std::size_t total, sync, async;
};

TEST(CommandTable, HoldsThreeHundredCommandsSplitByKindAndGroup) {
  auto commands = all_commands();
  ASSERT_EQ(commands.size(), 300u);
  std::size_t sync = std::count_if(commands.begin(), commands.end(),
                                   [](const CommandSpec& c) { return c.kind == CommandKind::Sync; });
  EXPECT_EQ(sync, 109u);
  EXPECT_EQ(commands.size() - sync, 191u);

  // The columns add up to the overall figures checked above: 55+77+39+63+66 is 300, the sync
  // column gives 109 and the async column 191. A command moved to another group leaves those sums
  // alone and shows up only in the two group rows.
  const GroupCounts expected[] = {
      {CommandGroup::Providers, 55, 30, 25},     {CommandGroup::ProxyAccounts, 77, 18, 59},
      {CommandGroup::ToolAdapters, 39, 31, 8},   {CommandGroup::Workspace, 63, 20, 43},
      {CommandGroup::SettingsShell, 66, 10, 56},
  };
  for (const auto& e : expected) {
    std::size_t total = 0, s = 0;
    for (const auto& c : commands) {
      if (c.group != e.group) continue;
      ++total;
      // The comparison adds 1 for a sync command and 0 for any other.
      s += c.kind == CommandKind::Sync;
    }
    EXPECT_EQ(total, e.total) << group_name(e.group);
    EXPECT_EQ(s, e.sync) << group_name(e.group);
    EXPECT_EQ(total - s, e.async) << group_name(e.group);
  }
}

// How often each injected value is declared under each key, and how often
// `app` is a JSON text: cross-checks of the rows against the dispatch
// contract's own counts.
TEST(CommandTable, InjectedKeysAndTheAppTextAppearAsOftenAsTheContractSays) {
  // Maps a pair of injected kind and JSON key to the number of parameters declaring it. The key
  // matters because one state goes by several names, such as AppState under both state and
  // appState.
  std::map<std::pair<std::string, std::string>, int> injected;
  int app_text = 0;
  for (const auto& c : all_commands()) {
    for (const auto& p : c.parameters()) {
      // The kind is tested before the key because app is ambiguous: in 26 places it is the
      // injected handle, and only a Text parameter of that name counts towards app_text.
      if (p.kind == ParamKind::State) injected[{std::string(state_kind_name(p.state)), std::string(p.key)}]++;
      else if (p.kind == ParamKind::AppHandle) injected[{"handle", std::string(p.key)}]++;
      else if (p.kind == ParamKind::Window) injected[{"window", std::string(p.key)}]++;
      else if (p.key == "app" && p.kind == ParamKind::Text) ++app_text;
    }
  }
  std::map<std::pair<std::string, std::string>, int> expected = {
      {{"AppState", "state"}, 133},        {{"AppState", "appState"}, 21},
      {{"CopilotAuthState", "state"}, 15}, {{"CopilotAuthState", "copilotState"}, 10},
      {{"CodexOAuthState", "state"}, 2},   {{"CodexOAuthState", "codexState"}, 7},
      {{"SkillService", "service"}, 8},    {{"handle", "app"}, 26},
      {{"handle", "handle"}, 4},           {{"handle", "appHandle"}, 2},
      {{"window", "window"}, 1},
  };
  // Comparing whole maps also catches a pair nobody listed, for instance a state declared under a
  // new key, which separate lookups would miss.
  EXPECT_EQ(injected, expected);
  EXPECT_EQ(app_text, 37);
}

// Shared states come before the JSON arguments except in a fixed list of
// commands, which read them after all their JSON arguments.
TEST(CommandTable, StatesFollowTheArgumentsExactlyInTheListedCommands) {
  std::set<std::string> late;
  for (const auto& c : all_commands()) {
    bool seen_argument = false, state_after = false, state_before = false;
    for (const auto& p : c.parameters()) {
      // The conditional picks which flag to set. For skill, currentApp, service, appState the
      // first key sets seen_argument, so both states count as coming after. Handles and windows
      // are injected but are not states, so they touch no flag.
      if (p.kind == ParamKind::State) (seen_argument ? state_after : state_before) = true;
      else if (!p.injected()) seen_argument = true;
    }
    // A row may not place states on both sides of its arguments; otherwise it would fit neither of
    // the two reading orders.
    EXPECT_FALSE(state_after && state_before) << c.name;
    if (state_after) late.insert(std::string(c.name));
  }
  const std::set<std::string> expected = {
      "set_claude_common_config_snippet", "get_common_config_snippet", "set_common_config_snippet",
      "extract_common_config_snippet", "get_codex_oauth_quota", "get_codex_oauth_models", "get_prompts",
      "import_prompt_from_file", "upsert_prompt", "delete_prompt", "enable_prompt", "export_config_to_file",
      "import_config_from_file", "install_skill_unified", "uninstall_skill_unified", "restore_skill_backup",
      "install_skills_from_zip", "toggle_skill_app", "import_skills_from_apps", "update_skill",
      "migrate_skill_storage", "get_skills_for_app", "install_skill", "install_skill_for_app", "uninstall_skill",
      "uninstall_skill_for_app", "add_skill_repo", "remove_skill_repo", "auth_start_login", "auth_poll_for_account",
      "auth_list_accounts", "auth_get_status", "auth_remove_account", "auth_set_default_account", "auth_logout",
      "copilot_start_device_flow", "copilot_poll_for_auth", "copilot_poll_for_account", "copilot_remove_account",
      "copilot_set_default_account", "copilot_get_token_for_account", "copilot_get_models_for_account",
      "copilot_get_usage_for_account"};
  // A set silently drops duplicates, so the fixed size shows that no name was listed twice.
  EXPECT_EQ(expected.size(), 43u);
  EXPECT_EQ(late, expected);
}

TEST(CommandTable, ParameterOrderOfTheRowsWithOwnNotes) {
  // Puts a space after every key, hence the trailing space in each expected text. The lookup
  // result is dereferenced unchecked, so the name must be in the table.
  auto keys = [](std::string_view name) {
    std::string out;
    for (const auto& p : find_command(name)->parameters()) out.append(p.key).append(" ");
    return out;
  };
  EXPECT_EQ(keys("queryProviderUsage"), "appHandle state copilotState providerId app ");
  // Here app is the injected handle and appType the page's argument. That is why this command is
  // missing from the late list above although app stands before state.
  EXPECT_EQ(keys("set_auto_failover_enabled"), "app state appType enabled ");
  EXPECT_EQ(keys("install_skill_unified"), "skill currentApp service appState ");
  EXPECT_EQ(keys("auth_poll_for_account"), "authProvider deviceCode githubDomain copilotState codexState ");
  EXPECT_EQ(keys("stream_check_all_providers"), "state copilotState appType proxyTargetsOnly ");
  EXPECT_EQ(keys("update_velmora_tray_summary"), "app state balance todayUsage ");
  EXPECT_EQ(keys("get_usage_summary_by_app"), "state startDate endDate providerName model ");
}

// Lookup does not fold case, trim spaces or accept a prefix. Camel case and snake case names
// coexist in the table, and neither spelling stands in for the other.
TEST(CommandTable, NamesMatchExactly) {
  struct Case {
    std::string_view name;
    bool found;
  } cases[] = {
      {"get_providers", true},      {"Get_providers", false},     {"get_providers ", false},
      {" get_providers", false},    {"get_provider", false},      {"queryProviderUsage", true},
      {"query_provider_usage", false}, {"testUsageScript", true}, {"", false},
      {"is_lightweight_mode", true}, {"import_claude_desktop_providers_from_claude", true},
  };
  for (const auto& c : cases) {
    const CommandSpec* spec = find_command(c.name);
    EXPECT_EQ(spec != nullptr, c.found) << "'" << c.name << "'";
    if (spec) {
      EXPECT_EQ(spec->name, c.name);
    }
  }
  // Compares addresses, not contents: find_command must return the very row that all_commands()
  // exposes. If two rows shared a name, at least one of them would fail here.
  for (const auto& c : all_commands()) EXPECT_EQ(find_command(c.name), &c) << c.name;
}

TEST(CommandTable, ObjectOnlyRecordsAreTheFourOpenClawSections) {
  // Collected as a set, so a record used by several commands counts once.
  std::set<std::string> object_only;
  for (const auto& c : all_commands())
    for (const auto& p : c.parameters())
      if (p.kind == ParamKind::Record && p.object_only) object_only.insert(std::string(p.record));
  EXPECT_EQ(object_only, (std::set<std::string>{"OpenClawEnvConfig", "OpenClawDefaultModel", "OpenClawToolsConfig",
                                                 "OpenClawAgentsDefaults"}));
}

// A command whose function is not bound still reads its record arguments
// through the records' own readers, found by the name the table gives.
TEST(CommandTable, EveryRecordItNamesHasAReader) {
  for (const auto& c : all_commands())
    for (const auto& p : c.parameters())
      if (p.kind == ParamKind::Record || p.kind == ParamKind::RecordArray || p.kind == ParamKind::RecordMap) {
        // Looked up by the name in the row, so a misspelt record name fails here. The made-up name
        // below shows that the lookup can answer null, without which this check would prove
        // nothing.
        EXPECT_NE(record_argument_check(p.record), nullptr) << c.name << ": " << p.record;
      }
  EXPECT_EQ(record_argument_check("NoSuchRecord"), nullptr);
}

}  // namespace
}  // namespace velmora::commands
