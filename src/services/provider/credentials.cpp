/*
 * Finds a provider's base URL and API key in its stored settings. The main function switches on
 * the tool, picks the members that tool uses and removes trailing slashes from the URL at the end,
 * so the branches need not do it. Helpers turn a null pointer, a wrong type or an empty text into
 * an empty string, which lets the branches chain lookups without error handling. Grok Build goes
 * through its adapter instead and may take its key from the process environment.
 */
#include "services/provider/credentials.hpp"

#include <cstdlib>

#include "adapters/codex_config.hpp"
#include "base/unicode.hpp"
#include "services/provider/support.hpp"

namespace velmora::services::provider {

namespace bj = boost::json;
using detail::member_of;

namespace {

std::string text_or_empty(const bj::value* value) {
  return value && value->is_string() ? std::string(value->get_string()) : std::string();
}

std::string non_empty_text(const bj::value* value) {
  return value && value->is_string() && !value->get_string().empty() ? std::string(value->get_string())
                                                                      : std::string();
}

// The value of the environment variable, trimmed, when it is set, valid
// UTF-8 and not blank.
std::string environment_key(const std::string& name) {
  // getenv returns a pointer into the environment, so the text is checked and then copied out. A
  // blank variable trims to the empty text, the same result as an unset one.
  const char* value = std::getenv(name.c_str());
  if (!value || !base::is_valid_utf8(value)) return {};
  return std::string(base::trim(value));
}

ProviderCredentials grokbuild_credentials(const bj::value& settings, OtherToolAdapters* tools) {
  ProviderCredentials out;
  const bj::value* config = member_of(settings, "config");
  if (!tools || !config || !config->is_string()) return out;
  std::string_view text = config->get_string();
  out.base_url = tools->read_grokbuild_base_url(text).value_or(std::string());
  if (auto model = tools->parse_grokbuild_default_model(text)) {
    // A key written in the model entry wins; the environment is consulted only when the entry has
    // none but names a variable.
    if (model->api_key) out.api_key = *model->api_key;
    else if (model->env_key) out.api_key = environment_key(*model->env_key);
  }
  return out;
}

}  // namespace

std::string first_non_empty_string(const bj::value* value, std::initializer_list<std::string_view> keys) {
  if (!value || !value->is_object()) return {};
  for (std::string_view key : keys) {
    // Empty and non-text members are passed over: with keys A, B, C and the object {"A": "", "B":
    // 5, "C": "k"} the result is "k". A text of spaces only still counts as non-empty.
    if (std::string text = non_empty_text(value->get_object().if_contains(key)); !text.empty()) return text;
  }
  return {};
}

ProviderCredentials extract_provider_credentials(const records::Provider& provider, records::AppType app,
                                                 OtherToolAdapters* other_tools) {
  using records::AppType;
  const bj::value& settings = provider.settings_config;
  ProviderCredentials out;
  // There is no default branch: an app value that no case lists leaves both texts empty.
  switch (app) {
    case AppType::Claude:
    case AppType::ClaudeDesktop: {
      const bj::value* env = member_of(settings, "env");
      out.base_url = env ? text_or_empty(member_of(*env, "ANTHROPIC_BASE_URL")) : std::string();
      // The order of the list is the precedence: when both are filled in, ANTHROPIC_AUTH_TOKEN is
      // taken and ANTHROPIC_API_KEY ignored.
      out.api_key = first_non_empty_string(
          env, {"ANTHROPIC_AUTH_TOKEN", "ANTHROPIC_API_KEY", "OPENROUTER_API_KEY", "GOOGLE_API_KEY"});
      break;
    }
    case AppType::Codex: {
      const bj::value* config = member_of(settings, "config");
      // Stays unset when "config" is missing or not a text. The view points into the provider's
      // settings, which outlive this call, so nothing is copied.
      std::optional<std::string_view> text;
      if (config && config->is_string()) text = config->get_string();
      // Called even without a config text, because the key may be found in "auth" alone; the base
      // URL can come only from the config.
      out.api_key = adapters::extract_codex_api_key(member_of(settings, "auth"), text).value_or(std::string());
      if (text) out.base_url = adapters::extract_codex_base_url(*text).value_or(std::string());
      break;
    }
    case AppType::Gemini: {
      const bj::value* env = member_of(settings, "env");
      out.base_url = env ? text_or_empty(member_of(*env, "GOOGLE_GEMINI_BASE_URL")) : std::string();
      out.api_key = first_non_empty_string(env, {"GEMINI_API_KEY", "GOOGLE_API_KEY"});
      break;
    }
    case AppType::GrokBuild: out = grokbuild_credentials(settings, other_tools); break;
    // Member names are case-sensitive and differ by tool: "baseURL" inside "options" here,
    // "baseUrl" at the top level for OpenClaw, "base_url" for Hermes.
    case AppType::OpenCode: {
      const bj::value* options = member_of(settings, "options");
      out.base_url = options ? text_or_empty(member_of(*options, "baseURL")) : std::string();
      out.api_key = options ? non_empty_text(member_of(*options, "apiKey")) : std::string();
      break;
    }
    case AppType::OpenClaw:
      out.base_url = text_or_empty(member_of(settings, "baseUrl"));
      out.api_key = non_empty_text(member_of(settings, "apiKey"));
      break;
    case AppType::Hermes:
      out.base_url = text_or_empty(member_of(settings, "base_url"));
      out.api_key = non_empty_text(member_of(settings, "api_key"));
      break;
  }
  while (out.base_url.ends_with('/')) out.base_url.pop_back();
  return out;
}

}  // namespace velmora::services::provider
