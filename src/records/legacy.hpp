#pragma once
// The records of the legacy configuration file `config.json`, which held
// everything before the database did: one provider section per tool, the MCP
// servers (unified, or per tool in the older layout), the system prompts,
// the legacy skill state with the skill repositories, and the common
// configuration snippets.
//
// Reading: the top record keeps every key that is not one of its own six as
// a provider section, read after its own keys from buffered content.
// Writing: `save` sorts the keys at every level; a per-tool MCP section is
// written only when it holds servers, an absent unified map not at all, the
// eight prompt sections always, absent snippets never.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/codec.hpp"
#include "records/enums.hpp"
#include "records/mcp_prompt_skill.hpp"
#include "records/provider.hpp"
#include "records/registry.hpp"

namespace velmora::records {

// The providers of one tool and the id of its current one ("" for none).
struct ProviderManager {
  OrderedMap<Provider> providers;
  std::string current;
};

// One per-tool MCP section of the older layout: server id to a loose entry.
struct McpConfig {
  boost::json::object servers;
  bool empty() const { return servers.empty(); }
};

// The `mcp` section: the unified servers when present, and the per-tool
// sections of the older layout.
struct McpRoot {
  std::optional<OrderedMap<McpServer>> servers;
  McpConfig claude;
  McpConfig claude_desktop;
  McpConfig codex;
  McpConfig gemini;
  McpConfig grokbuild;
  McpConfig opencode;
  McpConfig openclaw;
  McpConfig hermes;
};

// The prompts of one tool by id.
struct PromptConfig {
  OrderedMap<Prompt> prompts;
};

struct PromptRoot {
  PromptConfig claude;
  PromptConfig claude_desktop;
  PromptConfig codex;
  PromptConfig gemini;
  PromptConfig grokbuild;
  PromptConfig opencode;
  PromptConfig openclaw;
  PromptConfig hermes;
};

// The common configuration snippet of each tool that has one.
struct CommonConfigSnippets {
  std::optional<std::string> claude;
  std::optional<std::string> codex;
  std::optional<std::string> gemini;
  std::optional<std::string> opencode;
  std::optional<std::string> openclaw;
  std::optional<std::string> hermes;
};

// The legacy install state of one skill.
struct SkillState {
  bool installed = false;
  UtcTime installed_at;
};

// The legacy skills section (also the whole of the old `skills.json`).
struct SkillStore {
  OrderedMap<SkillState> skills;
  std::vector<SkillRepo> repos;
};

// The whole legacy configuration file.
struct MultiAppConfig {
  std::uint32_t version = 2;
  // Tool key (normally an AppType's text form) to its provider section.
  OrderedMap<ProviderManager> apps;
  McpRoot mcp;
  PromptRoot prompts;
  SkillStore skills;
  CommonConfigSnippets common_config_snippets;
  std::optional<std::string> claude_common_config_snippet;
};

// ---------------------------------------------------------------- defaults

// No skills and the four built-in skill repositories, all enabled: the
// default skills section, and the repositories the database seeds.
SkillStore default_skill_repos();
// The unified server map present and empty; every per-tool section empty.
McpRoot default_mcp_root();
// Version 2, an empty provider section for each of the eight tools, the
// default MCP root, no prompts, the default skill store, no snippets.
MultiAppConfig default_multi_app_config();

// The per-tool section of a tool.
McpConfig& mcp_config_for(McpRoot& root, AppType app);
PromptConfig& prompt_config_for(PromptRoot& root, AppType app);
const PromptConfig& prompt_config_for(const PromptRoot& root, AppType app);

void add_legacy_records(std::vector<RecordEntry>& out);

// ---------------------------------------------------------------- tables

template <>
struct Record<ProviderManager> {
  using T = ProviderManager;
  static constexpr std::string_view name = "ProviderManager";
  static constexpr auto fields = std::tuple{
      field("providers", &T::providers),
      field("current", &T::current),
  };
};

template <>
struct Record<McpConfig> {
  using T = McpConfig;
  static constexpr std::string_view name = "McpConfig";
  static constexpr bool defaulted_as_whole = true;
  static constexpr auto fields = std::tuple{
      field("servers", &T::servers).with_default(),
  };
};

template <>
struct Record<McpRoot> {
  using T = McpRoot;
  static constexpr std::string_view name = "McpRoot";
  static constexpr auto fields = std::tuple{
      field("servers", &T::servers),
      field("claude", &T::claude).with_default().skip_if_empty(),
      field("claude-desktop", &T::claude_desktop)
          .alias("claudeDesktop")
          .alias("claude_desktop")
          .with_default()
          .skip_if_empty(),
      field("codex", &T::codex).with_default().skip_if_empty(),
      field("gemini", &T::gemini).with_default().skip_if_empty(),
      field("grokbuild", &T::grokbuild).with_default().skip_if_empty(),
      field("opencode", &T::opencode).with_default().skip_if_empty(),
      field("openclaw", &T::openclaw).with_default().skip_if_empty(),
      field("hermes", &T::hermes).with_default().skip_if_empty(),
  };
};

template <>
struct Record<PromptConfig> {
  using T = PromptConfig;
  static constexpr std::string_view name = "PromptConfig";
  static constexpr bool defaulted_as_whole = true;
  static constexpr auto fields = std::tuple{
      field("prompts", &T::prompts).with_default(),
  };
};

template <>
struct Record<PromptRoot> {
  using T = PromptRoot;
  static constexpr std::string_view name = "PromptRoot";
  static constexpr bool defaulted_as_whole = true;
  static constexpr auto fields = std::tuple{
      field("claude", &T::claude).with_default(),
      field("claude-desktop", &T::claude_desktop).alias("claudeDesktop").alias("claude_desktop").with_default(),
      field("codex", &T::codex).with_default(),
      field("gemini", &T::gemini).with_default(),
      field("grokbuild", &T::grokbuild).with_default(),
      field("opencode", &T::opencode).with_default(),
      field("openclaw", &T::openclaw).with_default(),
      field("hermes", &T::hermes).with_default(),
  };
};

template <>
struct Record<CommonConfigSnippets> {
  using T = CommonConfigSnippets;
  static constexpr std::string_view name = "CommonConfigSnippets";
  static constexpr bool defaulted_as_whole = true;
  static constexpr auto fields = std::tuple{
      field("claude", &T::claude).default_none(),     field("codex", &T::codex).default_none(),
      field("gemini", &T::gemini).default_none(),     field("opencode", &T::opencode).default_none(),
      field("openclaw", &T::openclaw).default_none(), field("hermes", &T::hermes).default_none(),
  };
};

template <>
struct Record<SkillState> {
  using T = SkillState;
  static constexpr std::string_view name = "SkillState";
  static constexpr auto fields = std::tuple{
      field("installed", &T::installed),
      field("installedAt", &T::installed_at),
  };
};

template <>
struct Record<SkillStore> {
  using T = SkillStore;
  static constexpr std::string_view name = "SkillStore";
  static constexpr auto fields = std::tuple{
      field("skills", &T::skills),
      field("repos", &T::repos),
  };
};

template <>
struct Record<MultiAppConfig> {
  using T = MultiAppConfig;
  static constexpr std::string_view name = "MultiAppConfig";
  static std::uint32_t layout_version() { return 2; }
  static constexpr auto fields = std::tuple{
      field("version", &T::version).with_default(&layout_version),
      field("mcp", &T::mcp).with_default(&default_mcp_root),
      field("prompts", &T::prompts).with_default(),
      field("skills", &T::skills).with_default(&default_skill_repos),
      field("common_config_snippets", &T::common_config_snippets).with_default(),
      field("claude_common_config_snippet", &T::claude_common_config_snippet),
  };
  static constexpr auto rest = &T::apps;
};

}  // namespace velmora::records
