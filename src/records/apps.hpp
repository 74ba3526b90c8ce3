#pragma once
// The per-tool enable flags of MCP servers (McpApps) and skills
// (SkillApps): one flag for each of six tools. Claude Desktop and OpenClaw
// have none; asking for them answers false and setting them does nothing.

#include <array>
#include <vector>

#include "records/enums.hpp"
#include "records/io.hpp"

namespace velmora::records {

namespace detail {

// The flag member of each tool that has one, in listing order.
template <class Flags>
inline constexpr std::array<std::pair<AppType, bool Flags::*>, 6> kAppFlagMembers = {{
    {AppType::Claude, &Flags::claude},
    {AppType::Codex, &Flags::codex},
    {AppType::Gemini, &Flags::gemini},
    {AppType::GrokBuild, &Flags::grokbuild},
    {AppType::OpenCode, &Flags::opencode},
    {AppType::Hermes, &Flags::hermes},
}};

template <class Flags>
std::vector<AppType> enabled_apps(const Flags& flags) {
  std::vector<AppType> out;
  for (auto [app, member] : kAppFlagMembers<Flags>)
    if (flags.*member) out.push_back(app);
  return out;
}

template <class Flags>
bool is_enabled_for(const Flags& flags, AppType app) {
  for (auto [a, member] : kAppFlagMembers<Flags>)
    if (a == app) return flags.*member;
  return false;
}

template <class Flags>
void set_enabled_for(Flags& flags, AppType app, bool enabled) {
  for (auto [a, member] : kAppFlagMembers<Flags>)
    if (a == app) flags.*member = enabled;
}

}  // namespace detail

struct McpApps {
  static constexpr std::string_view record_name = "McpApps";
  bool claude = false;
  bool codex = false;
  bool gemini = false;
  bool grokbuild = false;
  bool opencode = false;
  bool hermes = false;

  // The tools whose flag is set: Claude Code, Codex, Gemini CLI, Grok
  // Build, OpenCode, Hermes, in that order.
  std::vector<AppType> enabled_apps() const { return detail::enabled_apps(*this); }
  bool is_enabled_for(AppType app) const { return detail::is_enabled_for(*this, app); }
  void set_enabled_for(AppType app, bool enabled) { detail::set_enabled_for(*this, app, enabled); }
  // Only that tool's flag set (every flag false for a tool without one).
  static McpApps only(AppType app) {
    McpApps flags;
    flags.set_enabled_for(app, true);
    return flags;
  }
  friend bool operator==(const McpApps&, const McpApps&) = default;
};

struct SkillApps {
  static constexpr std::string_view record_name = "SkillApps";
  bool claude = false;
  bool codex = false;
  bool gemini = false;
  bool grokbuild = false;
  bool opencode = false;
  bool hermes = false;

  std::vector<AppType> enabled_apps() const { return detail::enabled_apps(*this); }
  bool is_enabled_for(AppType app) const { return detail::is_enabled_for(*this, app); }
  void set_enabled_for(AppType app, bool enabled) { detail::set_enabled_for(*this, app, enabled); }
  static SkillApps only(AppType app) {
    SkillApps flags;
    flags.set_enabled_for(app, true);
    return flags;
  }
  friend bool operator==(const SkillApps&, const SkillApps&) = default;
};

// ---------------------------------------------------------------- readers and writers (apps.cpp)

extern template struct RecordIO<McpApps>;
extern template struct RecordIO<SkillApps>;

}  // namespace velmora::records
