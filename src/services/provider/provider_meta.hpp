#pragma once
// Small readings of a provider and its metadata that the proxy's
// forwarding, the stream check and the usage query share: the signed-in
// account a provider is bound to, a test of its Anthropic base URL, and
// the custom User-Agent it asks for.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "records/provider.hpp"

namespace velmora::services::provider {

// The account of `auth_provider` ("github_copilot", "codex_oauth"): the
// binding's account when the binding is a managed account of that system
// (without a fallback, even when it names none); else, for GitHub Copilot,
// `githubAccountId`.
std::optional<std::string> get_auth_account_id(const records::ProviderMeta& meta, std::string_view auth_provider);

// `settingsConfig.env.ANTHROPIC_BASE_URL` is a text containing the needle
// (exact, case-sensitive).
bool anthropic_base_url_contains(const records::Provider& provider, std::string_view needle);

// What a `customUserAgent` setting asks for. Callers treat an invalid
// value as not set: no custom User-Agent is sent.
struct UserAgentNotSet {
  friend bool operator==(const UserAgentNotSet&, const UserAgentNotSet&) = default;
};
struct UserAgentInvalid {
  friend bool operator==(const UserAgentInvalid&, const UserAgentInvalid&) = default;
};
using CustomUserAgent = std::variant<UserAgentNotSet, std::string, UserAgentInvalid>;

// Trimmed; blank is not set; a control byte other than tab, or DEL, makes
// it invalid; anything else is the header value.
CustomUserAgent parse_custom_user_agent(std::optional<std::string_view> value);

}  // namespace velmora::services::provider
