#pragma once
// Switching a tool to one of its providers. While the local proxy has
// taken the tool over, only the proxy's target changes (the tool's files
// keep pointing at the proxy); otherwise the user's edits of the live
// files are saved back into the provider being left, the new provider is
// marked current (application settings first, then the database) and
// written into the live files. Additive tools add or refresh the
// provider's entry instead; OpenCode's OMO providers drive the plug-in's
// files.
//
// "claude", "codex" and "gemini" switch under their switch lock, the one
// the proxy takes to take a tool over or give it back.

#include <string>
#include <string_view>
#include <vector>

#include "base/app_error.hpp"
#include "records/codec.hpp"
#include "services/provider/provider_service.hpp"

namespace velmora::services::provider {

// What went wrong beside a switch that succeeded: "backfill_failed:<id>",
// "hermes_model_defaults_failed:<id>", "common_config_sync_failed:<id>".
struct SwitchResult {
  std::vector<std::string> warnings;
  friend bool operator==(const SwitchResult&, const SwitchResult&) = default;
};

// The single entry of a switch: the takeover road or `apply_provider_switch`.
Result<SwitchResult> switch_current_provider(const ServiceContext& context, AppType app, std::string_view id);

// The switch outside a takeover, with the provider list read at its start.
Result<SwitchResult> apply_provider_switch(const ServiceContext& context, AppType app, std::string_view id,
                                           const database::ProviderMap& providers);

}  // namespace velmora::services::provider

namespace velmora::records {

template <>
struct Record<services::provider::SwitchResult> {
  using T = services::provider::SwitchResult;
  static constexpr std::string_view name = "SwitchResult";
  static constexpr auto fields = std::tuple{field("warnings", &T::warnings)};
};

}  // namespace velmora::records
