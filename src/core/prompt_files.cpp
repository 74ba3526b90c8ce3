/*
 * Chooses the prompt file path for a tool by joining a file name to that tool's configuration
 * directory. Most directories come from a settings override or else from a default below the home
 * directory, and two tools also look at an environment variable. Settings and environment are
 * consulted at each call, and a tool without a usable path yields an error value.
 */
#include "core/prompt_files.hpp"

#include <cstdlib>
#include <string>

#include "base/messages.hpp"
#include "core/paths.hpp"
#include "core/settings_store.hpp"

namespace velmora::core {

namespace fs = std::filesystem;
namespace msg = base::msg;
using base::AppError;
using records::AppType;

namespace {

fs::path override_or_home(std::optional<fs::path> custom, std::string_view default_dir) {
  if (custom) return *custom;
  return get_home_dir() / default_dir;
}

// A variable that is set but empty counts as unset. The text is copied because a later change of
// the environment may invalidate the pointer.
std::optional<std::string> non_empty_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

}  // namespace

base::Result<fs::path> get_prompt_file_path(AppType app) {
  switch (app) {
    case AppType::ClaudeDesktop: {
      const auto& text = msg::kClaudeDesktopPromptsUnsupported;
      return std::unexpected(AppError::localized(text.key, std::string(text.zh), std::string(text.en)));
    }
    // Beside Claude Code's settings file, so that its directory override counts.
    case AppType::Claude: return get_claude_settings_path().parent_path() / "CLAUDE.md";
    case AppType::Codex: return override_or_home(get_codex_config_dir_override(), ".codex") / "AGENTS.md";
    case AppType::Gemini: return override_or_home(get_gemini_config_dir_override(), ".gemini") / "GEMINI.md";
    case AppType::OpenCode:
      return override_or_home(get_opencode_config_dir_override(), ".config/opencode") / "AGENTS.md";
    case AppType::OpenClaw: return override_or_home(get_openclaw_config_dir_override(), ".openclaw") / "AGENTS.md";
    case AppType::Hermes: {
      // The setting, else HERMES_HOME, else ~/.hermes.
      if (auto custom = get_hermes_config_dir_override()) return *custom / "AGENTS.md";
      if (auto env = non_empty_env("HERMES_HOME")) return fs::path(*env) / "AGENTS.md";
      return get_home_dir() / ".hermes" / "AGENTS.md";
    }
    case AppType::GrokBuild: {
      // Only GROK_HOME and the default count here, not the Grok Build setting.
      if (auto env = non_empty_env("GROK_HOME")) return fs::path(*env) / "AGENTS.md";
      // os_home_dir is used instead of get_home_dir, so a missing home is reported as an error
      // here and does not turn into a path under ".".
      auto home = os_home_dir();
      if (!home) return std::unexpected(AppError::invalid_input(msg::fill(msg::kToolHomeNotFound, {".grok"})));
      return *home / ".grok" / "AGENTS.md";
    }
  }
  // Reached by a value that no case above matches.
  return std::unexpected(AppError::invalid_input("unknown tool"));
}

}  // namespace velmora::core
