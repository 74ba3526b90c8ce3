#include "commands/builtin.hpp"

#include <memory>

#include "commands/claude_config.hpp"
#include "commands/codex_history.hpp"
#include "commands/log_config.hpp"
#include "commands/config_dir.hpp"
#include "commands/db_backup.hpp"
#include "commands/misc.hpp"
#include "commands/process_flags.hpp"
#include "commands/providers.hpp"
#include "commands/provider_usage.hpp"
#include "commands/proxy.hpp"
#include "commands/snippets.hpp"
#include "commands/usage.hpp"
#include "core/app_type.hpp"

namespace velmora::commands {

namespace {

constexpr std::string_view kProviderImportDisabled = "Provider import is disabled in Velmora.";
constexpr std::string_view kCustomEndpointsDisabled = "Custom endpoints are disabled in Velmora.";
constexpr std::string_view kUniversalProvidersDisabled = "Universal providers are disabled in Velmora.";
constexpr std::string_view kDeepLinkProviderImportDisabled = "Provider deep-link import is disabled in Velmora.";

void collect(std::vector<std::string>& failures, base::Result<void> r) {
  if (!r) failures.push_back(r.error().to_string());
}

// The switched-off import still names a tool that does not exist.
std::string default_config_import_refusal(const Call& call) {
  for (const auto& param : call.spec.parameters()) {
    if (param.key != "app" || param.injected()) continue;
    auto app = read_argument<std::string>(call, param);
    if (!app) return app.error();
    if (auto parsed = core::app_type_from_str(*app); !parsed) return parsed.error().to_string();
  }
  return std::string(kProviderImportDisabled);
}

}  // namespace

std::vector<std::string> register_built_commands(CommandRegistry& registry) {
  std::vector<std::string> failures;

  // What start-up left for the page.
  collect(failures, registry.bind("get_init_error", &misc::get_init_error));
  collect(failures, registry.bind("get_skills_migration_result", &misc::get_skills_migration_result));
  collect(failures, registry.bind("get_migration_result", &misc::get_migration_result));
  collect(failures, registry.bind("is_portable_mode", []() { return misc::is_portable_mode(); }));

  // Shell flags.
  collect(failures, registry.bind("is_lightweight_mode", &misc::is_lightweight_mode));
  collect(failures, registry.bind("confirm_proxy_exit", [](std::shared_ptr<AppHandle> app) {
            PROXY_EXIT_CONFIRMED.exchange(true);
            app->request_exit(0);
            return std::expected<void, std::string>{};
          }));

  // Database backups.
  db_backup::register_commands(registry, failures);

  // Claude plugin page and Claude Desktop status.
  claude_config::register_commands(registry, failures);

  // The local proxy server.
  proxy_commands::register_commands(registry, failures);

  // The Codex unify backups of the settings page.
  codex_history::register_commands(registry, failures);
  // The log output record, applied at once when stored.
  log_config::register_commands(registry, failures);

  // Providers, their live files and folders, the common snippets.
  providers::register_commands(registry, failures);
  config_dir::register_commands(registry, failures);
  snippets::register_commands(registry, failures);
  // Usage queries, script tests and the endpoint speed test.
  provider_usage::register_commands(registry, failures);
  // The usage statistics, request-log browser and model prices.
  usage::register_commands(registry, failures);

  // Switched off in this product: they read their parameters, then refuse.
  for (auto name : {"import_claude_desktop_providers_from_claude", "import_opencode_providers_from_live",
                    "import_openclaw_providers_from_live", "import_hermes_providers_from_live"})
    collect(failures, registry.bind_rejection(name, std::string(kProviderImportDisabled)));
  for (auto name : {"add_custom_endpoint", "remove_custom_endpoint", "update_endpoint_last_used"})
    collect(failures, registry.bind_rejection(name, std::string(kCustomEndpointsDisabled)));
  for (auto name : {"upsert_universal_provider", "delete_universal_provider", "sync_universal_provider"})
    collect(failures, registry.bind_rejection(name, std::string(kUniversalProvidersDisabled)));
  collect(failures, registry.bind_rejection("import_default_config", &default_config_import_refusal));
  collect(failures, registry.bind_rejection("import_from_deeplink", std::string(kDeepLinkProviderImportDisabled)));

  return failures;
}

}  // namespace velmora::commands
