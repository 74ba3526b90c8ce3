#pragma once
// The field tables of the per-tool flags of MCP servers and skills. Included
// by apps.cpp, which instantiates their readers and writers, and by tests.

#include "records/apps.hpp"

namespace velmora::records {

template <>
struct Record<McpApps> {
  using T = McpApps;
  static constexpr bool defaulted_as_whole = true;
  static constexpr auto fields = std::tuple{
      field("claude", &T::claude).with_default(),       field("codex", &T::codex).with_default(),
      field("gemini", &T::gemini).with_default(),       field("grokbuild", &T::grokbuild).with_default(),
      field("opencode", &T::opencode).with_default(),   field("hermes", &T::hermes).with_default(),
  };
};

template <>
struct Record<SkillApps> {
  using T = SkillApps;
  static constexpr bool defaulted_as_whole = true;
  static constexpr auto fields = std::tuple{
      field("claude", &T::claude).with_default(),       field("codex", &T::codex).with_default(),
      field("gemini", &T::gemini).with_default(),       field("grokbuild", &T::grokbuild).with_default(),
      field("opencode", &T::opencode).with_default(),   field("hermes", &T::hermes).with_default(),
  };
};

}  // namespace velmora::records
