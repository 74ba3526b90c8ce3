/*
 * Read-only lookups on a provider record and its metadata: they change nothing, and a member that
 * is missing or of the wrong type gives an empty result, not an error.
 */
#include "services/provider/provider_meta.hpp"

#include <algorithm>

#include "base/unicode.hpp"
#include "services/provider/support.hpp"

namespace velmora::services::provider {

std::optional<std::string> get_auth_account_id(const records::ProviderMeta& meta, std::string_view auth_provider) {
  if (meta.auth_binding && meta.auth_binding->source == records::AuthBindingSource::ManagedAccount &&
      meta.auth_binding->auth_provider == auth_provider)
    return meta.auth_binding->account_id;
  if (auth_provider == "github_copilot" && meta.github_account_id) return meta.github_account_id;
  return std::nullopt;
}

bool anthropic_base_url_contains(const records::Provider& provider, std::string_view needle) {
  const auto* env = detail::member_of(provider.settings_config, "env");
  const auto* url = env ? detail::member_of(*env, "ANTHROPIC_BASE_URL") : nullptr;
  return url && url->is_string() && std::string_view(url->get_string()).find(needle) != std::string_view::npos;
}

CustomUserAgent parse_custom_user_agent(std::optional<std::string_view> value) {
  if (!value) return UserAgentNotSet{};
  std::string_view trimmed = base::trim(*value);
  if (trimmed.empty()) return UserAgentNotSet{};
  bool valid = std::all_of(trimmed.begin(), trimmed.end(), [](char c) {
    // Where char is signed, a UTF-8 byte such as 0xC3 would count as -61 and fail the test against
    // 32. The cast makes it 195, so non-ASCII text passes.
    auto byte = static_cast<unsigned char>(c);
    return byte == '\t' || (byte >= 32 && byte != 127);
  });
  if (!valid) return UserAgentInvalid{};
  // Copied, because the trimmed text is only a view into the caller's.
  return std::string(trimmed);
}

}  // namespace velmora::services::provider
