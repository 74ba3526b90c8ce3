#pragma once
// The language of the few texts the program shows itself (dialogs, tray
// menu, some messages): "zh" or "en". The settings' language decides; else
// the system locale.

#include <optional>
#include <string>
#include <string_view>

namespace velmora::core {

// The first of LC_ALL, LC_MESSAGES and LANG that is set, valid UTF-8 and
// not blank, as read.
std::optional<std::string> system_locale_name();

// The rule itself: "zh" and "zh-TW" give "zh", "en" and "ja" give "en";
// otherwise a locale that is "zh" or begins with "zh-" (after '_' became
// '-' and ASCII letters small) gives "zh"; everything else "en".
std::string_view resolve_ui_language_from(std::optional<std::string_view> language,
                                          std::optional<std::string_view> system_locale);

// With the settings of the store and the locale of the environment.
std::string_view resolve_ui_language();

}  // namespace velmora::core
