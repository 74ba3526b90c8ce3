#pragma once
// What kind of upstream a provider record stands for, read from the record
// alone (its id, category, metadata and settings): which dialect a Codex
// provider's upstream speaks, and whether a provider is an official or a
// signed-in account. Nothing here touches a file or fails.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "records/provider.hpp"

namespace velmora::adapters {

// The seeded official Codex provider's id.
inline constexpr std::string_view kCodexOfficialProviderId = "codex-official";

// The upstream of a Codex provider, as the model catalog and the web-search
// switch need it. The numbers are the codes the configuration keeps.
enum class CodexUpstreamKind : std::uint8_t {
  Chat = 0,       // Chat Completions
  Responses = 1,  // the official provider, or a Responses upstream
  Anthropic = 2,  // Anthropic Messages
};

// The id is "codex-official" and the category "official".
bool is_codex_official_provider(const records::Provider& provider);

// The metadata's `providerType` is "codex_oauth".
bool is_codex_oauth_provider(const records::Provider& provider);

// The `wire_api` text of the provider table that `model_provider` of a Codex
// configuration text names; none when the text does not parse or names no
// such table or value.
std::optional<std::string> codex_config_wire_api(std::string_view config_text);

// The API format a provider's records name, from the first source that has
// one: the metadata's `apiFormat`; the settings' `api_format` or `apiFormat`
// text; the wire API of the Codex configuration text in the settings'
// `config`.
std::optional<std::string> provider_api_format_source(const records::Provider& provider);

// "claude", "messages", "anthropic", "anthropic_messages" or
// "anthropic-messages", in any ASCII case.
bool is_anthropic_format_alias(std::string_view format);

// The provider's named API format is an Anthropic alias.
bool codex_uses_anthropic_upstream(const records::Provider& provider);

// Responses for the official provider; else Anthropic when the upstream
// speaks Anthropic Messages; else by the metadata's `apiFormat`
// ("openai_responses" or "anthropic"); else Chat.
CodexUpstreamKind codex_provider_upstream_kind(const records::Provider& provider);

// A GitHub Copilot account provider: the metadata's `providerType` is
// "github_copilot", or the `env.ANTHROPIC_BASE_URL` of its settings is on
// the Copilot API domain.
bool is_copilot_provider(const records::Provider& provider);

// The model a Codex provider uses: the settings' `model` (trimmed, when not
// empty), else the top-level `model` of its configuration text.
std::optional<std::string> codex_provider_model(const records::Provider& provider);

}  // namespace velmora::adapters
