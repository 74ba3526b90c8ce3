#pragma once
// The adapter of Claude Code and Claude Desktop: Anthropic Messages
// requests, translated for providers that speak another dialect.

#include "proxy/providers/adapter.hpp"

namespace velmora::proxy {

// The base URL of a Claude provider: `env.ANTHROPIC_BASE_URL`, else the
// settings' `base_url` or `baseURL`, without trailing "/"; else a
// ConfigError.
ProxyResult<std::string> claude_extract_base_url(const records::Provider& provider);

class ClaudeAdapter final : public ProviderAdapter {
 public:
  std::string_view name() const override { return "Claude"; }
  ProxyResult<std::string> extract_base_url(const records::Provider& provider) const override {
    return claude_extract_base_url(provider);
  }
  // Codex and Copilot sign-in providers: their strategy with an empty key
  // (the upstream attempt fetches their token). Otherwise the first key of
  // `env` (ANTHROPIC_AUTH_TOKEN, ANTHROPIC_API_KEY, OPENROUTER_API_KEY,
  // OPENAI_API_KEY) or the settings' `apiKey` / `api_key`, with the
  // strategy of the provider: Google or Google OAuth for "gemini_native",
  // OpenRouter on the OpenRouter host; Bearer for the OpenAI dialects, for
  // `auth_mode` "bearer_only" and for every key but an API key
  // (ANTHROPIC_API_KEY, `apiKey`, `api_key`), which is Anthropic.
  std::optional<AuthInfo> extract_auth(const records::Provider& provider) const override;
  std::string build_url(std::string_view base_url, std::string_view endpoint) const override {
    return join_upstream_url(base_url, endpoint);
  }
  // Anthropic: "x-api-key"; Bearer, OpenRouter and the sign-in accounts:
  // "authorization"; Google: "x-goog-api-key"; Google OAuth:
  // "authorization" and "x-goog-api-client".
  ProxyResult<AuthHeaders> add_auth_headers(const AuthInfo& auth) const override;
  bool needs_transform(const records::Provider& provider) const override;
  ProxyResult<boost::json::value> transform_request(boost::json::value body,
                                                    const records::Provider& provider) const override;
  // By the answer's shape: a Responses response, a Chat completion or a
  // Gemini response becomes an Anthropic message; anything else is kept.
  ProxyResult<boost::json::value> transform_response(boost::json::value body) const override;
};

// The headers of every strategy, shared by the adapters.
ProxyResult<AuthHeaders> auth_headers_for(const AuthInfo& auth);

}  // namespace velmora::proxy
