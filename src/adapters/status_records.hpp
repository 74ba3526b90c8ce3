/*
 * Pairs plain data structs with the tables that tell the record codec how to name their members.
 * The structs come first because the Record specializations below take pointers to their members.
 * A new member needs an entry in both places: without a field line the codec's table does not know
 * it, though the defaulted comparison picks it up by itself.
 */
#pragma once
// Records the adapters hand to the interface: the state of Claude Code's
// user file, of Claude Desktop, and the built-in Claude Desktop routes.

#include <optional>
#include <string>

#include "records/codec.hpp"

namespace velmora::adapters {

struct McpStatus {
  std::string user_config_path;
  bool user_config_exists = false;
  records::Usize server_count;
  friend bool operator==(const McpStatus&, const McpStatus&) = default;
};

// What the interface shows about Claude Desktop; absent values are written
// as null.
struct ClaudeDesktopStatus {
  // The only flag here that starts true, so an untouched status reads as supported but not
  // configured.
  bool supported = true;
  bool configured = false;
  std::optional<std::string> applied_id;
  std::string profile_path;
  std::string config_library_path;
  std::optional<std::string> mode;  // "direct" or "proxy"
  // Expected and actual addresses are kept side by side; the record itself does not compare them,
  // so whoever fills it must set both.
  std::optional<std::string> expected_base_url;
  std::optional<std::string> actual_base_url;
  bool proxy_running = false;
  bool route_enabled = false;
  bool stale_raw_models = false;
  bool missing_route_mappings = false;
  bool gateway_token_configured = false;
  friend bool operator==(const ClaudeDesktopStatus&, const ClaudeDesktopStatus&) = default;
};

// One built-in Claude Desktop route and the environment key of its model.
struct ClaudeDesktopDefaultRoute {
  std::string route_id;
  std::string env_key;
  // True unless cleared, so a route without this support has to say so explicitly.
  bool supports_1m = true;
  friend bool operator==(const ClaudeDesktopDefaultRoute&, const ClaudeDesktopDefaultRoute&) = default;
};

}  // namespace velmora::adapters

namespace velmora::records {

// The specialization has to be visible before anything uses Record for this type. The same holds
// for the two below.
template <>
struct Record<adapters::McpStatus> {
  using T = adapters::McpStatus;
  static constexpr std::string_view name = "McpStatus";
  // The quoted keys are independent of the member names: renaming a member leaves the written form
  // alone, while changing a key changes what the interface receives.
  static constexpr auto fields = std::tuple{
      field("userConfigPath", &T::user_config_path),
      field("userConfigExists", &T::user_config_exists),
      field("serverCount", &T::server_count),
  };
};

template <>
struct Record<adapters::ClaudeDesktopStatus> {
  using T = adapters::ClaudeDesktopStatus;
  static constexpr std::string_view name = "ClaudeDesktopStatus";
  // The four optional members carry write_always, so their keys stay present, as null, when there
  // is no value. A new optional member needs the same mark to behave like them.
  static constexpr auto fields = std::tuple{
      field("supported", &T::supported),
      field("configured", &T::configured),
      field("appliedId", &T::applied_id).write_always(),
      field("profilePath", &T::profile_path),
      field("configLibraryPath", &T::config_library_path),
      field("mode", &T::mode).write_always(),
      field("expectedBaseUrl", &T::expected_base_url).write_always(),
      field("actualBaseUrl", &T::actual_base_url).write_always(),
      field("proxyRunning", &T::proxy_running),
      field("routeEnabled", &T::route_enabled),
      field("staleRawModels", &T::stale_raw_models),
      field("missingRouteMappings", &T::missing_route_mappings),
      field("gatewayTokenConfigured", &T::gateway_token_configured),
  };
};

template <>
struct Record<adapters::ClaudeDesktopDefaultRoute> {
  using T = adapters::ClaudeDesktopDefaultRoute;
  static constexpr std::string_view name = "ClaudeDesktopDefaultRoute";
  static constexpr auto fields = std::tuple{
      field("routeId", &T::route_id),
      field("envKey", &T::env_key),
      field("supports1m", &T::supports_1m),
  };
};

}  // namespace velmora::records
