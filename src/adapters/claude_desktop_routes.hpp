#pragma once
// Claude Desktop providers and their model routes. In direct mode Claude
// Desktop talks to the provider's Anthropic endpoint with the provider's
// token and only under genuine Claude model names; in proxy mode it talks
// to the local proxy under /claude-desktop with the local gateway token, and
// the proxy replaces each route id it sends with the provider's upstream
// model. Here: the checks per mode, route resolution, the direct
// credentials, the gateway token and URL, and the request mapping and model
// list the proxy's Claude Desktop routes use.

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "adapters/status_records.hpp"
#include "base/app_error.hpp"
#include "records/provider.hpp"

namespace velmora::database {
class Database;
}

namespace velmora::adapters {

inline constexpr std::string_view kClaudeDesktopOfficialProviderId = "claude-desktop-official";
// The settings key of the local gateway token.
inline constexpr std::string_view kGatewayTokenKey = "kfnsrm_zamszqw_vyqbvzr_lggtw";

// One route of a proxy-mode provider: the id Claude Desktop shows and sends,
// the upstream model it stands for.
struct ResolvedClaudeDesktopRoute {
  std::string route_id;
  std::string model;
  std::optional<std::string> label;
  bool supports_1m = false;
  friend bool operator==(const ResolvedClaudeDesktopRoute&, const ResolvedClaudeDesktopRoute&) = default;
};

// The four built-in routes, in their order.
const std::vector<ClaudeDesktopDefaultRoute>& claude_desktop_default_routes();

// "claude-<family>-..." or "anthropic/claude-<family>-..." (family sonnet,
// opus, haiku or fable), trimmed, ASCII case ignored, never with "[1m]".
bool is_claude_model_id(std::string_view text);
// "opus", "haiku", "fable" or "sonnet", the first the text contains.
std::optional<std::string> get_claude_model_family(std::string_view text);
bool is_mimo_name(std::string_view text);
// The first candidate neither reserved nor already a route's id.
std::optional<std::string> first_unlisted_name(std::span<const std::string> candidates,
                                               const std::set<std::string, std::less<>>& reserved,
                                               const std::vector<ResolvedClaudeDesktopRoute>& routes);

// Whether the provider can be written for Claude Desktop in its mode.
base::Result<void> resolve_claude_desktop_provider(const records::Provider& provider);
// The routes of a proxy-mode provider, sorted by route id, never empty.
base::Result<std::vector<ResolvedClaudeDesktopRoute>> get_claude_desktop_model_routes(const records::Provider& provider);
// The routes of a direct-mode provider (genuine Claude names, unmapped),
// sorted by model; possibly empty.
base::Result<std::vector<records::ClaudeDesktopModelRoute>> validate_claude_desktop_direct_routes(
    const records::Provider& provider);
// `ANTHROPIC_BASE_URL` and `ANTHROPIC_AUTH_TOKEN` of the settings' env,
// trimmed.
base::Result<std::pair<std::string, std::string>> get_claude_desktop_direct_credentials(
    const records::Provider& provider);

// The local gateway token: the stored one (trimmed), else a new one made
// from a cryptographic random source and stored, both under the database
// lock so that every caller gets the one token.
base::Result<std::string> get_or_create_kfnsrm_zamszqw_vyqbvzr_lggtw(database::Database& db);
// Compares a presented token with the stored one in constant time.
bool gateway_token_matches(std::string_view presented, std::string_view stored);

// "http://<host>:<port>/claude-desktop" for the proxy's listen address.
base::Result<std::string> build_claude_desktop_proxy_url(database::Database& db);
base::Result<std::string> format_claude_desktop_proxy_url(std::string_view listen_address, std::uint16_t listen_port);

// The request body with its model replaced by the upstream model of the
// route it names (and, for MiMo models behind an Anthropic endpoint, the
// assistant tool turns given the thinking block those models require).
base::Result<boost::json::value> map_claude_desktop_request_model(boost::json::value body,
                                                                  const records::Provider& provider);
// The answer of GET /claude-desktop/v1/models: one model per route.
base::Result<boost::json::object> build_claude_desktop_models_response(const records::Provider& provider);

}  // namespace velmora::adapters
