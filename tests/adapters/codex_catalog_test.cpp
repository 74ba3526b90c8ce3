// The Codex model catalog and the Codex live writer on a temporary home:
// entries read from a case table, the template chosen per upstream (with
// real executables standing in for Codex), and what each kind of provider
// leaves in auth.json and config.toml.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "adapters/case_lines.hpp"
#include "adapters/codex_catalog.hpp"
#include "adapters/codex_config.hpp"
#include "adapters/codex_live.hpp"
#include "adapters/temp_home.hpp"
#include "json/writer.hpp"

namespace velmora::adapters {
namespace {

using namespace testing;
namespace bj = boost::json;

// Feeds provider settings through catalog building and live writing, and reads back the JSON and
// TOML that result. The first two tests call the pure builders on values in memory. The later ones
// use a fixture home, where a settings value with a modelCatalog member becomes a catalog file
// plus a reference to it in the configuration text. The live-writer fixture inherits that home and
// goes one step further, to the auth.json and config.toml pair. Steps inside a fixture test build
// on each other: many assertions depend on files, settings or environment values left by the step
// before.
bj::value settings_with(bj::value models) {
  return bj::object{{"modelCatalog", bj::object{{"models", std::move(models)}}}};
}

TEST(CodexCatalog, EntriesCaseTable) {
  // A row with `web_search` tests only the predicate on its configuration and returns early, so
  // such a row needs no `models` or `expect` member.
  for_each_case("adapters_codex_catalog.jsonl", [](const bj::object& c, const std::string& where) {
    std::string config(c.at("config").as_string());
    if (const auto* web = c.if_contains("web_search")) {
      EXPECT_EQ(codex_web_search_disabled_for(config, CodexUpstreamKind::Responses), web->as_bool()) << where;
      return;
    }
    // `catalog` supplies the whole modelCatalog value, so a row can vary what surrounds the list;
    // `models` supplies just the list and gets the usual wrapping.
    bj::value settings = c.contains("catalog") ? bj::value(bj::object{{"modelCatalog", c.at("catalog")}})
                                               : settings_with(c.at("models"));
    // The second argument is the context window taken from the configuration, with 128000 in its
    // place when the configuration gives none.
    auto entries = read_codex_catalog_entries(settings, get_codex_model_context_window(config).value_or(128000));
    bj::array got;
    for (const auto& model : build_codex_catalog_models(native_codex_template(), entries, CodexUpstreamKind::Responses)) {
      const auto& d = model.as_object();
      bj::array row{d.at("slug"), d.at("display_name"), d.at("context_window"), d.at("priority"),
                    d.at("input_modalities")};
      EXPECT_EQ(d.at("max_context_window"), d.at("context_window")) << where;
      EXPECT_EQ(d.at("description"), d.at("display_name")) << where;
      // The expected row decides how much is compared: with more than five columns, the
      // instructions and the parallel-call flag are added. The current model is not yet in `got`,
      // so got.size() is its index, and the size test keeps that index valid when more models come
      // out than expected. Such a surplus then fails in the comparison after the loop.
      if (c.at("expect").as_array().size() > got.size() && c.at("expect").as_array()[got.size()].as_array().size() > 5) {
        row.push_back(d.at("base_instructions"));
        row.push_back(d.at("supports_parallel_tool_calls"));
      }
      got.push_back(std::move(row));
    }
    // Comparing the compact text makes the order of the models count, and a failure prints both
    // lists whole.
    EXPECT_EQ(json::write_compact(got), json::write_compact(c.at("expect"))) << where;
  });
}

TEST(CodexCatalog, DescriptionsPerUpstream) {
  bj::object chat_template{{"slug", "gpt-5.5"},
                           {"apply_patch_tool_type", "freeform"},
                           {"web_search_tool_type", "text_and_image"},
                           {"model_messages", bj::object{{"instructions_template", "t"}}},
                           {"shell_type", "unified_exec"},
                           {"base_instructions", "codex"},
                           {"supports_parallel_tool_calls", true},
                           {"upgrade", bj::object{{"model", "next"}}},
                           {"kept", 1}};
  // The entry disagrees with the template on parallel calls (false against true) and on
  // instructions ("mine" against "codex"), so each result below shows which side won.
  CodexCatalogEntry entry{"m", "M", 5000, false, {}, "mine"};
  auto chat = build_codex_catalog_models(chat_template, {entry}, CodexUpstreamKind::Chat).at(0).as_object();
  // A Chat upstream keeps the template's tools, instructions and flags.
  EXPECT_EQ(chat.at("apply_patch_tool_type"), "freeform");
  EXPECT_EQ(chat.at("shell_type"), "unified_exec");
  EXPECT_EQ(chat.at("base_instructions"), "codex");
  EXPECT_EQ(chat.at("supports_parallel_tool_calls"), true);
  // Even for Chat the result is no plain copy: the template's upgrade object becomes null, and an
  // empty service_tiers list appears although the template has none.
  EXPECT_TRUE(chat.at("upgrade").is_null());
  EXPECT_EQ(chat.at("kept"), 1);
  EXPECT_EQ(json::write_compact(chat.at("service_tiers")), "[]");
  // The native kinds drop them and take the entry's own values.
  auto native = build_codex_catalog_models(chat_template, {entry}, CodexUpstreamKind::Anthropic).at(0).as_object();
  for (auto key : {"apply_patch_tool_type", "web_search_tool_type", "model_messages", "tools"})
    EXPECT_FALSE(native.contains(key)) << key;
  // The shell type is replaced and not dropped: "unified_exec" in the template comes out as
  // "shell_command".
  EXPECT_EQ(native.at("shell_type"), "shell_command");
  EXPECT_EQ(native.at("base_instructions"), "mine");
  EXPECT_EQ(native.at("supports_parallel_tool_calls"), false);

  auto bundled = bundled_codex_template();
  ASSERT_TRUE(bundled);
  EXPECT_EQ(bundled->at("slug"), "gpt-5.5");
  EXPECT_EQ(bundled->at("context_window"), 272000);
  // The built-in template carries its instructions twice, and the two texts must stay equal when
  // either is edited.
  EXPECT_EQ(bundled->at("base_instructions"), bundled->at("model_messages").at("instructions_template"));
  EXPECT_TRUE(bundled->at("base_instructions").as_string().starts_with("You are Codex"));
  EXPECT_EQ(bundled->at("model_messages").at("instructions_variables").as_object().size(), 3u);
}

class CodexCatalogFiles : public TempHomeTest {
 protected:
  fs::path dir() const { return home() / ".codex"; }
  fs::path catalog_file() const { return dir() / "zembra-model-catalog.json"; }
  // Reads the file again on each call, so it shows the result of the latest write.
  bj::value catalog() { return parse(read_file(catalog_file())); }
  // An executable script at `path` that prints `output`.
  static void script(const fs::path& path, const std::string& body) {
    // The body needs no shebang of its own. Mode 0755 follows the write, since a file without the
    // execute bit could not be started as a candidate.
    write_file(path, "#!/bin/sh\n" + body + "\n");
    ::chmod(path.c_str(), 0755);
  }
  // Must stay declared before `path_`, whose initializer reads its path; members are initialized
  // in order of declaration. Destruction runs the other way, so `path_` goes before this directory
  // does.
  TempDir bin_;
  // No Codex on the search path unless a test puts one there.
  ScopedEnv path_{"PATH", bin_.path().string() + ":/usr/bin:/bin"};
};

TEST_F(CodexCatalogFiles, WritesTheFileAndPointsTheConfigurationAtIt) {
  bj::value settings = settings_with(bj::array{bj::object{{"model", "glm-5.1"}}, bj::object{{"model", "kimi"}}});
  // Starts with web_search = "live" so that the result shows the value replaced where it stands,
  // while the new reference goes after the existing keys and the comment line survives.
  std::string config = "# provider\nmodel = \"glm-5.1\"\nweb_search = \"live\"\n";
  auto text = apply_codex_model_catalog(settings, config, CodexUpstreamKind::Anthropic);
  ASSERT_TRUE(text) << text.error().to_string();
  EXPECT_EQ(*text, "# provider\nmodel = \"glm-5.1\"\nweb_search = \"disabled\"\nmodel_catalog_json = \"zembra-model-catalog.json\"\n");
  auto written = catalog();
  const auto& models = written.at("models").as_array();
  ASSERT_EQ(models.size(), 2u);
  EXPECT_EQ(models[0].at("slug"), "glm-5.1");
  // Neither entry names a window, and the configuration has none either, so the 128000 default
  // applies.
  EXPECT_EQ(models[0].at("context_window"), 128000);
  EXPECT_EQ(json::write_compact(models[0].at("input_modalities")), "[\"text\"]");
  EXPECT_EQ(models[1].at("priority"), 1001);
  // Written with sorted keys.
  std::string raw = read_file(catalog_file());
  EXPECT_LT(raw.find("\"additional_speed_tiers\""), raw.find("\"availability_nux\""));

  // A provider without a catalog drops the reference but leaves the file.
  auto plain = apply_codex_model_catalog(bj::object(), *text, CodexUpstreamKind::Chat);
  ASSERT_TRUE(plain);
  // The input was the text produced above. Both lines tied to the catalog go, the reference and
  // web_search = "disabled"; the earlier "live" does not come back.
  EXPECT_EQ(*plain, "# provider\nmodel = \"glm-5.1\"\n");
  EXPECT_TRUE(fs::exists(catalog_file()));
  // Only a member named modelCatalog brings the catalog step in.
  auto untouched = apply_codex_model_catalog_if_present(bj::object(), "web_search = \"disabled\"\n", CodexUpstreamKind::Chat);
  // The call before this one removed a disabled web_search line; this one must leave it alone,
  // because the settings have no modelCatalog member.
  EXPECT_EQ(untouched.value_or(""), "web_search = \"disabled\"\n");

  auto broken = apply_codex_model_catalog(settings, "model = [", CodexUpstreamKind::Anthropic);
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().to_string().starts_with("Invalid Codex config.toml: "));
}

TEST_F(CodexCatalogFiles, ChatTemplateFromCacheThenExecutablesThenBuiltIn) {
  bj::value settings = settings_with(bj::array{bj::object{{"model", "m"}}});
  // Runs the whole catalog step and returns the shell type that reached the file, which marks the
  // source of the template. The lambda returns a value, so it cannot use ASSERT; a failure is
  // recorded by EXPECT and gives an empty string, which matches none of the expected types.
  auto shell_type = [&] {
    auto text = apply_codex_model_catalog(settings, "", CodexUpstreamKind::Chat);
    EXPECT_TRUE(text) << (text ? "" : text.error().to_string());
    return text ? std::string(catalog().at("models").at(0).at("shell_type").as_string()) : std::string();
  };
  // Nothing on the machine: the built-in copy.
  EXPECT_EQ(shell_type(), "shell_command");

  // A Codex that cannot start comes first on the list; the next one prints
  // its model list.
  script(bin_ / "codex", "exit 7");
  TempDir prefix;
  // Answers only to `debug models --bundled` and exits with 2 otherwise, so the arguments are
  // tested too. Only the second model, gpt-5.5, has a shell type: taking the first of the list
  // would not give "from-executable".
  script(prefix / "bin" / "codex",
         R"(test "$1 $2 $3" = "debug models --bundled" || exit 2
printf '{"models":[{"slug":"gpt-5"},{"slug":"gpt-5.5","shell_type":"from-executable"}]}')");
  {
    // The prefix holds only inside this block. Its candidate has index 4, after the bare name and
    // three fixed paths.
    ScopedEnv npm("NPM_CONFIG_PREFIX", prefix.path().string());
    auto candidates = codex_executable_candidates();
    ASSERT_GE(candidates.size(), 5u);
    // The bare name is looked up on PATH, where `bin_` comes first, so it reaches the script that
    // exits with 7.
    EXPECT_EQ(candidates[0], "codex");
    EXPECT_EQ(candidates[4], prefix / "bin" / "codex");
    EXPECT_EQ(shell_type(), "from-executable");

    // Codex's model cache wins over every executable.
    write_file(dir() / "models_cache.json", R"({"models":[{"slug":"gpt-5.5","shell_type":"from-cache"}]})");
    EXPECT_EQ(shell_type(), "from-cache");
    write_file(dir() / "models_cache.json", "{broken");
    // A cache that exists but does not parse is an error and not a reason to try the next source,
    // even though the executable under the prefix would still answer.
    auto failed = apply_codex_model_catalog(settings, "", CodexUpstreamKind::Chat);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), base::AppErrorKind::Json);
  }
}

