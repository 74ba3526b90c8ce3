#pragma once
// The adapter of Codex and of the tools that speak the OpenAI dialects
// (Grok Build, OpenCode, OpenClaw, Hermes): their requests go upstream as
// they are; the Codex routes translate them themselves.

#include "proxy/providers/adapter.hpp"

namespace velmora::proxy {

// The base URL of a Codex provider: the settings' `base_url` or `baseURL`,
// else the base URL of its Codex configuration text, without trailing "/";
// else a ConfigError.
ProxyResult<std::string> codex_extract_base_url(const records::Provider& provider);

class CodexAdapter final : public ProviderAdapter {
 public:
  std::string_view name() const override { return "Codex"; }
  ProxyResult<std::string> extract_base_url(const records::Provider& provider) const override {
    return codex_extract_base_url(provider);
  }
  // A Codex sign-in provider: its strategy with an empty key (the upstream
  // attempt fetches its token). Otherwise the `OPENAI_API_KEY` of the
  // settings' `auth`, the bearer token of its configuration text, or the
  // settings' `apiKey` / `api_key`, sent as a Bearer token.
  std::optional<AuthInfo> extract_auth(const records::Provider& provider) const override;
  std::string build_url(std::string_view base_url, std::string_view endpoint) const override {
    return join_upstream_url(base_url, endpoint);
  }
  ProxyResult<AuthHeaders> add_auth_headers(const AuthInfo& auth) const override;
};

}  // namespace velmora::proxy
