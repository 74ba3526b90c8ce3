#pragma once
// The managed-provider policy: this build accepts only providers that the
// managed gateway issued for the user's workspace and that point at that
// gateway. Pure checks of a provider (its id, its workspace binding, its
// endpoint) and of OpenClaw model references; each answers success or an
// English text that the commands pass to the interface.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "records/enums.hpp"
#include "records/fragments.hpp"
#include "records/provider.hpp"
#include "services/provider/other_tools.hpp"

namespace velmora::services::provider {

using PolicyCheck = std::expected<void, std::string>;

inline constexpr std::string_view kManagedIdPrefix = "velmora-";
inline constexpr std::string_view kManagedOpenClawIdPrefix = "velmora-openclaw-";

// The gateway's base URL G, without a trailing "/": the environment
// variable VELMORA_GATEWAY_URL when set and not empty, else the value this
// program was built with.
std::string velmora_gateway_base_url();
// G for Claude Code, Claude Desktop and Gemini CLI; G + "/v1" for the
// other tools.
std::string velmora_gateway_endpoint(records::AppType app);

PolicyCheck ensure_managed_provider_id(std::string_view id);
// The first failing rule: prefix, binding present, binding complete, id
// made of app and key id, endpoint present, endpoint at the gateway.
PolicyCheck validate_managed_provider(const records::Provider& provider, records::AppType app,
                                      OtherToolAdapters* other_tools);
// Where the tool keeps the provider's base URL; none when missing or not
// a text (Grok Build's needs its adapter).
std::optional<std::string> get_provider_base_url_for_app(const records::Provider& provider, records::AppType app,
                                                         OtherToolAdapters* other_tools);
std::expected<std::string, std::string> require_velmora_gateway_endpoint(std::optional<std::string> base_url);

// "<managed OpenClaw provider id>/<model>".
PolicyCheck check_openclaw_model_ref(std::string_view reference);
PolicyCheck check_openclaw_model_refs(const records::OpenClawDefaultModel& model);
PolicyCheck check_openclaw_catalog_refs(const records::OpenClawModelCatalog& catalog);

}  // namespace velmora::services::provider
