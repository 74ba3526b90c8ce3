// MCP servers, prompts, skills and skill repositories, the import of the
// legacy configuration file, and the reports of the stores' changes.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "base/log.hpp"
#include "database/change_feed.hpp"
#include "database/db_support.hpp"
#include "json/reader.hpp"
#include "records/io.hpp"
#include "records/legacy.hpp"
#include "records/mcp_prompt_skill.hpp"
#include "records/provider.hpp"
#include "records/proxy_settings.hpp"

namespace velmora::database {
namespace {

using namespace testing;

// Writes records through the content stores and reads them back, either through the same stores or
// as raw columns, so that both the returned records and the stored form are checked. A store is
// built afresh over the open database for a call, which leaves the database itself as the state
// shared between steps of a test. Expected values are mostly compact JSON or columns joined with
// "|", so one comparison covers several fields. The legacy import is driven from a fixture file,
// once to completion and once into a forced failure. The last test runs changes in a fixed order
// and looks at what each one puts on a change channel.
class ContentTest : public OpenDbTest {
 protected:
  // Tool flags, tags and the optional texts stay at their defaults; a test sets what it needs on
  // the returned copy. The "000000" and "[]" expectations below rely on that.
  static records::McpServer server(std::string id, std::string name) {
    records::McpServer s;
    s.id = std::move(id);
    s.name = std::move(name);
    // The result is dereferenced without a check because the literal is known to be valid JSON.
    s.server = *json::parse(R"({"command":"npx"})");
    return s;
  }
  // The two times differ (100 and 200) so that a partial update shows which of them it touched.
  // The repository fields stay unset, which the NULL branch check relies on.
  static records::InstalledSkill skill(std::string id, std::string name) {
    records::InstalledSkill s;
    s.id = std::move(id);
    s.name = std::move(name);
    // Reads s.id, not the parameter, which has been moved from by now. The id "s1" gives "dir-s1",
    // so different ids get different directories.
    s.directory = "dir-" + s.id;
    s.installed_at = 100;
    s.updated_at = 200;
    return s;
  }
  // Keeps the map's own iteration order, since that order is what the callers check; sorting here
  // would make those checks meaningless.
  template <class Map>
  static std::vector<std::string> keys(const Map& map) {
    std::vector<std::string> out;
    for (const auto& [key, value] : map) out.push_back(key);
    return out;
  }
};

// ---------------------------------------------------------------- MCP servers

TEST_F(ContentTest, McpServersRoundTripInNameThenIdOrder) {
  auto full = server("s1", "beta");
  // The columns are read below in the order claude, codex, gemini, grokbuild, opencode, hermes, so
  // these three flags come out as 100101.
  full.apps.claude = full.apps.hermes = full.apps.grokbuild = true;
  full.description = "d";
  full.homepage = "https://h";
  full.docs = "";
  // The quote inside the second tag has to be escaped in the stored JSON array and restored on
  // reading.
  full.tags = {"a", "b\"c"};
  // The saving order s1, s3, s2, s0 differs from the expected s3, s0, s1, s2, so a listing in
  // insertion order would fail.
  ASSERT_TRUE(McpStore(*db_).save_mcp_server(full));
  ASSERT_TRUE(McpStore(*db_).save_mcp_server(server("s3", "Beta")));
  ASSERT_TRUE(McpStore(*db_).save_mcp_server(server("s2", "beta")));
  ASSERT_TRUE(McpStore(*db_).save_mcp_server(server("s0", "alpha")));
  auto all = ok(McpStore(*db_).get_all_mcp_servers());
  // Byte order: capitals first; equal names by id.
  EXPECT_EQ(keys(all), (std::vector<std::string>{"s3", "s0", "s1", "s2"}));
  EXPECT_EQ(records::to_compact(*all.find("s1")), records::to_compact(full));
  EXPECT_EQ(one("SELECT tags || '|' || enabled_claude || enabled_codex || enabled_gemini || enabled_grokbuild || "
                "enabled_opencode || enabled_hermes FROM mcp_servers WHERE id = 's1'"),
            R"(["a","b\"c"]|100101)");
  // No tags and no tools: "[]" and six zeros.
  EXPECT_EQ(one("SELECT tags || '|' || enabled_claude || enabled_codex || enabled_gemini || enabled_grokbuild || "
                "enabled_opencode || enabled_hermes || '|' || server_config FROM mcp_servers WHERE id = 's0'"),
            R"([]|000000|{"command":"npx"})");

