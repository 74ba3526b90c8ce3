#include "core/app_type.hpp"

#include "base/messages.hpp"
#include "base/unicode.hpp"

namespace velmora::core {

base::Result<AppType> app_type_from_str(std::string_view text) {
  const std::string name = base::unicode_lowercase(base::trim(text));
  static constexpr std::pair<std::string_view, AppType> kNames[] = {
      {"claude", AppType::Claude},
      {"claude-desktop", AppType::ClaudeDesktop},
      {"claude_desktop", AppType::ClaudeDesktop},
      {"claudedesktop", AppType::ClaudeDesktop},
      {"codex", AppType::Codex},
      {"gemini", AppType::Gemini},
      {"grok", AppType::GrokBuild},
      {"grokbuild", AppType::GrokBuild},
      {"grok-build", AppType::GrokBuild},
      {"grok_build", AppType::GrokBuild},
      {"opencode", AppType::OpenCode},
      {"openclaw", AppType::OpenClaw},
      {"hermes", AppType::Hermes},
  };
  for (const auto& [spelling, app] : kNames)
    if (name == spelling) return app;
  namespace msg = base::msg;
  return std::unexpected(base::AppError::localized(msg::kUnsupportedAppKey, msg::fill(msg::kUnsupportedAppZh, {name}),
                                                   msg::fill(msg::kUnsupportedAppEn, {name})));
}

}  // namespace velmora::core
