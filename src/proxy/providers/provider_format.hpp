#pragma once
// Which dialect a provider's upstream speaks, as the proxy decides it for
// Claude clients and for the Codex routes.

#include <string_view>

#include "records/provider.hpp"

namespace velmora::proxy {

// "openai_responses" for a Codex sign-in provider; else the first format
// named by the metadata's `apiFormat`, the settings' `api_format` or
// `apiFormat` (each: "openai_chat", "openai_responses" and "gemini_native"
// as they are, any other text as "anthropic"); else "openai_chat" when the
// settings switch `openrouter_compat_mode` (or `openrouterCompatMode`) on;
// else "anthropic".
std::string_view get_claude_api_format(const records::Provider& provider);

// A GitHub Copilot or Codex sign-in provider, or one whose API format is
// "openai_chat", "gemini_native" or "openai_responses".
bool claude_needs_transform(const records::Provider& provider);

// The endpoint (before its "?") is a Responses path ("/responses",
// "/v1/responses" and their "/compact" forms) and the provider's named API
// format is an Anthropic one.
bool is_responses_path_for_anthropic(const records::Provider& provider, std::string_view endpoint);

// The same path test, and the provider talks Chat Completions: its named
// API format is a Chat one, or, when it names none, its base URL ends with
// "/chat/completions".
bool is_responses_path_for_chat(const records::Provider& provider, std::string_view endpoint);

}  // namespace velmora::proxy
