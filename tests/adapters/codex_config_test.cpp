// Codex's two live files on a temporary home: reading them back, the
// credential tests, and the paired write that never leaves new credentials
// beside an old configuration.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include "adapters/case_lines.hpp"
#include "adapters/codex_config.hpp"
#include "adapters/temp_home.hpp"
#include "json/writer.hpp"

namespace velmora::adapters {
namespace {

using namespace testing;

// Drives the functions that locate, read and write auth.json and config.toml, each test on its own
// temporary home. Reads turn both files into one JSON value with `auth` and `config` members, or
// into an error. Writes go the other way: the configuration text is validated, then auth.json is
// written, then config.toml, and a failure at the last step has to undo the one before. To reach
// that state, a process-wide file size limit makes the larger second write fail while the smaller
// first one succeeds.
class CodexFiles : public TempHomeTest {
 protected:
  fs::path dir() const { return home() / ".codex"; }
  // Folds success and failure into one string, so a single comparison covers either result.
  std::string live() {
    auto read = read_codex_live_settings();
    return read ? json::write_compact(*read) : "error: " + read.error().to_string();
  }
};

TEST_F(CodexFiles, PathsFollowTheHomeAndTheOverride) {
  EXPECT_EQ(get_codex_config_dir(), dir());
  EXPECT_EQ(get_codex_auth_path(), dir() / "auth.json");
  EXPECT_EQ(get_codex_config_path(), dir() / "config.toml");
  EXPECT_EQ(get_codex_model_catalog_path(), dir() / "zembra-model-catalog.json");
  // The override replaces the whole directory; no .codex is added below it.
  settings([&](records::AppSettings& s) { s.codex_config_dir = (tmp_ / "elsewhere").string(); });
  EXPECT_EQ(get_codex_config_path(), tmp_ / "elsewhere" / "config.toml");
}

TEST_F(CodexFiles, ReadsWhatIsThereAndRefusesWhenNothingIs) {
  EXPECT_EQ(live(), "error: Codex 配置文件不存在 (Codex configuration is missing)");
  // With auth.json absent too, a configuration of nothing but whitespace counts as no
  // configuration.
  write_file(dir() / "config.toml", " \n\t\n");
  EXPECT_EQ(live(), "error: Codex 配置文件不存在 (Codex configuration is missing)");

  write_file(dir() / "config.toml", "# mine\nmodel = \"gpt-5\"\n");
  // The text comes back unchanged, comment included, and the missing auth.json becomes an empty
  // object.
  EXPECT_EQ(live(), R"({"auth":{},"config":"# mine\nmodel = \"gpt-5\"\n"})");

  std::filesystem::remove(dir() / "config.toml");
  write_file(dir() / "auth.json", R"({"OPENAI_API_KEY": "sk-1", "auth_mode": "apikey"})");
  EXPECT_EQ(live(), R"({"auth":{"OPENAI_API_KEY":"sk-1","auth_mode":"apikey"},"config":""})");

  // A configuration that does not parse fails the read, whatever auth.json holds.
  write_file(dir() / "config.toml", "model = \n");
  EXPECT_TRUE(live().starts_with("error: TOML 解析错误: config.toml: TOML parse error at line 1")) << live();
  write_file(dir() / "auth.json", "{nope");
  // config.toml is still broken from the step before, yet the JSON error is reported: when both
  // files are bad, auth.json comes first.
  EXPECT_TRUE(live().starts_with("error: JSON 解析错误: " + (dir() / "auth.json").string())) << live();
}

TEST_F(CodexFiles, CredentialTests) {
  testing::for_each_case("adapters_codex_auth.jsonl", [](const boost::json::object& c, const std::string& where) {
    const auto& auth = c.at("auth");
    EXPECT_EQ(has_codex_auth_credentials(auth), c.at("credentials").as_bool()) << where;
    EXPECT_EQ(has_codex_login_tokens(auth), c.at("login").as_bool()) << where;
    auto key = get_codex_auth_api_key(auth);
    // A null `key` in the table means that no key may be found, as distinct from an empty one.
    if (c.at("key").is_null()) EXPECT_FALSE(key) << where;
    else EXPECT_EQ(key.value_or("<none>"), c.at("key").as_string()) << where;
  });
  // The configuration's bearer token stands in for a missing key.
  boost::json::value no_key = boost::json::object();
  // The spaces inside the quotes must be trimmed, so " tok " is expected as "tok".
  std::string config = "experimental_bearer_token = \" tok \"\n";
  EXPECT_EQ(extract_codex_api_key(&no_key, config).value_or("<none>"), "tok");
  boost::json::value with_key = boost::json::object{{"OPENAI_API_KEY", "sk"}};
  EXPECT_EQ(extract_codex_api_key(&with_key, config).value_or("<none>"), "sk");
  // A null auth pointer and an absent text are both valid input and simply yield no key.
  EXPECT_FALSE(extract_codex_api_key(nullptr, std::nullopt));
}

TEST_F(CodexFiles, PairedWriteSortsAuthAndKeepsKeysOwnerOnly) {
  // Members are out of order at both levels, which shows that sorting reaches nested objects. The
  // order is by byte, so the capital O comes before a and b.
  boost::json::value auth = boost::json::object{{"b", 1}, {"OPENAI_API_KEY", "sk-new"}, {"a", {{"z", 1}, {"y", 2}}}};
  std::string config = "# keep me\nmodel_provider = \"x\"\n\n[model_providers.x]\nbase_url = \"http://h\"\n";
  ASSERT_TRUE(write_codex_live_atomic(auth, config));
  EXPECT_EQ(read_file(dir() / "auth.json"),
            "{\n  \"OPENAI_API_KEY\": \"sk-new\",\n  \"a\": {\n    \"y\": 2,\n    \"z\": 1\n  },\n  \"b\": 1\n}");
  EXPECT_EQ(read_file(dir() / "config.toml"), config);
  EXPECT_EQ(mode_of(dir() / "auth.json"), 0600u);
  // The configuration gets the same mode as auth.json, since it can carry a bearer token.
  EXPECT_EQ(mode_of(dir() / "config.toml"), 0600u);

  // An even stricter existing file keeps its bits; an absent text empties config.toml.
  ASSERT_EQ(::chmod((dir() / "auth.json").c_str(), 0400), 0);
  // Mode 0400 denies writing even to the owner, yet the write must succeed and leave 0400, not the
  // 0600 that a new file gets.
  ASSERT_TRUE(write_codex_live_atomic(auth, std::nullopt));
  EXPECT_EQ(mode_of(dir() / "auth.json"), 0400u);
  EXPECT_EQ(read_file(dir() / "config.toml"), "");

  ASSERT_TRUE(write_codex_config_toml("model = \"m\"\n"));
  EXPECT_EQ(read_file(dir() / "config.toml"), "model = \"m\"\n");
  auto bad = write_codex_config_toml("model = = 1");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().to_string().starts_with("TOML 解析错误: " + (dir() / "config.toml").string() + ": "));
}

TEST_F(CodexFiles, InvalidConfigurationWritesNeitherFile) {
  auto bad = write_codex_live_atomic(boost::json::object{{"OPENAI_API_KEY", "sk"}}, "[broken");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), base::AppErrorKind::Toml);
  // The home is fresh, so the absence of both files proves that validation comes before the first
  // write.
  EXPECT_FALSE(std::filesystem::exists(dir() / "auth.json"));
  EXPECT_FALSE(std::filesystem::exists(dir() / "config.toml"));
}

