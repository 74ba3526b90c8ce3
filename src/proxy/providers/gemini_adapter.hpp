#pragma once
// The adapter of the Gemini app, which speaks the Gemini API itself: its
// bodies pass untranslated; the adapter finds the upstream, its URL and
// its credentials.

#include "proxy/providers/adapter.hpp"

namespace velmora::proxy {

// `env.GOOGLE_GEMINI_BASE_URL`, else `base_url`, else `baseURL` (the first
// that is a string), without trailing "/"; else a ConfigError.
ProxyResult<std::string> gemini_extract_base_url(const records::Provider& provider);

// Base and endpoint joined with one "/"; a doubled "/v1beta" and then a
// doubled "/v1" are written once (as text, in one pass each).
std::string gemini_build_url(std::string_view base_url, std::string_view endpoint);

class GeminiAdapter final : public ProviderAdapter {
 public:
  std::string_view name() const override { return "Gemini"; }
  ProxyResult<std::string> extract_base_url(const records::Provider& provider) const override {
    return gemini_extract_base_url(provider);
  }
  // Google OAuth for an access token or JSON credentials, else a Google API
  // key; nothing when the provider holds no key.
  std::optional<AuthInfo> extract_auth(const records::Provider& provider) const override;
  std::string build_url(std::string_view base_url, std::string_view endpoint) const override {
    return gemini_build_url(base_url, endpoint);
  }
  // Google OAuth: "authorization" and "x-goog-api-client"; otherwise
  // "x-goog-api-key" alone.
  ProxyResult<AuthHeaders> add_auth_headers(const AuthInfo& auth) const override;
};

}  // namespace velmora::proxy
