/*
 * Decides whether a provider or an OpenClaw model reference belongs to the managed gateway.
 * validate_managed_provider runs the full chain: id prefix, binding, id rebuilt from the binding,
 * then the base URL found in the tool's own settings layout against the endpoint expected for that
 * tool. The model checks share check_openclaw_model_ref. Each check stops at the first failure and
 * returns its text; the only outside state is an environment variable.
 */
#include "services/provider/policy.hpp"

#include <cstdlib>

#include "adapters/codex_config.hpp"
#include "base/unicode.hpp"
#include "services/provider/messages.hpp"
#include "services/provider/support.hpp"

#ifndef VELMORA_GATEWAY_URL
// Fallback for when the environment gives no URL. A build may define the macro itself, as a quoted
// string literal.
#define VELMORA_GATEWAY_URL "https://gateway.velmora.app"
#endif

namespace velmora::services::provider {

namespace bj = boost::json;
using detail::member_of;
using records::AppType;

namespace {

// Copies the text, so the error owns its string.
std::unexpected<std::string> refuse(std::string_view text) { return std::unexpected(std::string(text)); }

// Reads a string one or two levels deep; an empty `inner` means that `outer` itself holds it. A
// missing member and a value of another type both give none, but an empty string is returned as
// found.
std::optional<std::string> text_at(const bj::value& settings, std::string_view outer, std::string_view inner = {}) {
  const bj::value* value = member_of(settings, outer);
  if (value && !inner.empty()) value = member_of(*value, inner);
  if (!value || !value->is_string()) return std::nullopt;
  return std::string(value->get_string());
}

std::string_view without_trailing_slashes(std::string_view text) {
  while (text.ends_with('/')) text.remove_suffix(1);
  return text;
}

}  // namespace

std::string velmora_gateway_base_url() {
  // Read anew on each call, so a changed variable takes effect without a restart of the checks.
  // The result is copied into a string before returning.
  const char* configured = std::getenv("VELMORA_GATEWAY_URL");
  std::string_view url = configured && *configured ? configured : VELMORA_GATEWAY_URL;
  return std::string(without_trailing_slashes(url));
}

std::string velmora_gateway_endpoint(AppType app) {
  std::string base = velmora_gateway_base_url();
  if (app == AppType::Claude || app == AppType::ClaudeDesktop || app == AppType::Gemini) return base;
  return base + "/v1";
}

PolicyCheck ensure_managed_provider_id(std::string_view id) {
  if (id.starts_with(kManagedIdPrefix)) return {};
  return refuse(msg::kCanOnlySwitchManaged);
}

std::optional<std::string> get_provider_base_url_for_app(const records::Provider& provider, AppType app,
                                                         OtherToolAdapters* other_tools) {
  const bj::value& settings = provider.settings_config;
  switch (app) {
    case AppType::Claude:
    case AppType::ClaudeDesktop: return text_at(settings, "env", "ANTHROPIC_BASE_URL");
    case AppType::Gemini: return text_at(settings, "env", "GOOGLE_GEMINI_BASE_URL");
    case AppType::Codex:
      // Codex and Grok Build keep the URL inside the text of `config`, so it has to be parsed out;
      // the other tools have it as a JSON member.
      if (auto config = text_at(settings, "config")) return adapters::extract_codex_base_url(*config);
      return std::nullopt;
    case AppType::GrokBuild:
      if (auto config = text_at(settings, "config"); config && other_tools)
        return other_tools->read_grokbuild_base_url(*config);
      return std::nullopt;
    case AppType::OpenCode: return text_at(settings, "options", "baseURL");
    case AppType::OpenClaw: return text_at(settings, "baseUrl");
    case AppType::Hermes: return text_at(settings, "base_url");
  }
  return std::nullopt;
}

std::expected<std::string, std::string> require_velmora_gateway_endpoint(std::optional<std::string> base_url) {
  if (!base_url) return refuse(msg::kEndpointMissing);
  return std::move(*base_url);
}

PolicyCheck validate_managed_provider(const records::Provider& provider, AppType app, OtherToolAdapters* other_tools) {
  if (!provider.id.starts_with(kManagedIdPrefix)) return refuse(msg::kOnlyManaged);
  if (!provider.meta || !provider.meta->velmora) return refuse(msg::kBindingMissing);
  const records::VelmoraProviderBinding& binding = *provider.meta->velmora;
  bool complete = !detail::is_blank(binding.user_id) && !detail::is_blank(binding.workspace_id) &&
                  !detail::is_blank(binding.api_key_id) &&
                  (binding.workspace_type == "organization" || binding.workspace_type == "personal");
  if (!complete) return refuse(msg::kBindingInvalid);
  // With the app text "openclaw" and the key id "k1" the id must be "velmora-openclaw-k1". This
  // ties the provider to both its tool and its key, which the prefix test alone does not.
  std::string expected_id = std::string(kManagedIdPrefix) + std::string(records::as_str(app)) + "-" + binding.api_key_id;
  if (provider.id != expected_id) return refuse(msg::kIdMismatch);
  auto base_url = require_velmora_gateway_endpoint(get_provider_base_url_for_app(provider, app, other_tools));
  if (!base_url) return std::unexpected(base_url.error());
  std::string endpoint = velmora_gateway_endpoint(app);
  // Trailing slashes are dropped on both sides, so "…/v1/" matches "…/v1". Otherwise the
  // comparison is exact, including letter case.
  if (without_trailing_slashes(*base_url) != without_trailing_slashes(endpoint))
    return std::unexpected(msg::fill(msg::kEndpointLocked, {endpoint}));
  return {};
}

PolicyCheck check_openclaw_model_ref(std::string_view reference) {
  // Splits at the first slash, so the model may contain more: "velmora-openclaw-k1/a/b" gives the
  // model "a/b".
  std::size_t slash = reference.find('/');
  if (slash == std::string_view::npos) return refuse(msg::kOpenClawRefFormat);
  std::string_view provider = reference.substr(0, slash);
  std::string_view model = reference.substr(slash + 1);
  if (!provider.starts_with(kManagedOpenClawIdPrefix) || detail::is_blank(model))
    return refuse(msg::kOpenClawRefUnmanaged);
  return {};
}

PolicyCheck check_openclaw_model_refs(const records::OpenClawDefaultModel& model) {
  // The primary model goes first, so its error wins over those of the fallbacks; an empty fallback
  // list passes.
  if (auto checked = check_openclaw_model_ref(model.primary); !checked) return checked;
  for (const auto& fallback : model.fallbacks) {
    if (auto checked = check_openclaw_model_ref(fallback); !checked) return checked;
  }
  return {};
}

PolicyCheck check_openclaw_catalog_refs(const records::OpenClawModelCatalog& catalog) {
  // Only the keys are references; the entries are not examined, and an empty catalog passes.
  for (const auto& [reference, entry] : catalog) {
    if (auto checked = check_openclaw_model_ref(reference); !checked) return checked;
  }
  return {};
}

}  // namespace velmora::services::provider