// Makes writes beyond `bytes` fail (EFBIG) while it lives, even for root.
class FileSizeLimit {
 public:
  // Saves the old limit first, then lowers only the soft value. The hard value stays, so the
  // destructor can raise the soft one again without privileges.
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    // By default SIGXFSZ ends the process; with the signal ignored, the oversized write returns an
    // error that the code under test can handle.
    old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = old_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    ::signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit old_{};
  sighandler_t old_handler_;
};

TEST_F(CodexFiles, FailedConfigurationWriteRestoresTheOldAuth) {
  // Over 4096 bytes, against a few dozen for the auth object. With the limit at 1024 the auth
  // write passes and the configuration write fails, so the failure falls between the two.
  std::string big_config = "model = \"" + std::string(4096, 'm') + "\"\n";
  boost::json::value auth = boost::json::object{{"OPENAI_API_KEY", "sk-new"}};

  // No auth.json before: the new one goes away again.
  {
    // The limit applies to the whole process, so the block is kept to the one call and ends before
    // any further file is written.
    FileSizeLimit limit(1024);
    auto failed = write_codex_live_atomic(auth, big_config);
    ASSERT_FALSE(failed);
  }
  EXPECT_FALSE(std::filesystem::exists(dir() / "auth.json"));

  // An old auth.json comes back byte for byte, the old config.toml stays.
  write_file(dir() / "auth.json", "{\"OPENAI_API_KEY\":\"sk-old\"}  \n");
  write_file(dir() / "config.toml", "model = \"old\"\n");
  {
    FileSizeLimit limit(1024);
    ASSERT_FALSE(write_codex_live_atomic(auth, big_config));
  }
  // The two spaces and the line feed at the end would be lost if the old content were written
  // again from parsed JSON.
  EXPECT_EQ(read_file(dir() / "auth.json"), "{\"OPENAI_API_KEY\":\"sk-old\"}  \n");
  EXPECT_EQ(read_file(dir() / "config.toml"), "model = \"old\"\n");
  // The failed write must also clear away its temporary files, recognized by ".tmp." in their
  // names.
  for (const auto& entry : std::filesystem::directory_iterator(dir()))
    EXPECT_EQ(entry.path().filename().string().find(".tmp."), std::string::npos) << entry.path();
}

}  // namespace
}  // namespace velmora::adapters
