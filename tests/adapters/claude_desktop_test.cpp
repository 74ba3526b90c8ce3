// Claude Desktop: model names, routes, provider checks and request mapping
// from a case table; the gateway token and URL against a real database; and
// the configuration files and status on a temporary home.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <future>
#include <regex>
#include <set>
#include <thread>

#include "adapters/case_lines.hpp"
#include "adapters/claude_desktop_config.hpp"
#include "adapters/claude_desktop_routes.hpp"
#include "adapters/temp_home.hpp"
#include "database/database.hpp"
#include "json/writer.hpp"
#include "records/io.hpp"
#include "records/proxy_settings.hpp"

namespace velmora::adapters {
namespace {

using namespace testing;
namespace bj = boost::json;

// A record that does not parse is reported as a test failure and replaced by an empty provider, so
// the case goes on to its comparison instead of reading a value that is not there.
records::Provider provider_of(const bj::value& value) {
  auto provider = records::from_value<records::Provider>(value);
  EXPECT_TRUE(provider) << provider.error().to_string();
  return provider ? *provider : records::Provider{};
}

// Absent text becomes JSON null, which keeps it apart from an empty string in the expected output.
bj::value optional_text(const std::optional<std::string>& text) { return text ? bj::value(*text) : bj::value(); }

// Runs one table case and turns its outcome into JSON, so that a single comparison serves all the
// operations. The operation is picked by `op`; a member that an operation needs but the case lacks
// makes `at` throw.
bj::value run_desktop_case(const bj::object& c) {
  std::string op(c.at("op").as_string());
  auto error = [](const base::AppError& e) { return bj::value(bj::object{{"error", e.to_string()}}); };
  if (op == "model_id") return is_claude_model_id(c.at("text").as_string());
  if (op == "family") return optional_text(get_claude_model_family(c.at("text").as_string()));
  // The two operations above work on `text` alone and have returned by now, so their cases need no
  // `provider`. Everything below does, even a case with a misspelt `op`.
  records::Provider provider = provider_of(c.at("provider"));
  if (op == "routes") {
    auto routes = get_claude_desktop_model_routes(provider);
    if (!routes) return error(routes.error());
    bj::array out;
    // A route is flattened to an array by position: route id, model, label or null, then the
    // one-million flag as a plain boolean.
    for (const auto& r : *routes) out.push_back(bj::array{bj::value(r.route_id), bj::value(r.model), optional_text(r.label), r.supports_1m});
    return out;
  }
  if (op == "direct_routes") {
    auto routes = validate_claude_desktop_direct_routes(provider);
    if (!routes) return error(routes.error());
    bj::array out;
    // Here the flag is optional, so the third place has three outcomes: true, false, or null when
    // the provider did not state it.
    for (const auto& r : *routes)
      out.push_back(bj::array{bj::value(r.model), optional_text(r.label_override),
                              r.supports_1m ? bj::value(*r.supports_1m) : bj::value()});
    return out;
  }
  if (op == "resolve") {
    auto checked = resolve_claude_desktop_provider(provider);
    // A refusal comes back as bare text, not wrapped in an `error` object like the other
    // operations, so such a case must state the message under `expect`.
    return checked ? bj::value("ok") : bj::value(checked.error().to_string());
  }
  if (op == "map") {
    auto mapped = map_claude_desktop_request_model(c.at("body"), provider);
    return mapped ? *mapped : error(mapped.error());
  }
  if (op == "models") {
    auto answer = build_claude_desktop_models_response(provider);
    return answer ? bj::value(*answer) : error(answer.error());
  }
  ADD_FAILURE() << "unknown op " << op;
  return nullptr;
}

TEST(ClaudeDesktopRoutes, CaseTable) {
  for_each_case("adapters_claude_desktop.jsonl", [](const bj::object& c, const std::string& where) {
    // A case states either `error` or `expect`. An `error` of "X" is wrapped as {"error":"X"}, the
    // shape the `error` helper above produces, so failures and results go through the same
    // comparison.
    bj::value want = c.contains("error") ? bj::value(bj::object{{"error", c.at("error")}}) : c.at("expect");
    // Comparing the written text makes the order of object members count, which the equality of
    // Boost.JSON objects would ignore.
    EXPECT_EQ(json::write_compact(run_desktop_case(c)), json::write_compact(want)) << where;
  });
}

TEST(ClaudeDesktopRoutes, DefaultRoutesAndProxyUrl) {
  std::string routes;
  // The records are joined without a separator, so the one string fixes their number, their order
  // and their member names together.
  for (const auto& r : claude_desktop_default_routes()) routes += records::to_compact(r);
  EXPECT_EQ(routes,
            R"({"routeId":"claude-sonnet-5","envKey":"ANTHROPIC_DEFAULT_SONNET_MODEL","supports1m":true})"
            R"({"routeId":"claude-opus-4-8","envKey":"ANTHROPIC_DEFAULT_OPUS_MODEL","supports1m":true})"
            R"({"routeId":"claude-haiku-4-5","envKey":"ANTHROPIC_DEFAULT_HAIKU_MODEL","supports1m":true})"
            R"({"routeId":"claude-fable-5","envKey":"ANTHROPIC_DEFAULT_FABLE_MODEL","supports1m":true})");
  auto url = [](std::string_view host, std::uint16_t port) {
    auto r = format_claude_desktop_proxy_url(host, port);
    return r ? *r : r.error().to_string();
  };
  EXPECT_EQ(url("0.0.0.0", 15721), "http://127.0.0.1:15721/claude-desktop");
  EXPECT_EQ(url("::", 80), "http://[::1]:80/claude-desktop");
  // An IPv6 address needs brackets, or its colons would run into the port. One that arrives with
  // brackets, as in the next check, does not get a second pair.
  EXPECT_EQ(url("fe80::1", 80), "http://[fe80::1]:80/claude-desktop");
  EXPECT_EQ(url("[::1]", 80), "http://[::1]:80/claude-desktop");
  EXPECT_EQ(url("localhost", 80), "http://localhost:80/claude-desktop");
  // Port 0 asks the system to pick a free port, so no usable URL can be formed from it and the
  // result is an error.
  EXPECT_EQ(url("127.0.0.1", 0), "配置错误: Claude Desktop 代理地址需要真实监听端口；请先启动本地代理或使用固定端口");
}

class ClaudeDesktopDb : public TempHomeTest {
 protected:
  // The temporary home has to be in place before the database is opened, since `init` is given no
  // path. If opening fails, the fatal assertion in SetUp keeps the test body from running with a
  // null `db_`.
  void SetUp() override {
    TempHomeTest::SetUp();
    auto opened = database::Database::init();
    ASSERT_TRUE(opened) << opened.error().to_string();
    db_ = *opened;
  }
  // The reverse order of SetUp: the fixture lets go of the database before the home is torn down.
  void TearDown() override {
    db_.reset();
    TempHomeTest::TearDown();
  }
  std::shared_ptr<database::Database> db_;
};

TEST_F(ClaudeDesktopDb, GatewayTokenIsMadeOnceAndKept) {
  // Concurrent first callers all get the one stored token.
  std::vector<std::future<std::string>> callers;
  // `std::launch::async` is needed for a real race. The default policy may put a call off until
  // `get`, and the eight callers would then run one after another.
  for (int i = 0; i < 8; ++i)
    callers.push_back(std::async(std::launch::async, [&] { return get_or_create_kfnsrm_zamszqw_vyqbvzr_lggtw(*db_).value(); }));
  std::set<std::string> tokens;
  for (auto& c : callers) tokens.insert(c.get());
  ASSERT_EQ(tokens.size(), 1u);
  const std::string token = *tokens.begin();
  // After the prefix come 12 + 1 + 3 + 1 + 15 = 32 hex digits, with a 4 in the thirteenth place
  // and one of 8, 9, a or b in the seventeenth: a random UUID written without hyphens.
  EXPECT_TRUE(std::regex_match(token, std::regex("zbr-[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}"))) << token;
  EXPECT_EQ(db_->get_setting(kGatewayTokenKey).value(), token);

  // Surrounding blanks are trimmed from what the caller gets, while the stored setting stays as it
  // was written.
  ASSERT_TRUE(db_->set_setting(kGatewayTokenKey, "  kept  "));
  EXPECT_EQ(get_or_create_kfnsrm_zamszqw_vyqbvzr_lggtw(*db_).value(), "kept");
  EXPECT_EQ(db_->get_setting(kGatewayTokenKey).value(), "  kept  ");
  // A setting of nothing but blanks counts as no token, so a new one is made. Its length is 4 for
  // the prefix plus 32 digits.
  ASSERT_TRUE(db_->set_setting(kGatewayTokenKey, " \t "));
  std::string fresh = get_or_create_kfnsrm_zamszqw_vyqbvzr_lggtw(*db_).value();
  EXPECT_TRUE(fresh.starts_with("zbr-") && fresh.size() == 36 && fresh != token) << fresh;

  EXPECT_TRUE(gateway_token_matches(fresh, fresh));
  // A match needs the whole token: 35 of the 36 characters are not enough. Two empty strings do
  // not match either, so an unset token admits nobody, and a caller has to strip "Bearer " before
  // asking.
  EXPECT_FALSE(gateway_token_matches(fresh.substr(0, 35), fresh));
  EXPECT_FALSE(gateway_token_matches("", ""));
  EXPECT_FALSE(gateway_token_matches("Bearer " + fresh, fresh));
}

TEST_F(ClaudeDesktopDb, ProxyUrlAndRouteFlag) {
  EXPECT_EQ(build_claude_desktop_proxy_url(*db_).value(), "http://127.0.0.1:15721/claude-desktop");
  // The configuration is read, changed and written back whole, so the fields not touched here keep
  // their values. The new address then goes through the same wildcard rule, :: becoming [::1].
  auto config = db_->get_proxy_config().value();
  config.listen_address = "::";
  config.listen_port = 9000;
  ASSERT_TRUE(db_->update_proxy_config(config));
  EXPECT_EQ(build_claude_desktop_proxy_url(*db_).value(), "http://[::1]:9000/claude-desktop");

  // The flag is off while the setting is absent, and of the four values tried just the exact
  // lower-case "true" turns it on; there is no trimming and no folding of case.
  EXPECT_FALSE(is_claude_desktop_route_enabled(*db_).value());
  for (auto [value, on] : {std::pair{"True", false}, {"1", false}, {" true", false}, {"true", true}}) {
    ASSERT_TRUE(db_->set_setting(kClaudeDesktopRouteEnabledKey, value));
    EXPECT_EQ(is_claude_desktop_route_enabled(*db_).value(), on) << value;
  }
}

class ClaudeDesktopFiles : public ClaudeDesktopDb {
 protected:
  fs::path local() const { return home() / "AppData" / "Local"; }
  // With the variable unset for the life of the fixture, the paths fall back to AppData/Local
  // under the test home. A value inherited from the machine would take precedence and lead the
  // tests out of it.
  ScopedEnv no_local_{"LOCALAPPDATA", std::nullopt};
};

TEST_F(ClaudeDesktopFiles, PathsUnderTheLocalApplicationDataFolder) {
  auto paths = get_claude_desktop_paths();
  EXPECT_EQ(paths.claude_config, local() / "Claude" / "claude_desktop_config.json");
  EXPECT_EQ(paths.claude_3p_config, local() / "Claude-3p" / "claude_desktop_config.json");
  EXPECT_EQ(paths.config_library_dir, local() / "Claude-3p" / "configLibrary");
  EXPECT_EQ(paths.profile_path, local() / "Claude-3p/configLibrary/00000000-0000-4000-8000-000000157210.json");
  EXPECT_EQ(paths.meta_path, local() / "Claude-3p" / "configLibrary" / "_meta.json");
  EXPECT_EQ(get_claude_desktop_config_dir(), paths.config_library_dir);

  // No entry is called exactly "Claude" yet, so the search goes by prefix. ClaudeAlpha wins over
  // ClaudeBeta although it was made later. By name ClaudeA and Claude-3p-x would both come
  // earlier, but the first is a file and the second belongs to the other kind.
  fs::create_directories(local() / "ClaudeBeta");
  fs::create_directories(local() / "ClaudeAlpha");
  fs::create_directories(local() / "Claude-3p-x");
  write_file(local() / "ClaudeA", "a file");
  EXPECT_EQ(find_claude_desktop_dir(local(), false), local() / "ClaudeAlpha");
  EXPECT_EQ(find_claude_desktop_dir(local(), true), local() / "Claude-3p-x");
  // The exact name is taken as soon as it exists, even as a plain file; the directory test applies
  // to the prefix matches.
  write_file(local() / "Claude", "exists, of whatever kind");
  EXPECT_EQ(find_claude_desktop_dir(local(), false), local() / "Claude");
  EXPECT_FALSE(find_claude_desktop_dir(tmp_ / "none", false));
  // The second argument selects the 3p names, and the two kinds exclude each other. The last
  // component of a path is what gets judged, so "/x/Claude-3p" passes.
  EXPECT_FALSE(is_claude_desktop_entry_name("Claude-3p", false));
  EXPECT_TRUE(is_claude_desktop_entry_name("/x/Claude-3p", true));
  EXPECT_FALSE(is_claude_desktop_entry_name("Claud", false));

  ScopedEnv set("LOCALAPPDATA", (tmp_ / "L").string());
  EXPECT_EQ(get_claude_desktop_paths().claude_config, tmp_ / "L" / "Claude" / "claude_desktop_config.json");
}

TEST_F(ClaudeDesktopFiles, DeploymentModeMetaAndProfile) {
  auto paths = get_claude_desktop_paths();
  ASSERT_TRUE(write_claude_desktop_deployment_mode(paths.claude_3p_config, "3p"));
  EXPECT_EQ(read_file(paths.claude_3p_config), "{\n  \"deploymentMode\": \"3p\"\n}");
  // The other members survive, but the file is written with sorted keys: `zoom` stood first and
  // ends up last.
  write_file(paths.claude_config, R"({"zoom":1,"deploymentMode":"3p","enterpriseConfig":{"b":1}})");
  ASSERT_TRUE(write_claude_desktop_deployment_mode(paths.claude_config, "1p"));
  EXPECT_EQ(read_file(paths.claude_config),
            "{\n  \"deploymentMode\": \"1p\",\n  \"enterpriseConfig\": {\n    \"b\": 1\n  },\n  \"zoom\": 1\n}");
  // A file that does not parse is refused and left untouched, since replacing it would lose
  // whatever the user had in it.
  write_file(paths.claude_config, "{broken");
  EXPECT_FALSE(write_claude_desktop_deployment_mode(paths.claude_config, "1p"));
  EXPECT_EQ(read_file(paths.claude_config), "{broken");

  std::string id(kClaudeDesktopProfileId);
  // Puts `before` in place, applies the given profile id, or takes the profile out when there is
  // none, and returns the file in compact form so that layout does not matter.
  auto meta_after = [&](const std::string& before, std::optional<std::string_view> applied) {
    write_file(paths.meta_path, before);
    EXPECT_TRUE(write_claude_desktop_meta(paths.meta_path, applied));
    return json::write_compact(parse(read_file(paths.meta_path)));
  };
  // Both old entries with the profile's id go and one complete entry is added at the end. The
  // stray "x" and the unknown `v` are kept.
  EXPECT_EQ(meta_after(R"({"entries":[{"id":")" + id + R"("},"x",{"id":")" + id + R"("}],"v":2})", id),
            R"({"appliedId":")" + id + R"(","entries":["x",{"id":")" + id + R"(","name":"Zembra"}],"v":2})");
  // Taking out the applied profile hands `appliedId` to the first remaining entry with a text id:
  // "t" is not an object, so "a" is chosen.
  EXPECT_EQ(meta_after(R"({"appliedId":")" + id + R"(","entries":["t",{"id":"a"},{"id":")" + id + R"("}]})", std::nullopt),
            R"({"appliedId":"a","entries":["t",{"id":"a"}]})");
  // The remaining id is a number and cannot be applied, so `appliedId` is dropped altogether.
  EXPECT_EQ(meta_after(R"({"appliedId":")" + id + R"(","entries":[{"id":5}]})", std::nullopt), R"({"entries":[{"id":5}]})");
  // Another profile is applied here, so `appliedId` stays although our entry is removed.
  EXPECT_EQ(meta_after(R"({"appliedId":"b","entries":[{"id":")" + id + R"("}]})", std::nullopt),
            R"({"appliedId":"b","entries":[]})");
  // A root that is no object is replaced by a new one, and `entries` is written even when empty.
  EXPECT_EQ(meta_after("[1]", std::nullopt), R"({"entries":[]})");

  // One model for each output form: a bare name when there is nothing to add, an object for a true
  // flag, and an object for a label. The false flag of the third is left out of the file.
  std::vector<records::ClaudeDesktopModelRoute> models = {
      {"claude-sonnet-5", std::nullopt, std::nullopt}, {"claude-opus-4-8", std::nullopt, true}, {"x", "Kimi", false}};
  auto profile = build_claude_desktop_profile("http://127.0.0.1:15721/claude-desktop", "zbr-token", models);
  ASSERT_TRUE(write_claude_desktop_profile(paths.profile_path, profile));
  EXPECT_EQ(read_file(paths.profile_path),
            "{\n  \"coworkEgressAllowedHosts\": [\n    \"*\"\n  ],\n  \"disableDeploymentModeChooser\": true,\n"
            "  \"inferenceGatewayApiKey\": \"zbr-token\",\n  \"inferenceGatewayAuthScheme\": \"bearer\",\n"
            "  \"inferenceGatewayBaseUrl\": \"http://127.0.0.1:15721/claude-desktop\",\n  \"inferenceModels\": [\n"
            "    \"claude-sonnet-5\",\n    {\n      \"name\": \"claude-opus-4-8\",\n      \"supports1m\": true\n    },\n"
            "    {\n      \"labelOverride\": \"Kimi\",\n      \"name\": \"x\"\n    }\n  ],\n"
            "  \"inferenceProvider\": \"gateway\"\n}");
  EXPECT_EQ(mode_of(paths.profile_path), 0600u);
  // No list and an empty list differ: the first leaves the member out, the second writes an empty
  // array.
  EXPECT_FALSE(build_claude_desktop_profile("u", "k", std::nullopt).contains("inferenceModels"));
  EXPECT_EQ(json::write_compact(build_claude_desktop_profile("u", "k", std::vector<records::ClaudeDesktopModelRoute>{})
                                    .at("inferenceModels")),
            "[]");
}

TEST_F(ClaudeDesktopFiles, SnapshotsPutFilesBack) {
  auto paths = get_claude_desktop_paths();
  write_file(paths.profile_path, "old profile");
  ::chmod(paths.profile_path.c_str(), 0600);
  auto profile = take_file_snapshot(paths.profile_path).value();
  // This file does not exist yet, which the snapshot records as missing content. Restoring it
  // therefore means deleting whatever has appeared at that path since.
  auto meta = take_file_snapshot(paths.meta_path).value();
  EXPECT_FALSE(meta.content);
  fs::remove_all(paths.config_library_dir);
  write_file(paths.meta_path, "new meta");
  ASSERT_TRUE(restore_file_snapshots({profile, meta}));
  EXPECT_EQ(read_file(paths.profile_path), "old profile");
  EXPECT_EQ(mode_of(paths.profile_path), 0600u);
  EXPECT_FALSE(fs::exists(paths.meta_path));
  // The first failure stops the restore.
  FileSnapshot blocked{tmp_ / "file" / "below", "x", std::nullopt};
  // With a plain file where the parent folder should be, the blocked snapshot cannot be written.
  write_file(tmp_ / "file", "not a folder");
  write_file(paths.meta_path, "stays");
  // Had the restore gone on past the failure, the `meta` snapshot would have deleted the file, so
  // its survival shows the stop.
  EXPECT_FALSE(restore_file_snapshots({blocked, meta}));
  EXPECT_EQ(read_file(paths.meta_path), "stays");
}

TEST_F(ClaudeDesktopFiles, Status) {
  auto status = [&] { return records::to_compact(build_claude_desktop_status(*db_, true).value()); };
  auto paths = get_claude_desktop_paths();
  std::string where = R"("profilePath":")" + paths.profile_path.string() + R"(","configLibraryPath":")" +
                      paths.config_library_dir.string() + "\"";
  EXPECT_EQ(status(), R"({"supported":true,"configured":false,"appliedId":null,)" + where +
                          R"(,"mode":null,"expectedBaseUrl":null,"actualBaseUrl":null,"proxyRunning":true,)"
                          R"("routeEnabled":false,"staleRawModels":false,"missingRouteMappings":false,)"
                          R"("gatewayTokenConfigured":false})");

