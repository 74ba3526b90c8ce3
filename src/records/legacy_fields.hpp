/*
 * Maps the legacy file's keys to members and states what a missing section becomes. Reading starts
 * at MultiAppConfig, whose table leads to the MCP, prompt, skill and snippet tables, while the
 * keys it does not list become provider sections. The per-tool fields of the MCP and prompt roots
 * are generated from kToolSectionMembers, so their keys follow the tool table.
 */
#pragma once
// The field tables of the legacy configuration records. Included by
// legacy.cpp, which instantiates their readers and writers, and by tests.

#include "records/legacy.hpp"
#include "records/tool_fields.hpp"

namespace velmora::records {

template <>
struct Record<ProviderManager> {
  using T = ProviderManager;
  static constexpr auto fields = std::tuple{
      field("providers", &T::providers),
      field("current", &T::current),
  };
};

template <>
struct Record<McpConfig> {
  using T = McpConfig;
  static constexpr bool defaulted_as_whole = true;
  static constexpr auto fields = std::tuple{
      field("servers", &T::servers).with_default(),
  };
};

template <>
struct Record<McpRoot> {
  using T = McpRoot;
  // The unified map comes first as an ordinary optional; each per-tool section is then marked to
  // be dropped when McpConfig::empty() holds, so a migrated file does not regain empty old
  // sections.
  static constexpr auto fields = std::tuple_cat(
      std::tuple{field("servers", &T::servers)},
      tool_fields<kToolSectionMembers<T>>([](auto f, const ToolInfo&) { return f.with_default().skip_if_empty(); }));
};

template <>
struct Record<PromptConfig> {
  using T = PromptConfig;
  static constexpr bool defaulted_as_whole = true;
  static constexpr auto fields = std::tuple{
      field("prompts", &T::prompts).with_default(),
  };
};

template <>
struct Record<PromptRoot> {
  using T = PromptRoot;
  static constexpr bool defaulted_as_whole = true;
  // Unlike the MCP sections these have no skip_if_empty(), so a tool without prompts is still
  // written.
  static constexpr auto fields = tool_fields<kToolSectionMembers<T>>(
      [](auto f, const ToolInfo&) { return f.with_default(); });
};

template <>
struct Record<CommonConfigSnippets> {
  using T = CommonConfigSnippets;
  static constexpr bool defaulted_as_whole = true;
  // Listed by hand because only six of the eight tools have a snippet; Claude Desktop and
  // GrokBuild have no member here.
  static constexpr auto fields = std::tuple{
      field("claude", &T::claude).default_none(),     field("codex", &T::codex).default_none(),
      field("gemini", &T::gemini).default_none(),     field("opencode", &T::opencode).default_none(),
      field("openclaw", &T::openclaw).default_none(), field("hermes", &T::hermes).default_none(),
  };
};

template <>
struct Record<SkillState> {
  using T = SkillState;
  static constexpr auto fields = std::tuple{
      field("installed", &T::installed),
      field("installedAt", &T::installed_at),
  };
};

template <>
struct Record<SkillStore> {
  using T = SkillStore;
  static constexpr auto fields = std::tuple{
      field("skills", &T::skills),
      field("repos", &T::repos),
  };
};

template <>
struct Record<MultiAppConfig> {
  using T = MultiAppConfig;
  // A function because with_default() is given the address of one; a file without `version` is
  // read as layout 2.
  static std::uint32_t layout_version() { return 2; }
  // A missing `mcp` yields a present, empty server map, whereas {"mcp": {}} leaves that map
  // absent. Likewise the built-in repositories fill in only for a missing `skills`, not for one
  // whose `repos` is empty.
  static constexpr auto fields = std::tuple{
      field("version", &T::version).with_default(&layout_version),
      field("mcp", &T::mcp).with_default(&default_mcp_root),
      field("prompts", &T::prompts).with_default(),
      field("skills", &T::skills).with_default(&default_skill_repos),
      field("common_config_snippets", &T::common_config_snippets).with_default(),
      field("claude_common_config_snippet", &T::claude_common_config_snippet),
  };
  // A top-level "codex" key thus becomes apps["codex"]. Removing a field above would make its key
  // be read as a provider section too.
  static constexpr auto rest = &T::apps;
};

}  // namespace velmora::records
