// Gemini CLI's `.env` and `settings.json` on a temporary home.

#include <gtest/gtest.h>

#include "adapters/gemini_config.hpp"
#include "adapters/temp_home.hpp"
#include "base/log.hpp"
#include "json/writer.hpp"

namespace velmora::adapters {
namespace {

using namespace testing;
namespace bj = boost::json;

// Fixture for the tests that touch files under the temporary home. `env_json` chains the reader
// and the settings builder and folds a read error into the same string, so a test can compare
// success and failure with one expression.
class GeminiFiles : public TempHomeTest {
 protected:
  fs::path dir() const { return home() / ".gemini"; }
  std::string env_json() {
    auto env = read_gemini_env();
    return env ? json::write_compact(build_gemini_settings_from_env(*env)) : "error: " + env.error().to_string();
  }
};

TEST_F(GeminiFiles, ReadsOnlyWellFormedAssignments) {
  EXPECT_EQ(get_gemini_env_path(), dir() / ".env");
  EXPECT_EQ(get_gemini_settings_path(), dir() / "settings.json");
  // No file has been written yet: a missing `.env` reads as an empty map, not as an error.
  EXPECT_EQ(env_json(), R"({"env":{}})");
  // Lines without "=", with an empty key, or with a hyphen or inner space in the key ("BAD-KEY",
  // "export X") are skipped. The split is at the first "=", so A=b=c would give "b=c", but the
  // later A=again replaces it. Outer blanks and the carriage return are trimmed; quotes and "#
  // this" stay part of the value.
  write_file(dir() / ".env",
             "# comment\r\n  # indented comment\r\n\r\nGEMINI_API_KEY = sk-1 \r\nNO_EQUALS\r\n=empty key\r\n"
             "BAD-KEY=x\r\nA=b=c\r\nNOTE=keep # this\r\nQUOTED=\"q\"\r\nexport X=1\r\nÉTÉ_2=été\r\n1ST=one\r\n"
             "A=again\nSPACED =  in side  ");
  EXPECT_EQ(env_json(),
            R"({"env":{"1ST":"one","A":"again","GEMINI_API_KEY":"sk-1","NOTE":"keep # this","QUOTED":"\"q\"",)"
            R"("SPACED":"in side","ÉTÉ_2":"été"}})");
  // The byte 0xff cannot occur in UTF-8, so the whole read fails, and the message names the file.
  write_file(dir() / ".env", "A=\xff\n");
  EXPECT_TRUE(env_json().starts_with("error: IO 错误: " + (dir() / ".env").string()));
}

TEST_F(GeminiFiles, WritesSortedLinesOwnerOnlyAndRefusesWhatWouldNotReadBack) {
  GeminiEnv env{{"b", "2"}, {"A", "1"}, {"a", "x=y # z"}};
  ASSERT_TRUE(write_gemini_env(env));
  // Keys come out in byte order, capitals before small letters, with no newline after the last
  // line.
  EXPECT_EQ(read_file(dir() / ".env"), "A=1\na=x=y # z\nb=2");
  EXPECT_EQ(mode_of(dir() / ".env"), 0600u);
  // If the read failed, the empty fallback would differ from `env` and the check would fail.
  EXPECT_EQ(read_gemini_env().value_or(GeminiEnv{}), env);
  ASSERT_TRUE(write_gemini_env({}));
  EXPECT_EQ(read_file(dir() / ".env"), "");

  // The newline would start a second assignment, "K=V" would come back as key K with value "V=x",
  // and the reader skips the last two keys. The explicit length 3 is needed because a string built
  // from the bare literal would stop at the NUL.
  for (GeminiEnv bad : {GeminiEnv{{"KEY", "v\nINJECTED=1"}}, GeminiEnv{{"KEY", std::string("a\0b", 3)}},
                        GeminiEnv{{"K=V", "x"}}, GeminiEnv{{"", "x"}}, GeminiEnv{{"A B", "x"}}}) {
    auto refused = write_gemini_env(bad);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().key(), "gemini.env.invalid_entry");
  }
  // The file still holds the empty text of the last good write, so a refused map leaves it as it
  // was.
  EXPECT_EQ(read_file(dir() / ".env"), "");
}

TEST(GeminiSettings, ExtractAndValidate) {
  auto v = [](const char* text) { return *json::parse(text); };
  // Only string values are taken; the number, null and object are dropped without an error. The
  // extra parentheses keep the macro from splitting the braces at the comma.
  EXPECT_EQ(extract_gemini_env_map(v(R"({"env":{"A":"1","N":2,"B":null,"O":{}}})")), (GeminiEnv{{"A", "1"}}));
  EXPECT_TRUE(extract_gemini_env_map(v(R"({"env":[["A","1"]]})")).empty());
  EXPECT_TRUE(extract_gemini_env_map(v("[1]")).empty());
  auto key = [&](const char* text) {
    auto r = validate_gemini_settings(v(text));
    return r ? std::string("ok") : r.error().key();
  };
  // Null is treated differently by key: refused for "env", accepted for "config".
  EXPECT_EQ(key(R"({"env":null})"), "gemini.validation.invalid_env");
  EXPECT_EQ(key(R"({"env":{},"config":null})"), "ok");
  // The error is about "config", so leaving out "env" is allowed.
  EXPECT_EQ(key(R"({"config":[]})"), "gemini.validation.invalid_config");
  EXPECT_EQ(key(R"("text")"), "ok");
  auto text = validate_gemini_settings(v(R"({"env":1})"));
  EXPECT_EQ(text.error().to_string(), "Gemini 配置格式错误: env 必须是对象 (Gemini config invalid: env must be an object)");
}

TEST_F(GeminiFiles, SelectedAuthTypeKeepsEverythingElse) {
  auto after = [&](const std::string& before) {
    write_file(dir() / "settings.json", before);
    EXPECT_TRUE(write_gemini_selected_auth_type("gemini-api-key"));
    return read_file(dir() / "settings.json");
  };
  // The sibling "x" and the theme survive, but the file is laid out anew with sorted keys, so
  // "security" now precedes "theme".
  EXPECT_EQ(after(R"({"theme":"Dark","security":{"auth":{"selectedType":"oauth-personal","x":1}}})"),
            "{\n  \"security\": {\n    \"auth\": {\n      \"selectedType\": \"gemini-api-key\",\n      \"x\": 1\n    "
            "}\n  },\n  \"theme\": \"Dark\"\n}");
  // Where "security", the root or "auth" is not an object, the value is kept and no auth type is
  // stored, yet the call still succeeds and rewrites the file.
  EXPECT_EQ(after(R"({"security":"text","b":1})"), "{\n  \"b\": 1,\n  \"security\": \"text\"\n}");
  EXPECT_EQ(after("[1,2]"), "[\n  1,\n  2\n]");
  EXPECT_EQ(after(R"({"security":{"auth":null}})"), "{\n  \"security\": {\n    \"auth\": null\n  }\n}");

  // A file we cannot read as JSON is kept aside before it is replaced.
  base::log::Capture log;
  // The `//` line makes this invalid JSON. The theme is not carried over to the new file and
  // remains only in the backup.
  std::string commented = "{\n  // mine\n  \"theme\": \"Dark\"\n}";
  EXPECT_EQ(after(commented), "{\n  \"security\": {\n    \"auth\": {\n      \"selectedType\": \"gemini-api-key\"\n    }\n  }\n}");
  EXPECT_EQ(read_file(dir() / "settings.json.bak"), commented);
  EXPECT_EQ(log.count(base::log::Level::Warn, "settings.json.bak"), 1u);

  // With the directory gone, the writer has to create both it and the file.
  fs::remove_all(dir());
  ASSERT_TRUE(write_gemini_selected_auth_type("oauth-personal"));
  EXPECT_EQ(read_file(dir() / "settings.json"),
            "{\n  \"security\": {\n    \"auth\": {\n      \"selectedType\": \"oauth-personal\"\n    }\n  }\n}");
}

TEST_F(GeminiFiles, DirectoryOverride) {
  // The override stands for the whole directory: no ".gemini" is appended to it.
  settings([&](records::AppSettings& s) { s.gemini_config_dir = (tmp_ / "g").string(); });
  EXPECT_EQ(get_gemini_env_path(), tmp_ / "g" / ".env");
}

}  // namespace
}  // namespace velmora::adapters
