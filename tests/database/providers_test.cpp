// The providers store with its endpoints, the current provider, the
// official seeds and the failover queue.

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "database/db_support.hpp"
#include "database/official_seeds.hpp"
#include "json/reader.hpp"
#include "records/io.hpp"
#include "records/provider.hpp"
#include "records/proxy_settings.hpp"

namespace velmora::database {
namespace {

using namespace testing;
using records::Provider;

class ProvidersTest : public OpenDbTest {
 protected:
  static Provider make(std::string id, std::optional<std::uint64_t> sort = std::nullopt,
                       std::optional<std::int64_t> created = std::nullopt) {
    Provider p;
    p.id = id;
    p.name = "Name " + id;
    p.settings_config = *json::parse(R"({"env":{"K":"v"}})");
    if (sort) p.sort_index = records::Usize(*sort);
    p.created_at = created;
    return p;
  }
  static void add_endpoint(Provider& p, const std::string& url, std::int64_t added_at) {
    if (!p.meta) p.meta.emplace();
    p.meta->custom_endpoints.insert_or_assign(url, records::CustomEndpoint{url, added_at, 99});
  }
  void save(std::string_view app, const Provider& p) { ASSERT_TRUE(ProviderStore(*db_).save_provider(app, p)); }
  std::vector<std::string> ids(std::string_view app) {
    std::vector<std::string> out;
    for (const auto& [id, p] : ok(ProviderStore(*db_).get_all_providers(app))) out.push_back(id);
    return out;
  }
};

// ---------------------------------------------------------------- saving

TEST_F(ProvidersTest, SavingAnExistingProviderUpdatesItKeepingFlagsEndpointsAndHealth) {
  Provider p = make("p", 2, 1000);
  p.in_failover_queue = true;
  p.website_url = "https://w";
  add_endpoint(p, "https://e1", 20);
  add_endpoint(p, "https://e2", 10);
  save("claude", p);
  EXPECT_EQ(one("SELECT is_current, in_failover_queue FROM providers WHERE id = 'p'"), "0|1");
  ASSERT_TRUE(ProviderStore(*db_).set_current_provider("claude", "p"));
  ASSERT_TRUE(ProxyStateStore(*db_).update_provider_health("p", "claude", false, std::string("boom"), 5));

  // Saved again from a record that is not queued, has three endpoints and
  // lacks its creation time.
  Provider edited = make("p", 3);
  edited.name = "Renamed";
  edited.in_failover_queue = false;
  add_endpoint(edited, "https://e1", 20);
  add_endpoint(edited, "https://e2", 10);
  add_endpoint(edited, "https://e3", 30);
  save("claude", edited);

  EXPECT_EQ(one("SELECT name, is_current, in_failover_queue, sort_index, created_at, website_url FROM providers"),
            "Renamed|1|1|3|NULL|NULL");
  EXPECT_EQ(rows("SELECT url, added_at FROM provider_endpoints ORDER BY added_at"),
            (std::vector<std::string>{"https://e2|10", "https://e1|20"}));
  EXPECT_EQ(one("SELECT consecutive_failures, last_error FROM provider_health"), "1|boom");
  // The stored metadata never holds the endpoints.
  for (const auto& meta : rows("SELECT meta FROM providers"))
    EXPECT_EQ(meta.find("custom_endpoints"), std::string::npos) << meta;

  // Saving with no endpoints at all leaves the two rows too.
  save("claude", make("p", 3));
  EXPECT_EQ(one("SELECT COUNT(*) FROM provider_endpoints"), "2");
  auto listed = ok(ProviderStore(*db_).get_all_providers("claude"));
  ASSERT_EQ(listed.size(), 1u);
  const auto& endpoints = listed.find("p")->meta->custom_endpoints;
  ASSERT_EQ(endpoints.size(), 2u);
  // Read back without the never-stored last use.
  EXPECT_EQ(records::to_compact(*endpoints.find("https://e2")), R"({"url":"https://e2","addedAt":10})");
}

TEST_F(ProvidersTest, ANewProviderIsNotCurrentAndCarriesItsQueueFlagAndColumns) {
  Provider p = make("n", 0, 5);
  p.in_failover_queue = true;
  p.category = "custom";
  p.notes = "";
  p.icon = "i";
  p.icon_color = "#fff";
  p.meta.emplace();
  p.meta->is_partner = true;
  save("codex", p);
  EXPECT_EQ(one("SELECT id, app_type, name, settings_config, website_url, category, created_at, sort_index, notes, "
                "icon, icon_color, meta, is_current, in_failover_queue FROM providers"),
            R"(n|codex|Name n|{"env":{"K":"v"}}|NULL|custom|5|0||i|#fff|{"isPartner":true}|0|1)");
  // No metadata: the default record's text.
  save("codex", make("m"));
  EXPECT_EQ(one("SELECT meta FROM providers WHERE id = 'm'"), "{}");
  auto read = ok(ProviderStore(*db_).get_provider_by_id("n", "codex"));
  ASSERT_TRUE(read);
  EXPECT_EQ(records::to_compact(*read),
            R"({"id":"n","name":"Name n","settingsConfig":{"env":{"K":"v"}},"category":"custom","createdAt":5,)"
            R"("sortIndex":0,"notes":"","meta":{"isPartner":true},"icon":"i","iconColor":"#fff","inFailoverQueue":true})");
  EXPECT_EQ(ok(ProviderStore(*db_).get_provider_by_id("n", "claude")), std::nullopt);
}

TEST_F(ProvidersTest, ASaveThatFailsLeavesNothingBehind) {
  Provider p = make("x");
  add_endpoint(p, "https://e1", 1);
  add_endpoint(p, "https://e2", 2);
  run("CREATE TRIGGER fail_second AFTER INSERT ON provider_endpoints WHEN NEW.url = 'https://e2' "
      "BEGIN SELECT RAISE(ABORT, 'endpoint refused'); END");
  EXPECT_EQ(failure(ProviderStore(*db_).save_provider("claude", p)), "数据库错误: endpoint refused");
  EXPECT_EQ(one("SELECT (SELECT COUNT(*) FROM providers) || '/' || (SELECT COUNT(*) FROM provider_endpoints)"), "0/0");
  EXPECT_FALSE(db_->lock()->conn().in_transaction());
}

// ---------------------------------------------------------------- reading

TEST_F(ProvidersTest, ListingOrderIsSortIndexThenCreationThenId) {
  struct Row {
    const char* id;
    std::optional<std::uint64_t> sort;
    std::optional<std::int64_t> created;
  };
  const Row table[] = {
      {"none-b", std::nullopt, 1}, {"none-a", std::nullopt, 1}, {"two", 2, 1},        {"one-late", 1, 9},
      {"one-null", 1, std::nullopt}, {"one-early", 1, 3},        {"zero", 0, 100},     {"big", 999999, 0},
  };
  for (const auto& r : table) save("claude", make(r.id, r.sort, r.created));
  save("codex", make("other-tool", 0));
  EXPECT_EQ(ids("claude"), (std::vector<std::string>{"zero", "one-null", "one-early", "one-late", "two", "big",
                                                     "none-a", "none-b"}));
  EXPECT_EQ(ids("gemini"), std::vector<std::string>{});
  auto set = ok(ProviderStore(*db_).get_provider_ids("claude"));
  EXPECT_EQ(set.size(), 8u);
  EXPECT_TRUE(set.contains("big"));
  EXPECT_EQ(ProviderStore(*db_).has_any_provider(), true);
  EXPECT_EQ(ProviderStore(*db_).has_providers_for_app("codex"), true);
  EXPECT_EQ(ProviderStore(*db_).has_providers_for_app("hermes"), false);
}

TEST_F(ProvidersTest, EndpointRowsReplaceWhatTheStoredMetadataHolds) {
  save("claude", make("p"));
  save("codex", make("p"));
  run("UPDATE providers SET meta = '{\"custom_endpoints\":{\"https://old\":{\"url\":\"https://old\",\"addedAt\":1}}}'");
  // Listing: only the rows, oldest first, NULL as 0, a repeated URL taking the later row.
  auto listed = ok(ProviderStore(*db_).get_all_providers("claude"));
  EXPECT_TRUE(listed.find("p")->meta->custom_endpoints.empty());
  run("INSERT INTO provider_endpoints (provider_id, app_type, url, added_at) VALUES "
      "('p', 'claude', 'https://b', 7), ('p', 'claude', 'https://a', NULL), ('p', 'claude', 'https://b', 9), "
      "('p', 'codex', 'https://elsewhere', 1)");
  listed = ok(ProviderStore(*db_).get_all_providers("claude"));
  EXPECT_EQ(json::write_compact(records::to_value(listed.find("p")->meta->custom_endpoints)),
            R"({"https://a":{"url":"https://a","addedAt":0},"https://b":{"url":"https://b","addedAt":9}})");
  // One provider by id: the endpoint rows are not read, the metadata text is.
  auto single = ok(ProviderStore(*db_).get_provider_by_id("p", "claude"));
  ASSERT_TRUE(single);
  EXPECT_EQ(single->meta->custom_endpoints.size(), 1u);
  EXPECT_TRUE(single->meta->custom_endpoints.contains("https://old"));
}

TEST_F(ProvidersTest, DamagedJsonColumnsReadLenientlyExceptInTheCategoryRead) {
  save("opencode", make("p"));
  run("UPDATE providers SET category = 'omo', is_current = 1");

  struct Case {
    const char* settings;
    const char* meta;
    const char* listed;  // settingsConfig and meta as listed
    const char* category_read;  // the category read: its JSON, or its error
  };
  const Case cases[] = {
      {"x", "{}", R"(null|{})",
       "数据库错误: Failed to parse omo provider settings_config (provider_id=p): expected value at line 1 column 1"},
      {"{}", "not json", R"({}|{})",
       "数据库错误: Failed to parse omo provider meta (provider_id=p): expected ident at line 1 column 2"},
      {"{}", "   ", R"({}|{})", R"({"id":"p","name":"Name p","settingsConfig":{},"category":"omo","meta":{},)"
                                 R"("inFailoverQueue":false})"},
      {"[1]", R"({"isPartner":"yes"})", R"([1]|{})",
       "数据库错误: Failed to parse omo provider meta (provider_id=p): invalid type: string \"yes\", expected a "
       "boolean at line 1 column 18"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.meta);
    auto& conn = db_->lock()->conn();
    ASSERT_TRUE(conn.execute("UPDATE providers SET settings_config = ?1, meta = ?2", c.settings, c.meta));
    auto listed = ok(ProviderStore(*db_).get_all_providers("opencode"));
    const Provider& p = *listed.find("p");
    EXPECT_EQ(json::write_compact(p.settings_config) + "|" + records::to_compact(*p.meta), c.listed);
    auto strict = ProviderStore(*db_).get_current_provider_in_category("opencode", "omo");
    EXPECT_EQ(strict ? records::to_compact(**strict) : strict.error().to_string(), c.category_read);
  }
}

TEST_F(ProvidersTest, ANegativeSortIndexFailsEveryReadOfItsRow) {
  save("claude", make("p", 1));
  run("UPDATE providers SET sort_index = -1");
  const std::string text = "数据库错误: Integer -1 is out of range at index 6";
  EXPECT_EQ(failure(ProviderStore(*db_).get_all_providers("claude")), text);
  EXPECT_EQ(failure(ProviderStore(*db_).get_provider_by_id("p", "claude")), text);
  run("UPDATE providers SET in_failover_queue = 1");
  EXPECT_EQ(failure(FailoverStore(*db_).get_failover_queue("claude")),
            "数据库错误: Integer -1 is out of range at index 2");
}

TEST_F(ProvidersTest, NextSortIndex) {
  EXPECT_EQ(ok(ProviderStore(*db_).get_max_sort_index("claude")), 0u);
  save("claude", make("a"));
  EXPECT_EQ(ok(ProviderStore(*db_).get_max_sort_index("claude")), 0u);
  save("claude", make("b", 0));
  save("claude", make("c", 4));
  save("codex", make("d", 50));
  EXPECT_EQ(ok(ProviderStore(*db_).get_max_sort_index("claude")), 5u);
}

TEST_F(ProvidersTest, SettingsConfigUpdateAndDeletionWithItsRows) {
  Provider p = make("p");
  add_endpoint(p, "https://e", 1);
  save("claude", p);
  save("codex", make("p"));
  ASSERT_TRUE(
      ProviderStore(*db_).update_provider_settings_config("claude", "p", *json::parse(R"({"b":[1,2.5,null]})")));
  EXPECT_EQ(one("SELECT settings_config FROM providers WHERE app_type = 'claude'"), R"({"b":[1,2.5,null]})");
  ASSERT_TRUE(ProviderStore(*db_).update_provider_settings_config("claude", "missing", boost::json::value()));

  ASSERT_TRUE(ProxyStateStore(*db_).update_provider_health("p", "claude", true, std::nullopt, 3));
  ASSERT_TRUE(ProviderStore(*db_).delete_provider("claude", "p"));
  ASSERT_TRUE(ProviderStore(*db_).delete_provider("claude", "p"));  // gone already: no error
  EXPECT_EQ(one("SELECT (SELECT COUNT(*) FROM provider_endpoints) || '/' || (SELECT COUNT(*) FROM provider_health) "
                "|| '/' || (SELECT group_concat(app_type) FROM providers)"),
            "0/0/codex");
}

// ---------------------------------------------------------------- the current provider

TEST_F(ProvidersTest, CurrentProviderPerTool) {
  save("claude", make("a"));
  save("claude", make("b"));
  save("codex", make("a"));
  EXPECT_EQ(ok(ProviderStore(*db_).get_current_provider_id("claude")), std::nullopt);
  ASSERT_TRUE(ProviderStore(*db_).set_current_provider("claude", "a"));
  ASSERT_TRUE(ProviderStore(*db_).set_current_provider("codex", "a"));
  ASSERT_TRUE(ProviderStore(*db_).set_current_provider("claude", "b"));
  EXPECT_EQ(ok(ProviderStore(*db_).get_current_provider_id("claude")), "b");
  EXPECT_EQ(ok(ProviderStore(*db_).get_current_provider_id("codex")), "a");
  // An id without a row leaves the tool with none.
  ASSERT_TRUE(ProviderStore(*db_).set_current_provider("claude", "ghost"));
  EXPECT_EQ(ok(ProviderStore(*db_).get_current_provider_id("claude")), std::nullopt);
  ASSERT_TRUE(ProviderStore(*db_).clear_current_provider("codex"));
  EXPECT_EQ(ok(ProviderStore(*db_).get_current_provider_id("codex")), std::nullopt);
}

TEST_F(ProvidersTest, CurrentProviderPerCategoryPairsTheTwoPluginVariants) {
  auto with_category = [&](const char* id, const char* category) {
    Provider p = make(id);
    p.category = category;
    save("opencode", p);
  };
  with_category("o1", "omo");
  with_category("o2", "omo");
  with_category("s1", "omo-slim");
  with_category("u1", "OMO");
  with_category("x1", "other");
  auto current = [&] { return rows("SELECT id FROM providers WHERE is_current = 1 ORDER BY id"); };

  ASSERT_TRUE(ProviderStore(*db_).set_current_provider_in_category("opencode", "o1", "omo"));
  ASSERT_TRUE(ProviderStore(*db_).set_current_provider_in_category("opencode", "x1", "other"));
  ASSERT_TRUE(ProviderStore(*db_).set_current_provider_in_category("opencode", "s1", "omo-slim"));
  EXPECT_EQ(current(), (std::vector<std::string>{"s1", "x1"}));
  // Another case of the name is another category: no pairing.
  ASSERT_TRUE(ProviderStore(*db_).set_current_provider_in_category("opencode", "u1", "OMO"));
  EXPECT_EQ(current(), (std::vector<std::string>{"s1", "u1", "x1"}));
  ASSERT_TRUE(ProviderStore(*db_).set_current_provider_in_category("opencode", "o2", "omo"));
  EXPECT_EQ(current(), (std::vector<std::string>{"o2", "u1", "x1"}));

  // A row of another category is not found, and the clearing is undone.
  EXPECT_EQ(failure(ProviderStore(*db_).set_current_provider_in_category("opencode", "s1", "omo")),
            "数据库错误: Failed to set omo provider current: provider 's1' not found in app 'opencode'");
  EXPECT_EQ(current(), (std::vector<std::string>{"o2", "u1", "x1"}));

  EXPECT_EQ(ProviderStore(*db_).is_current_in_category("opencode", "o2", "omo"), true);
  EXPECT_EQ(ProviderStore(*db_).is_current_in_category("opencode", "o2", "omo-slim"), false);
  EXPECT_EQ(ProviderStore(*db_).is_current_in_category("opencode", "ghost", "omo"), false);
  auto got = ok(ProviderStore(*db_).get_current_provider_in_category("opencode", "omo"));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->id, "o2");
  EXPECT_EQ(ok(ProviderStore(*db_).get_current_provider_in_category("opencode", "omo-slim")), std::nullopt);
  ASSERT_TRUE(ProviderStore(*db_).clear_current_in_category("opencode", "o2", "omo-slim"));  // wrong category: nothing
  EXPECT_EQ(ProviderStore(*db_).is_current_in_category("opencode", "o2", "omo"), true);
  ASSERT_TRUE(ProviderStore(*db_).clear_current_in_category("opencode", "o2", "omo"));
  EXPECT_EQ(current(), (std::vector<std::string>{"u1", "x1"}));
}

// ---------------------------------------------------------------- official seeds

TEST_F(ProvidersTest, OfficialSeedsAreInsertedOnceWithTheirFlag) {
  EXPECT_EQ(ok(ProviderStore(*db_).seed_official_providers()), 4u);
  EXPECT_EQ(rows("SELECT app_type, id, name, category, sort_index, icon, icon_color, settings_config, is_current "
                 "FROM providers ORDER BY rowid"),
            (std::vector<std::string>{
                R"(claude|claude-official|Claude Official|official|0|anthropic|#D4915D|{"env":{}}|0)",
                R"(claude-desktop|claude-desktop-official|Claude Desktop Official|official|0|anthropic|#D4915D|{"env":{}}|0)",
                R"(codex|codex-official|OpenAI Official|official|0|openai|#00A67E|{"auth":{},"config":""}|0)",
                R"(gemini|gemini-official|Google Official|official|0|gemini|#4285F4|{"env":{},"config":{}}|0)"}));
  EXPECT_EQ(one("SELECT COUNT(DISTINCT created_at) || '/' || COUNT(website_url) FROM providers"), "1/4");
  EXPECT_EQ(one("SELECT value FROM settings WHERE key = 'official_providers_seeded'"), "true");

  // Once the flag is set a deleted seed stays deleted.
  ASSERT_TRUE(ProviderStore(*db_).delete_provider("codex", "codex-official"));
  EXPECT_EQ(ok(ProviderStore(*db_).seed_official_providers()), 0u);
  EXPECT_EQ(ok(ProviderStore(*db_).has_providers_for_app("codex")), false);
  run("UPDATE settings SET value = '1' WHERE key = 'official_providers_seeded'");
  EXPECT_EQ(ok(ProviderStore(*db_).seed_official_providers()), 0u);
}

TEST_F(ProvidersTest, SeedingWithoutTheFlagSkipsPresentSeedsAndAppendsToTheOrder) {
  Provider mine = make("claude-official", 7);
  mine.name = "Mine";
  save("claude", mine);
  for (int i = 0; i < 3; ++i) save("codex", make("c" + std::to_string(i), i));
  EXPECT_EQ(ok(ProviderStore(*db_).seed_official_providers()), 3u);
  EXPECT_EQ(one("SELECT name, sort_index, category FROM providers WHERE id = 'claude-official'"), "Mine|7|NULL");
  EXPECT_EQ(one("SELECT sort_index FROM providers WHERE id = 'codex-official'"), "3");
}

TEST_F(ProvidersTest, EnsuringOneOfficialProvider) {
  save("codex", make("c", 1));
  EXPECT_EQ(ok(ProviderStore(*db_).ensure_official_provider("codex-official", records::AppType::Codex)), true);
  EXPECT_EQ(one("SELECT sort_index, category FROM providers WHERE id = 'codex-official'"), "2|official");
  EXPECT_EQ(ok(ProviderStore(*db_).ensure_official_provider("codex-official", records::AppType::Codex)), false);
  ASSERT_TRUE(ProviderStore(*db_).delete_provider("codex", "codex-official"));
  EXPECT_EQ(ok(ProviderStore(*db_).ensure_official_provider("codex-official", records::AppType::Codex)), true);
  EXPECT_EQ(failure(ProviderStore(*db_).ensure_official_provider("codex-official", records::AppType::Claude)),
            "数据库错误: unknown official seed: id=codex-official, app_type=claude");

  EXPECT_TRUE(is_official_seed_id("gemini-official"));
  EXPECT_FALSE(is_official_seed_id("Gemini-official"));
  EXPECT_EQ(ok(ProviderStore(*db_).has_non_official_providers("gemini")), false);
  ASSERT_TRUE(ProviderStore(*db_).ensure_official_provider("gemini-official", records::AppType::Gemini));
  EXPECT_EQ(ok(ProviderStore(*db_).has_non_official_providers("gemini")), false);
  save("gemini", make("mine"));
  EXPECT_EQ(ok(ProviderStore(*db_).has_non_official_providers("gemini")), true);
}

// ---------------------------------------------------------------- failover queue

TEST_F(ProvidersTest, FailoverQueueOrderAndItsJson) {
  struct Row {
    const char* id;
    std::optional<std::uint64_t> sort;
    std::int64_t created;
  };
  // Equal sort indexes go by id, not by creation time.
  const Row table[] = {{"q-two", 2, 1},          {"q-none-b", std::nullopt, 1}, {"q-one-b", 1, 1},
                       {"q-one-a", 1, 9},        {"q-max", 999999, 0},          {"q-none-a", std::nullopt, 2}};
  for (const auto& r : table) {
    Provider p = make(r.id, r.sort, r.created);
    p.in_failover_queue = true;
    save("claude", p);
  }
  save("claude", make("not-queued", 0));
  Provider other = make("q-two", 0);
  other.in_failover_queue = true;
  save("codex", other);

  std::vector<std::string> queue;
  for (const auto& item : ok(FailoverStore(*db_).get_failover_queue("claude")))
    queue.push_back(records::to_compact(item));
  EXPECT_EQ(queue, (std::vector<std::string>{
                       R"({"providerId":"q-one-a","providerName":"Name q-one-a","sortIndex":1})",
                       R"({"providerId":"q-one-b","providerName":"Name q-one-b","sortIndex":1})",
                       R"({"providerId":"q-two","providerName":"Name q-two","sortIndex":2})",
                       R"({"providerId":"q-max","providerName":"Name q-max","sortIndex":999999})",
                       R"({"providerId":"q-none-a","providerName":"Name q-none-a","sortIndex":null})",
                       R"({"providerId":"q-none-b","providerName":"Name q-none-b","sortIndex":null})"}));
  run("UPDATE providers SET notes = '' WHERE id = 'q-two' AND app_type = 'codex'");
  EXPECT_EQ(records::to_compact(ok(FailoverStore(*db_).get_failover_queue("codex")).at(0)),
            R"({"providerId":"q-two","providerName":"Name q-two","sortIndex":0,"providerNotes":""})");
}

TEST_F(ProvidersTest, AddingAndRemovingQueueMembers) {
  save("claude", make("a", 0));
  save("claude", make("b", 1));
  save("codex", make("a", 0));
  auto queued = [&](std::string_view app) {
    std::vector<std::string> out;
    for (const auto& item : ok(FailoverStore(*db_).get_failover_queue(app))) out.push_back(item.provider_id);
    return out;
  };
  auto available = [&](std::string_view app) {
    std::vector<std::string> out;
    for (const auto& p : ok(FailoverStore(*db_).get_available_providers_for_failover(app))) out.push_back(p.id);
    return out;
  };
  EXPECT_EQ(available("claude"), (std::vector<std::string>{"a", "b"}));
  ASSERT_TRUE(FailoverStore(*db_).add_to_failover_queue("claude", "b"));
  ASSERT_TRUE(FailoverStore(*db_).add_to_failover_queue("claude", "b"));
  ASSERT_TRUE(FailoverStore(*db_).add_to_failover_queue("claude", "ghost"));
  ASSERT_TRUE(FailoverStore(*db_).add_to_failover_queue("codex", "a"));
  EXPECT_EQ(queued("claude"), std::vector<std::string>{"b"});
  EXPECT_EQ(available("claude"), std::vector<std::string>{"a"});

  // Removal also forgets the provider's health, queued or not, for that tool only.
  ASSERT_TRUE(ProxyStateStore(*db_).update_provider_health("a", "claude", false, std::nullopt, 3));
  ASSERT_TRUE(ProxyStateStore(*db_).update_provider_health("a", "codex", false, std::nullopt, 3));
  base::log::Capture capture;
  ASSERT_TRUE(FailoverStore(*db_).remove_from_failover_queue("claude", "a"));
  EXPECT_TRUE(capture.contains(base::log::Level::Info, "zembra_lib::database::dao::failover",
                               "已从故障转移队列移除供应商 a (claude), 并清除其健康状态"));
  EXPECT_EQ(rows("SELECT app_type FROM provider_health"), std::vector<std::string>{"codex"});
  ASSERT_TRUE(FailoverStore(*db_).remove_from_failover_queue("claude", "b"));
  EXPECT_EQ(queued("claude"), std::vector<std::string>{});
  EXPECT_EQ(queued("codex"), std::vector<std::string>{"a"});
  EXPECT_EQ(available("codex"), std::vector<std::string>{});
}

}  // namespace
}  // namespace velmora::database
