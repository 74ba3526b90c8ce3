/*
 * Checks how the interface language is chosen, from the pure decision table through the locale
 * variables to the stored setting. Environment changes are made with ScopedEnv, which undoes them
 * at the end of its scope.
 */
#include <gtest/gtest.h>

#include "core/language.hpp"
#include "core/settings_store.hpp"
#include "core/test_support.hpp"

namespace velmora::core {
namespace {

using velmora::testing::ScopedEnv;

TEST(Language, SettingDecidesThenLocale) {
  using O = std::optional<std::string_view>;
  // Columns are setting, locale and result. "ja" gives "en" without asking the locale, while the
  // unknown "fr" falls through to it. "zh" must be the whole tag or be followed by "-" or "_", so
  // "zhx" is no match.
  const std::tuple<O, O, std::string_view> table[] = {
      {"ja", "zh_CN.UTF-8", "en"},   {"zh-TW", "en_US", "zh"},  {" zh ", std::nullopt, "zh"},
      {"en", "zh_CN", "en"},         {std::nullopt, "zh-CN", "zh"}, {std::nullopt, "zh-Hant-TW", "zh"},
      {std::nullopt, "en-US", "en"}, {std::nullopt, "ja-JP", "en"}, {std::nullopt, "ZH", "zh"},
      {std::nullopt, "zh_TW", "zh"}, {std::nullopt, "zhx", "en"},   {std::nullopt, "z", "en"},
      {std::nullopt, std::nullopt, "en"}, {"fr", "  ", "en"},       {"fr", "zh_CN.UTF-8", "zh"},
  };
  for (const auto& [language, locale, want] : table)
    EXPECT_EQ(resolve_ui_language_from(language, locale), want)
        << language.value_or("<none>") << " / " << locale.value_or("<none>");
}

TEST(Language, LocaleFromTheEnvironment) {
  ScopedEnv all("LC_ALL", std::nullopt);
  // Blank text counts as unset, so the lookup goes on to LANG.
  ScopedEnv messages("LC_MESSAGES", "   ");
  ScopedEnv lang("LANG", "zh_CN.UTF-8");
  EXPECT_EQ(system_locale_name(), "zh_CN.UTF-8");
  {
    // A value that is not valid UTF-8 is passed over as well.
    ScopedEnv bad("LC_ALL", std::string("\xFF"));
    EXPECT_EQ(system_locale_name(), "zh_CN.UTF-8");
  }
  {
    ScopedEnv first("LC_ALL", "en_GB");
    EXPECT_EQ(system_locale_name(), "en_GB");
  }
  ScopedEnv none("LANG", std::nullopt);
  EXPECT_EQ(system_locale_name(), std::nullopt);
}

TEST(Language, ResolvesWithTheStore) {
  velmora::testing::TempDir tmp;
  ScopedEnv home("ZEMBRA_TEST_HOME", tmp.path().string());
  ScopedEnv all("LC_ALL", std::nullopt);
  ScopedEnv messages("LC_MESSAGES", std::nullopt);
  ScopedEnv lang("LANG", "zh_CN.UTF-8");
  velmora::testing::write_file(tmp / ".velmora" / "settings.json", R"({"language":"ja"})");
  // Makes the store read the file just written, under the home set above.
  reload_settings();
  EXPECT_EQ(resolve_ui_language(), "en");
  velmora::testing::write_file(tmp / ".velmora" / "settings.json", "{}");
  reload_settings();
  // With no language stored, LANG decides; the stored "ja" had overruled it.
  EXPECT_EQ(resolve_ui_language(), "zh");
}

}  // namespace
}  // namespace velmora::core