  // The applied id is "x", not ours. With our entry in the list and the profile on disk the status
  // still says configured, and reports the foreign id beside it.
  write_file(paths.meta_path, R"({"appliedId":"x","entries":[{"id":"00000000-0000-4000-8000-000000157210"}]})");
  // Models are read both as bare names and from objects, and a Claude name behind "anthropic/"
  // still counts as one, so nothing is stale here.
  write_file(paths.profile_path,
             R"({"inferenceGatewayBaseUrl":"https://g","inferenceModels":["claude-opus-4-8",{"name":"anthropic/claude-haiku-4-5"}]})");
  ASSERT_TRUE(db_->set_setting(kGatewayTokenKey, "   "));
  auto direct = provider_of(parse(R"({"id":"d","name":"D","settingsConfig":{"env":{"ANTHROPIC_BASE_URL":" https://d ","ANTHROPIC_API_KEY":"k"}}})"));
  ASSERT_TRUE(db_->save_provider("claude-desktop", direct));
  ASSERT_TRUE(db_->set_current_provider("claude-desktop", "d"));
  auto s = build_claude_desktop_status(*db_, false).value();
  EXPECT_TRUE(s.configured);
  EXPECT_EQ(s.applied_id, "x");
  EXPECT_EQ(s.actual_base_url, "https://g");
  EXPECT_FALSE(s.stale_raw_models);
  EXPECT_FALSE(s.gateway_token_configured);
  EXPECT_EQ(s.mode, "direct");
  EXPECT_FALSE(s.expected_base_url);  // no ANTHROPIC_AUTH_TOKEN

  // With the token present the expected address is known: the provider's own base URL, trimmed.
  direct.settings_config = parse(R"({"env":{"ANTHROPIC_BASE_URL":" https://d ","ANTHROPIC_AUTH_TOKEN":"t"}})");
  ASSERT_TRUE(db_->save_provider("claude-desktop", direct));
  EXPECT_EQ(build_claude_desktop_status(*db_, false).value().expected_base_url, "https://d");

  write_file(paths.profile_path, R"({"inferenceModels":["glm-5"]})");
  // A proxy provider with empty settings maps no routes, and "glm-5" in the profile is not a
  // Claude name; these give the two warnings below. The expected address now comes from the
  // proxy's listening settings.
  auto proxy = provider_of(parse(R"({"id":"p","name":"P","settingsConfig":{},"meta":{"claudeDesktopMode":"proxy"}})"));
  ASSERT_TRUE(db_->save_provider("claude-desktop", proxy));
  ASSERT_TRUE(db_->set_current_provider("claude-desktop", "p"));
  ASSERT_TRUE(db_->set_setting(kGatewayTokenKey, "zbr-1"));
  s = build_claude_desktop_status(*db_, false).value();
  EXPECT_EQ(s.mode, "proxy");
  EXPECT_EQ(s.expected_base_url, "http://127.0.0.1:15721/claude-desktop");
  EXPECT_TRUE(s.missing_route_mappings);
  EXPECT_TRUE(s.stale_raw_models);
  EXPECT_TRUE(s.gateway_token_configured);
  EXPECT_FALSE(s.actual_base_url);
}

}  // namespace
}  // namespace velmora::adapters
