/*
 * Chooses "zh" or "en" by passing the stored language setting and the environment's locale to one
 * rule that depends on nothing but its arguments.
 */
#include "core/language.hpp"

#include <cstdlib>

#include "base/unicode.hpp"
#include "core/settings_store.hpp"

namespace velmora::core {

std::optional<std::string> system_locale_name() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (!value) continue;
    std::string_view text(value);
    // An unusable value does not end the search: after a blank LC_ALL, LC_MESSAGES is tried next.
    if (!base::is_valid_utf8(text) || base::trim(text).empty()) continue;
    return std::string(text);
  }
  return std::nullopt;
}

std::string_view resolve_ui_language_from(std::optional<std::string_view> language,
                                          std::optional<std::string_view> system_locale) {
  if (language) {
    std::string_view lang = base::trim(*language);
    if (lang == "zh" || lang == "zh-TW") return "zh";
    if (lang == "en" || lang == "ja") return "en";
  }
  // Any other setting, such as "fr", also ends up here and leaves the choice to the locale.
  if (!system_locale) return "en";
  std::string_view trimmed = base::trim(*system_locale);
  if (trimmed.empty()) return "en";
  // "zh_TW.UTF-8" becomes "zh-tw.utf-8" and gives "zh".
  std::string locale = base::ascii_lowercase(trimmed);
  for (char& c : locale)
    if (c == '_') c = '-';
  return (locale == "zh" || locale.starts_with("zh-")) ? "zh" : "en";
}

std::string_view resolve_ui_language() {
  AppSettings settings = settings_snapshot();
  std::optional<std::string> locale = system_locale_name();
  std::optional<std::string_view> language;
  // The views point into the two locals above, which must outlive the call.
  if (settings.language) language = *settings.language;
  std::optional<std::string_view> system;
  if (locale) system = *locale;
  return resolve_ui_language_from(language, system);
}

}  // namespace velmora::core
