/*
 * Works out from a provider's record which API dialect its upstream speaks and whether a request
 * must be translated. get_claude_api_format asks its sources in a fixed order and stops at the
 * first that answers; claude_needs_transform builds on that result. The two Responses-path tests
 * take the named format from adapters::provider_api_format_source instead, and check the endpoint
 * first, so other paths end before the provider is looked at.
 */
#include "proxy/providers/provider_format.hpp"

#include "adapters/codex_config.hpp"
#include "adapters/provider_kind.hpp"
#include "base/unicode.hpp"
#include "proxy/providers/adapter.hpp"
#include "proxy/providers/json_access.hpp"

namespace velmora::proxy {

namespace {

std::string_view known_claude_format(std::string_view format) {
  for (std::string_view known : {"openai_chat", "openai_responses", "gemini_native"}) {
    // Returns the literal, not the argument, so the view stays valid after the provider's own
    // string is gone.
    if (format == known) return known;
  }
  return "anthropic";
}

bool is_switched_on(const boost::json::value* v) {
  if (!v) return false;
  if (v->is_bool()) return v->get_bool();
  // The text must match exactly: "TRUE" counts as off, and so does the number 1.
  if (v->is_string()) return v->get_string() == "true" || v->get_string() == "1";
  return false;
}

bool is_responses_path(std::string_view endpoint) {
  // Without a "?" find gives npos and substr keeps the whole endpoint. "/v1/responses?x=1" is
  // tested as "/v1/responses".
  std::string_view path = endpoint.substr(0, endpoint.find('?'));
  return path == "/responses" || path == "/v1/responses" || path == "/responses/compact" ||
         path == "/v1/responses/compact";
}

bool is_chat_format_alias(std::string_view format) {
  std::string lower = base::ascii_lowercase(format);
  for (std::string_view alias : {"chat", "openai_chat", "openai-chat", "chat_completions", "chat-completions",
                                 "openai_chat_completions"}) {
    if (lower == alias) return true;
  }
  return false;
}

}  // namespace

std::string_view get_claude_api_format(const records::Provider& provider) {
  if (adapters::is_codex_oauth_provider(provider)) return "openai_responses";
  // A format in the metadata ends the search even when it is unknown: it reads as "anthropic" and
  // the settings are not consulted.
  if (provider.meta && provider.meta->api_format) return known_claude_format(*provider.meta->api_format);
  const auto& settings = provider.settings_config;
  for (std::string_view key : {"api_format", "apiFormat"}) {
    if (auto format = string_member(settings, key)) return known_claude_format(*format);
  }
  if (is_switched_on(member(settings, "openrouter_compat_mode")) ||
      is_switched_on(member(settings, "openrouterCompatMode"))) {
    return "openai_chat";
  }
  return "anthropic";
}

bool claude_needs_transform(const records::Provider& provider) {
  // Copilot has to be tested here, since get_claude_api_format has no case for it and may answer
  // "anthropic".
  if (adapters::is_copilot_provider(provider) || adapters::is_codex_oauth_provider(provider)) return true;
  return get_claude_api_format(provider) != "anthropic";
}

bool is_responses_path_for_anthropic(const records::Provider& provider, std::string_view endpoint) {
  if (!is_responses_path(endpoint)) return false;
  auto format = adapters::provider_api_format_source(provider);
  return format && adapters::is_anthropic_format_alias(*format);
}

bool is_responses_path_for_chat(const records::Provider& provider, std::string_view endpoint) {
  if (!is_responses_path(endpoint)) return false;
  // A named format decides alone; the base URL counts only when there is none.
  if (auto format = adapters::provider_api_format_source(provider)) return is_chat_format_alias(*format);
  std::optional<std::string> base_url;
  const auto& settings = provider.settings_config;
  // The first of these members that is a string is taken, even an empty one, so "config" is read
  // only when neither URL member is a string.
  if (auto url = string_member(settings, "base_url")) base_url = std::string(*url);
  else if (auto url = string_member(settings, "baseURL")) base_url = std::string(*url);
  else if (auto config = string_member(settings, "config")) base_url = adapters::extract_codex_base_url(*config);
  if (!base_url) return false;
  return base::ascii_lowercase(trim_trailing_slashes(*base_url)).ends_with("/chat/completions");
}

}  // namespace velmora::proxy