  // Saving replaces the whole definition.
  auto replaced = server("s1", "gamma");
  // The new record has no flags, tags or description, so equality afterwards shows that the old
  // values were cleared and not merged.
  ASSERT_TRUE(McpStore(*db_).save_mcp_server(replaced));
  EXPECT_EQ(records::to_compact(*ok(McpStore(*db_).get_all_mcp_servers()).find("s1")), records::to_compact(replaced));
  ASSERT_TRUE(McpStore(*db_).delete_mcp_server("s1"));
  // Deleting an id that has no row counts as success and leaves the other servers alone.
  ASSERT_TRUE(McpStore(*db_).delete_mcp_server("missing"));
  EXPECT_EQ(keys(ok(McpStore(*db_).get_all_mcp_servers())), (std::vector<std::string>{"s3", "s0", "s2"}));
}

TEST_F(ContentTest, DamagedMcpColumnsReadLeniently) {
  ASSERT_TRUE(McpStore(*db_).save_mcp_server(server("s", "S")));
  struct Case {
    const char* config;
    const char* tags;
    const char* read;  // server and tags as read
  };
  // The two columns fail independently: a config that does not parse reads as null while good tags
  // survive, and the reverse. Any valid JSON is accepted as a config, even an array. Tags are all
  // or nothing: the single number in ["x",2] empties the whole list instead of being skipped.
  const Case cases[] = {
      {"not json", "[\"x\"]", R"(null|["x"])"},
      {"{}", "{\"a\":1}", "{}|[]"},
      {"[1]", "[\"x\",2]", "[1]|[]"},
      {"null", "nope", "null|[]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config);
    // Goes past the store, which would write only well-formed JSON. No WHERE is needed, as the
    // table holds a single row. What lock() returns is a temporary, gone before the store call
    // that follows.
    ASSERT_TRUE(db_->lock()->conn().execute("UPDATE mcp_servers SET server_config = ?1, tags = ?2", c.config, c.tags));
    auto all = ok(McpStore(*db_).get_all_mcp_servers());
    const auto& s = *all.find("s");
    EXPECT_EQ(json::write_compact(s.server) + "|" + json::write_compact(records::to_value(s.tags)), c.read);
  }
}

// ---------------------------------------------------------------- prompts

TEST_F(ContentTest, PromptsArePerToolAndOrderedByCreationThenId) {
  // Only the id and the sixth field, the creation time, vary; a null creation time stands for a
  // prompt that has none.
  auto prompt = [](std::string id, std::optional<std::int64_t> created) {
    return records::Prompt{id, "name " + id, "content " + id, std::nullopt, true, created, std::nullopt};
  };
  // Saved as b, a, z, c but expected as z, c, a, b: the missing time sorts first, then time 1, and
  // the tie at 5 is settled by id even though b was saved before a.
  ASSERT_TRUE(PromptStore(*db_).save_prompt("claude", prompt("b", 5)));
  ASSERT_TRUE(PromptStore(*db_).save_prompt("claude", prompt("a", 5)));
  ASSERT_TRUE(PromptStore(*db_).save_prompt("claude", prompt("z", std::nullopt)));
  ASSERT_TRUE(PromptStore(*db_).save_prompt("claude", prompt("c", 1)));
  ASSERT_TRUE(PromptStore(*db_).save_prompt("codex", prompt("a", 9)));
  EXPECT_EQ(keys(ok(PromptStore(*db_).get_prompts("claude"))), (std::vector<std::string>{"z", "c", "a", "b"}));
  // A tool without prompts yields an empty map, not an error.
  EXPECT_EQ(keys(ok(PromptStore(*db_).get_prompts("gemini"))), std::vector<std::string>{});

  // Replacing a prompt of one tool leaves the same id of another tool alone.
  records::Prompt edited{"a", "Edited", "new", "desc", false, 7, 8};
  // The tool is part of the key for saving: "a" under claude changes in full, while "a" under
  // codex keeps its content.
  ASSERT_TRUE(PromptStore(*db_).save_prompt("claude", edited));
  EXPECT_EQ(records::to_compact(*ok(PromptStore(*db_).get_prompts("claude")).find("a")), records::to_compact(edited));
  EXPECT_EQ(ok(PromptStore(*db_).get_prompts("codex")).find("a")->content, "content a");
  // Deletion is keyed the same way. Gemini has no prompt "a", so this call succeeds and removes
  // nothing; the next removes the codex row only, leaving claude|a.
  ASSERT_TRUE(PromptStore(*db_).delete_prompt("gemini", "a"));
  ASSERT_TRUE(PromptStore(*db_).delete_prompt("codex", "a"));
  EXPECT_EQ(rows("SELECT app_type, id FROM prompts WHERE id = 'a'"), std::vector<std::string>{"claude|a"});
}

// ---------------------------------------------------------------- skills

TEST_F(ContentTest, SkillsRoundTripAndTheirPartialUpdates) {
  auto full = skill("s1", "Beta");
  full.description = "d";
  full.repo_owner = "o";
  full.repo_name = "n";
  full.repo_branch = "dev";
  full.readme_url = "https://r";
  full.apps.codex = full.apps.opencode = true;
  full.content_hash = "h1";
  ASSERT_TRUE(SkillStore(*db_).save_skill(full));
  ASSERT_TRUE(SkillStore(*db_).save_skill(skill("s2", "Alpha")));
  ASSERT_TRUE(SkillStore(*db_).save_skill(skill("s3", "alpha")));
  EXPECT_EQ(records::to_compact(*ok(SkillStore(*db_).get_installed_skill("s1"))), records::to_compact(full));
  // No branch stays no branch: the column default does not apply.
  EXPECT_EQ(one("SELECT repo_branch FROM skills WHERE id = 's2'"), "NULL");
  EXPECT_EQ(ok(SkillStore(*db_).get_installed_skill("s2"))->repo_branch, std::nullopt);
  // An unknown id is a successful read with an empty result; ok() would report an actual error
  // separately.
  EXPECT_EQ(ok(SkillStore(*db_).get_installed_skill("missing")), std::nullopt);
  // Names compare byte by byte: "Alpha", "Beta", then "alpha", hence s2, s1, s3.
  EXPECT_EQ(keys(ok(SkillStore(*db_).get_all_installed_skills())), (std::vector<std::string>{"s2", "s1", "s3"}));

  // Shares no flag with the codex and opencode set saved above, so the equality check below fails
  // if the update merges flags instead of replacing them.
  records::SkillApps apps;
  apps.claude = apps.hermes = true;
  // Compared with the bool itself, because the result carries two answers: whether the call
  // succeeded and whether a row matched. A plain truth test would accept the "missing" case as
  // well.
  EXPECT_EQ(SkillStore(*db_).update_skill_apps("s1", apps), true);
  EXPECT_EQ(SkillStore(*db_).update_skill_apps("missing", apps), false);
  // The hash and the update time are written together: updated_at goes from 200 to 300 while
  // installed_at stays at 100.
  EXPECT_EQ(SkillStore(*db_).update_skill_hash("s1", "h2", 300), true);
  EXPECT_EQ(SkillStore(*db_).update_skill_hash("missing", "h2", 300), false);
  auto updated = ok(SkillStore(*db_).get_installed_skill("s1"));
  ASSERT_TRUE(updated);
  EXPECT_EQ(updated->apps, apps);
  EXPECT_EQ(updated->content_hash, "h2");
  EXPECT_EQ(updated->updated_at, 300);
  EXPECT_EQ(updated->installed_at, 100);
  // Still three rows, so the updates of "missing" did not insert one.
  EXPECT_EQ(one("SELECT COUNT(*) FROM skills"), "3");

  // The first delete removes the row and says true; the repeat finds nothing and says false,
  // without an error.
  EXPECT_EQ(SkillStore(*db_).delete_skill("s2"), true);
  EXPECT_EQ(SkillStore(*db_).delete_skill("s2"), false);
  ASSERT_TRUE(SkillStore(*db_).delete_all_skills());
  EXPECT_EQ(ok(SkillStore(*db_).get_all_installed_skills()).size(), 0u);
}

TEST_F(ContentTest, BuiltInRepositoriesAreAddedWhenMissing) {
  using base::log::Level;
  // Lines are filtered by this target, so messages logged from elsewhere cannot disturb the exact
  // comparison.
  constexpr std::string_view kTarget = "zembra_lib::database::dao::skills";
  {
    base::log::Capture capture;
    // The result counts the repositories added, here all four. The log has one line for each and a
    // closing line with the same count.
    EXPECT_EQ(ok(SkillStore(*db_).init_default_skill_repos()), 4u);
    auto lines = capture.lines();
    std::vector<std::string> messages;
    for (const auto& l : lines)
      if (l.target == kTarget) messages.push_back(l.message);
    EXPECT_EQ(messages, (std::vector<std::string>{"补充默认 Skill 仓库: anthropics/skills",
                                                  "补充默认 Skill 仓库: ComposioHQ/awesome-claude-skills",
                                                  "补充默认 Skill 仓库: tolvi/myclaude",
                                                  "补充默认 Skill 仓库: Pavoni/dorvi-skills",
                                                  "补充默认 Skill 仓库完成，新增 4 个"}));
  }
  // Listed by owner, then name, byte-wise.
  std::vector<std::string> listed;
  for (const auto& r : ok(SkillStore(*db_).get_skill_repos())) listed.push_back(records::to_compact(r));
  EXPECT_EQ(listed, (std::vector<std::string>{
                        R"({"owner":"ComposioHQ","name":"awesome-claude-skills","branch":"master","enabled":true})",
                        R"({"owner":"Pavoni","name":"dorvi-skills","branch":"main","enabled":true})",
                        R"({"owner":"anthropics","name":"skills","branch":"main","enabled":true})",
                        R"({"owner":"tolvi","name":"myclaude","branch":"master","enabled":true})"}));
  {
    base::log::Capture capture;
    EXPECT_EQ(ok(SkillStore(*db_).init_default_skill_repos()), 0u);
    // The per-repository lines and the closing line both contain this text, so zero means that a
    // call with nothing to add logs neither.
    EXPECT_EQ(capture.count(Level::Info, "补充默认 Skill 仓库"), 0u);
  }

  // A changed built-in repository stays as changed; a deleted one comes
  // back; one whose owner differs in case is another repository.
  ASSERT_TRUE(SkillStore(*db_).save_skill_repo({"anthropics", "skills", "dev", false}));
  ASSERT_TRUE(SkillStore(*db_).delete_skill_repo("tolvi", "myclaude"));
  ASSERT_TRUE(SkillStore(*db_).delete_skill_repo("tolvi", "missing"));
  ASSERT_TRUE(SkillStore(*db_).delete_skill_repo("Pavoni", "dorvi-skills"));
  ASSERT_TRUE(SkillStore(*db_).save_skill_repo({"pavoni", "dorvi-skills", "main", true}));
  // Two come back: tolvi/myclaude and Pavoni/dorvi-skills. The altered anthropics row still counts
  // as present, and the lower-case pavoni row does not stand in for Pavoni, so five rows remain.
  EXPECT_EQ(ok(SkillStore(*db_).init_default_skill_repos()), 2u);
  EXPECT_EQ(rows("SELECT owner, name, branch, enabled FROM skill_repos ORDER BY owner, name"),
            (std::vector<std::string>{"ComposioHQ|awesome-claude-skills|master|1", "Pavoni|dorvi-skills|main|1",
                                      "anthropics|skills|dev|0", "pavoni|dorvi-skills|main|1",
                                      "tolvi|myclaude|master|1"}));
}

// ---------------------------------------------------------------- the legacy file

std::string fixture_text(const std::string& relative) {
  // Binary mode hands the parser the file's bytes without newline translation. A file that cannot
  // be opened gives an empty string here, not an error.
  std::ifstream in(std::string(VELMORA_SOURCE_DIR) + "/tests/fixtures/db/legacy/" + relative, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Parses the file anew on each call, so a test may alter its copy. ASSERT macros need a void
// function, so a parse failure is recorded with EXPECT and an empty configuration is returned.
records::MultiAppConfig full_fixture() {
  auto config = records::from_text<records::MultiAppConfig>(fixture_text("full/data/config.json"));
  EXPECT_TRUE(config) << (config ? "" : config.error().to_string());
  return config ? std::move(*config) : records::MultiAppConfig{};
}

TEST_F(ContentTest, LegacyImportWritesEveryPartOfTheFile) {
  ASSERT_TRUE(db_->migrate_from_json_config(full_fixture()));
  // The id "shared" exists under both codex and gemini and is current only under gemini, so the
  // current mark has to be kept per tool.
  EXPECT_EQ(rows("SELECT app_type, id, is_current, in_failover_queue FROM providers ORDER BY app_type, id"),
            (std::vector<std::string>{"claude|a-key|1|0", "claude|b-key|0|0", "codex|shared|0|0", "gemini|shared|1|0"}));
  EXPECT_EQ(rows("SELECT url, added_at FROM provider_endpoints ORDER BY added_at"),
            (std::vector<std::string>{"https://e2.example.test|3", "https://e1.example.test|5"}));
  // Read back through the store, the endpoints come from their rows.
  auto claude = ok(ProviderStore(*db_).get_all_providers("claude"));
  EXPECT_EQ(keys(claude), (std::vector<std::string>{"a-key", "b-key"}));
  // The endpoints come back by their added time, 3 before 5, which is the reverse of their URL
  // order.
  EXPECT_EQ(keys(claude.find("a-key")->meta->custom_endpoints),
            (std::vector<std::string>{"https://e2.example.test", "https://e1.example.test"}));
  EXPECT_EQ(keys(ok(McpStore(*db_).get_all_mcp_servers())), (std::vector<std::string>{"srv-a", "srv-b"}));
  // One prompt id under two tools: two rows, since the key includes the tool.
  EXPECT_EQ(rows("SELECT app_type, id FROM prompts ORDER BY app_type"),
            (std::vector<std::string>{"claude|auto-imported-1700000000", "codex|auto-imported-1700000000",
                                      "gemini|g1"}));
  EXPECT_EQ(rows("SELECT owner FROM skill_repos ORDER BY owner"), (std::vector<std::string>{"anthropics", "someone"}));
  // Lists the whole table, so a setting written under an unexpected key would show up too.
  EXPECT_EQ(rows("SELECT key FROM settings ORDER BY key"),
            (std::vector<std::string>{"common_config_claude", "common_config_codex"}));

  // Run again on the same data: the same rows, endpoints not doubled.
  ASSERT_TRUE(db_->migrate_from_json_config(full_fixture()));
  // Providers, endpoints, servers and prompts in that order; the numbers match the rows listed
  // after the first run.
  EXPECT_EQ(one("SELECT (SELECT COUNT(*) FROM providers) || '/' || (SELECT COUNT(*) FROM provider_endpoints) || '/' "
                "|| (SELECT COUNT(*) FROM mcp_servers) || '/' || (SELECT COUNT(*) FROM prompts)"),
            "4/2/2/3");
}

TEST_F(ContentTest, ALegacyImportThatFailsLeavesNothingFromTheFile) {
  auto config = full_fixture();
  // Two more servers join srv-a and srv-b, so the refusal of srv-c falls in the middle, with
  // servers before it and one after.
  for (const char* id : {"srv-c", "srv-d"}) config.mcp.servers->insert_or_assign(id, server(id, id));
  // A row that does not come from the import: it tells a rollback, which keeps it, from a cleanup
  // that empties the tables.
  ASSERT_TRUE(SettingsStore(*db_).set_setting("kept", "yes"));
  // The third server fails to insert.
  run("CREATE TRIGGER refuse_third BEFORE INSERT ON mcp_servers WHEN NEW.id = 'srv-c' "
      "BEGIN SELECT RAISE(ABORT, 'server refused'); END");
  // The message names the step that failed and ends with the text raised by the trigger.
  EXPECT_EQ(failure(db_->migrate_from_json_config(config)), "数据库错误: Migrate mcp server failed: server refused");
  // RAISE(ABORT) undoes only the failing statement and leaves the transaction open, so the zeros
  // show that the import itself rolled back the rows it had already written.
  EXPECT_EQ(one("SELECT (SELECT COUNT(*) FROM providers) || '/' || (SELECT COUNT(*) FROM provider_endpoints) || '/' "
                "|| (SELECT COUNT(*) FROM mcp_servers) || '/' || (SELECT group_concat(key) FROM settings)"),
            "0/0/0/kept");
  // A transaction left open would swallow the later writes on this connection, starting with the
  // second import below.
  EXPECT_FALSE(db_->lock()->conn().in_transaction());
  run("DROP TRIGGER refuse_third");

  // Sections without providers, a `current` naming none, a provider without metadata.
  records::MultiAppConfig small;
  records::ProviderManager section;
  records::Provider p;
  p.id = "p";
  p.name = "P";
  section.providers.insert_or_assign("p", p);
  // No provider is called "q", so "p" is stored with is_current 0 and the import still succeeds.
  section.current = "q";
  small.apps.insert_or_assign("hermes", section);
  small.apps.insert_or_assign("claude", records::ProviderManager{});
  ASSERT_TRUE(db_->migrate_from_json_config(small));
  // The empty claude section adds no row. Metadata that is absent is stored as {}, and settings
  // that were never set as null.
  EXPECT_EQ(rows("SELECT app_type, id, is_current, meta, settings_config FROM providers"),
            std::vector<std::string>{"hermes|p|0|{}|null"});
  EXPECT_EQ(one("SELECT COUNT(*) FROM provider_endpoints"), "0");
}

// ---------------------------------------------------------------- change reports

TEST_F(ContentTest, EveryStoreChangeOfASynchronisedTableIsReported) {
  auto channel = std::make_shared<ChangeChannel>();
  // Registered before the first change, since the table below expects a report from its very first
  // entry.
  set_change_sender(SyncBackend::WebDav, channel);
  records::Provider p;
  p.id = "p";
  p.name = "P";
  // The metadata is optional and has to exist before an endpoint can be put into it.
  p.meta.emplace();
  p.meta->custom_endpoints.insert_or_assign("https://e", records::CustomEndpoint{"https://e", 1, std::nullopt});

  struct Change {
    const char* what;
    std::function<bool(Database&)> change;
    // The table name expected on the channel, or nothing when the change must stay unreported.
    std::optional<std::string> reported;
  };
  // The order matters, as the entries share one database: "queue" needs the provider saved before
  // it, and "all skills" needs the skill from the entry above to have something to delete. Health
  // and live backups succeed without a report. The legacy import writes several tables but reports
  // only "providers"; the entry after it expects an empty channel, so a second message would be
  // noticed.
  const Change changes[] = {
      {"save provider", [&](Database& db) { return ProviderStore(db).save_provider("claude", p).has_value(); },
       "providers"},
      {"queue", [](Database& db) { return FailoverStore(db).add_to_failover_queue("claude", "p").has_value(); },
       "providers"},
      {"health",
       [](Database& db) { return ProxyStateStore(db).update_provider_health("p", "claude", true, {}, 1).has_value(); },
       std::nullopt},
      {"live backup", [](Database& db) { return ProxyStateStore(db).save_live_backup("claude", "x").has_value(); },
       std::nullopt},
      {"delete provider", [](Database& db) { return ProviderStore(db).delete_provider("claude", "p").has_value(); },
       "providers"},
      {"seed", [](Database& db) { return ProviderStore(db).seed_official_providers().has_value(); }, "providers"},
      {"proxy flags",
       [](Database& db) { return ProxyConfigStore(db).set_proxy_flags("codex", true, false).has_value(); },
       "proxy_config"},
      {"mcp", [](Database& db) { return McpStore(db).save_mcp_server(server("m", "M")).has_value(); }, "mcp_servers"},
      {"prompt",
       [](Database& db) {
         return PromptStore(db).save_prompt("claude", {"x", "X", "c", {}, true, {}, {}}).has_value();
       },
       "prompts"},
      {"skill", [](Database& db) { return SkillStore(db).save_skill(skill("s", "S")).has_value(); }, "skills"},
      {"all skills", [](Database& db) { return SkillStore(db).delete_all_skills().has_value(); }, "skills"},
      {"repos", [](Database& db) { return SkillStore(db).init_default_skill_repos().has_value(); }, "skill_repos"},
      {"legacy", [](Database& db) { return db.migrate_from_json_config(full_fixture()).has_value(); }, "providers"},
      {"nothing changed", [](Database& db) { return SkillStore(db).delete_skill("none").has_value(); }, std::nullopt},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(c.change(*db_));
    // One receive per change: the report must be there once the call has returned, and a surplus
    // one would surface as a mismatch in the next entry.
    EXPECT_EQ(channel->try_receive(), c.reported);
  }
}

}  // namespace
}  // namespace velmora::database
