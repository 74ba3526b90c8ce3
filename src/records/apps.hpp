#pragma once
// Per-tool enable flags of MCP servers and of skills. There is no flag for
// Claude Desktop or OpenClaw: those tools never receive MCP servers or
// skills, and such keys are skipped like any unknown key.

#include "records/codec.hpp"

namespace velmora::records {

struct McpApps {
  bool claude = false;
  bool codex = false;
  bool gemini = false;
  bool grokbuild = false;
  bool opencode = false;
  bool hermes = false;
};

struct SkillApps {
  bool claude = false;
  bool codex = false;
  bool gemini = false;
  bool grokbuild = false;
  bool opencode = false;
  bool hermes = false;
};

template <>
struct Record<McpApps> {
  using T = McpApps;
  static constexpr std::string_view name = "McpApps";
  static constexpr bool defaulted_as_whole = true;
  static constexpr auto fields = std::tuple{
      field("claude", &T::claude),       field("codex", &T::codex),       field("gemini", &T::gemini),
      field("grokbuild", &T::grokbuild), field("opencode", &T::opencode), field("hermes", &T::hermes),
  };
};

template <>
struct Record<SkillApps> {
  using T = SkillApps;
  static constexpr std::string_view name = "SkillApps";
  static constexpr bool defaulted_as_whole = true;
  static constexpr auto fields = std::tuple{
      field("claude", &T::claude),       field("codex", &T::codex),       field("gemini", &T::gemini),
      field("grokbuild", &T::grokbuild), field("opencode", &T::opencode), field("hermes", &T::hermes),
  };
};

}  // namespace velmora::records