TEST_F(CodexCatalogFiles, ExecutableScansOfVersionManagers) {
  TempDir nvm;
  // v22 is created before v20 but expected after it, so the order does not follow creation. v18
  // has a bin directory without codex and must not appear.
  script(nvm / "versions/node/v22/bin/codex", "exit 0");
  script(nvm / "versions/node/v20/bin/codex", "exit 0");
  fs::create_directories(nvm / "versions/node/v18/bin");
  script(home() / ".local/bin/codex", "exit 0");
  ScopedEnv nvm_dir("NVM_DIR", nvm.path().string());
  // Unset so that a value inherited from the machine cannot affect the exact list compared below.
  ScopedEnv appdata("APPDATA", std::nullopt);
  auto candidates = codex_executable_candidates();
  // The fixed paths are expected without the test creating them, whereas a node version is listed
  // only if it holds a codex file.
  std::vector<fs::path> expected = {"codex", "/opt/homebrew/bin/codex", "/usr/local/bin/codex",
                                    "/home/linuxbrew/.linuxbrew/bin/codex", nvm / "versions/node/v20/bin/codex",
                                    nvm / "versions/node/v22/bin/codex", home() / ".local/bin/codex"};
  EXPECT_EQ(candidates, expected);
}

// What each kind of Codex provider leaves on disk.
class CodexLiveWriter : public CodexCatalogFiles {
 protected:
  std::string auth_text() { return fs::exists(dir() / "auth.json") ? read_file(dir() / "auth.json") : "<none>"; }
  std::string config_text() { return fs::exists(dir() / "config.toml") ? read_file(dir() / "config.toml") : "<none>"; }
  // The provider table comes last, so a line added to that table is also a line added to the end
  // of the text. The bearer-token checks below rely on this.
  const std::string config_ = "model_provider = \"p\"\n\n[model_providers.p]\nbase_url = \"http://p\"\n";
  const bj::value key_auth_ = bj::object{{"OPENAI_API_KEY", "sk-p"}};
};

