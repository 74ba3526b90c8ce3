/*
 * Sorts provider records by the API they speak or the account they stand for, reading nothing but
 * the record passed in. The format lookup tries metadata, then settings, then the embedded TOML
 * text, and its answer feeds the Anthropic check, which in turn feeds the upstream kind. Missing
 * or wrongly typed values count as absent rather than as errors, so each lookup falls through to
 * its next source or to a default.
 */
#include "adapters/provider_kind.hpp"

#include <array>

#include "base/unicode.hpp"
#include "formats/toml_document.hpp"

namespace velmora::adapters {

namespace {

// Points into the provider, so the result must not outlive it. Null covers both missing metadata
// and metadata without a format.
const std::string* meta_api_format(const records::Provider& provider) {
  if (!provider.meta || !provider.meta->api_format) return nullptr;
  return &*provider.meta->api_format;
}

}  // namespace

bool is_codex_official_provider(const records::Provider& provider) {
  return provider.id == kCodexOfficialProviderId && provider.category && *provider.category == "official";
}

bool is_codex_oauth_provider(const records::Provider& provider) {
  return provider.meta && provider.meta->provider_type && *provider.meta->provider_type == "codex_oauth";
}

std::optional<std::string> codex_config_wire_api(std::string_view config_text) {
  auto doc = formats::TomlDocument::parse(config_text);
  if (!doc) return std::nullopt;
  auto id = doc->root().get("model_provider").as_string();
  if (!id) return std::nullopt;
  // The lookups are chained without checks between them; a missing table or key shows up only as
  // an empty result of the final as_string.
  auto wire = doc->root().get("model_providers").get(*id).get("wire_api").as_string();
  if (!wire) return std::nullopt;
  return std::string(*wire);
}

std::optional<std::string> provider_api_format_source(const records::Provider& provider) {
  // A metadata format wins as soon as it is present, even when its text is empty.
  if (const std::string* format = meta_api_format(provider)) return *format;
  const auto* settings = provider.settings_config.if_object();
  if (!settings) return std::nullopt;
  // A value that is not a string is skipped, not fatal: with api_format set to 1 and apiFormat set
  // to "chat", the result is "chat".
  for (std::string_view key : {"api_format", "apiFormat"}) {
    if (const auto* value = settings->if_contains(key); value && value->is_string())
      return std::string(value->get_string());
  }
  if (const auto* config = settings->if_contains("config"); config && config->is_string())
    return codex_config_wire_api(config->get_string());
  return std::nullopt;
}

bool is_anthropic_format_alias(std::string_view format) {
  static constexpr std::array<std::string_view, 5> kAliases = {"claude", "messages", "anthropic",
                                                               "anthropic_messages", "anthropic-messages"};
  // Only case is normalised. "Anthropic-Messages" matches, but a name with surrounding spaces does
  // not.
  std::string lower = base::ascii_lowercase(format);
  for (std::string_view alias : kAliases)
    if (lower == alias) return true;
  return false;
}

bool codex_uses_anthropic_upstream(const records::Provider& provider) {
  auto format = provider_api_format_source(provider);
  return format && is_anthropic_format_alias(*format);
}

CodexUpstreamKind codex_provider_upstream_kind(const records::Provider& provider) {
  // Tested first so that no format named in the official provider's metadata or settings can
  // change its kind.
  if (is_codex_official_provider(provider)) return CodexUpstreamKind::Responses;
  if (codex_uses_anthropic_upstream(provider)) return CodexUpstreamKind::Anthropic;
  if (const std::string* format = meta_api_format(provider)) {
    // Exact, case-sensitive match on the metadata alone. A wire_api of "responses" found in the
    // configuration text does not count here and ends as Chat.
    if (*format == "openai_responses") return CodexUpstreamKind::Responses;
    if (*format == "anthropic") return CodexUpstreamKind::Anthropic;
  }
  return CodexUpstreamKind::Chat;
}

bool is_copilot_provider(const records::Provider& provider) {
  if (provider.meta && provider.meta->provider_type && *provider.meta->provider_type == "github_copilot") return true;
  const auto* settings = provider.settings_config.if_object();
  const auto* env = settings ? settings->if_contains("env") : nullptr;
  // Each step yields null when the one before it did, so the last line needs a single null test.
  const auto* url = env && env->is_object() ? env->get_object().if_contains("ANTHROPIC_BASE_URL") : nullptr;
  return url && url->is_string() && std::string_view(url->get_string()).find("githubcopilot.com") != std::string_view::npos;
}

std::optional<std::string> codex_provider_model(const records::Provider& provider) {
  const auto* settings = provider.settings_config.if_object();
  if (!settings) return std::nullopt;
  if (const auto* model = settings->if_contains("model"); model && model->is_string()) {
    // A blank model counts as absent and falls through to the configuration text; " m1 " becomes
    // "m1".
    std::string_view trimmed = base::trim(model->get_string());
    if (!trimmed.empty()) return std::string(trimmed);
  }
  const auto* config = settings->if_contains("config");
  if (!config || !config->is_string()) return std::nullopt;
  auto doc = formats::TomlDocument::parse(config->get_string());
  if (!doc) return std::nullopt;
  auto model = doc->root().get("model").as_string();
  if (!model) return std::nullopt;
  return std::string(*model);
}

}  // namespace velmora::adapters