TEST_F(CodexLiveWriter, OtherProvidersWriteBothFilesOrPreserveTheSignIn) {
  ASSERT_TRUE(write_codex_live(bj::object(), std::nullopt, key_auth_, config_, CodexUpstreamKind::Chat));
  EXPECT_EQ(auth_text(), "{\n  \"OPENAI_API_KEY\": \"sk-p\"\n}");
  EXPECT_EQ(config_text(), config_);

  // Keeping the official sign-in: auth.json stays, the key becomes the
  // provider table's bearer token.
  write_file(dir() / "auth.json", "{\"tokens\":{\"id_token\":\"signed-in\"}}");
  settings([](records::AppSettings& s) { s.preserve_codex_official_auth_on_switch = true; });
  ASSERT_TRUE(write_codex_live(bj::object(), "custom", key_auth_, config_, CodexUpstreamKind::Chat));
  // The sign-in is stored in compact form, while the writer indents its JSON, so even a rewrite
  // with equal members would show here.
  EXPECT_EQ(auth_text(), "{\"tokens\":{\"id_token\":\"signed-in\"}}");
  EXPECT_EQ(config_text(), config_ + "experimental_bearer_token = \"sk-p\"\n");

  // No configuration text: there is nowhere to put the key.
  auto refused = write_codex_live(bj::object(), std::nullopt, key_auth_, std::nullopt, CodexUpstreamKind::Chat);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().key(), "provider.codex.config.missing");
  // Still the text of the previous write: the refusal comes before config.toml is touched.
  EXPECT_EQ(config_text(), config_ + "experimental_bearer_token = \"sk-p\"\n");

  settings([](records::AppSettings& s) { s.preserve_codex_official_auth_on_switch = false; });
  // The same arguments succeed once preservation is off, because the key then has a place in
  // auth.json; the absent text leaves an empty config.toml.
  ASSERT_TRUE(write_codex_live(bj::object(), std::nullopt, key_auth_, std::nullopt, CodexUpstreamKind::Chat));
  EXPECT_EQ(config_text(), "");
}

TEST_F(CodexLiveWriter, OfficialProviders) {
  bj::value signed_in = bj::object{{"auth_mode", "chatgpt"}, {"tokens", bj::object{{"access_token", "at"}}}};
  settings([](records::AppSettings& s) { s.unify_codex_session_history = true; });
  ASSERT_TRUE(write_codex_live(bj::object(), "official", signed_in, "model = \"gpt-5\"\n", CodexUpstreamKind::Responses));
  EXPECT_TRUE(auth_text().find("\"access_token\": \"at\"") != std::string::npos);
  // With unified history on, the provider line is inserted after the existing root key. Only the
  // beginning is compared, so what follows it is left open.
  EXPECT_TRUE(config_text().starts_with("model = \"gpt-5\"\nmodel_provider = \"custom\"\n")) << config_text();

  // Without credentials auth.json stays; a text without any key is written as it is.
  settings([](records::AppSettings& s) { s.unify_codex_session_history = false; });
  // auth_mode alone does not count as credentials, so the access token from the first write must
  // still be there.
  ASSERT_TRUE(write_codex_live(bj::object(), "official", bj::object{{"auth_mode", "chatgpt"}}, "model = \"o\"\n",
                               CodexUpstreamKind::Responses));
  EXPECT_TRUE(auth_text().find("\"access_token\": \"at\"") != std::string::npos);
  EXPECT_EQ(config_text(), "model = \"o\"\n");

  // A catalog that cannot be built stops the write before either file.
  write_file(dir() / "models_cache.json", "{broken");
  // The Chat kind matters here: its template lookup reads the model cache, and the broken cache is
  // what makes the catalog fail.
  auto failed = write_codex_live(settings_with(bj::array{bj::object{{"model", "m"}}}), std::nullopt, key_auth_,
                                 "model = \"new\"\n", CodexUpstreamKind::Chat);
  ASSERT_FALSE(failed);
  EXPECT_EQ(config_text(), "model = \"o\"\n");
}

}  // namespace
}  // namespace velmora::adapters
