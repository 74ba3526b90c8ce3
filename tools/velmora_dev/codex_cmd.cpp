// velmora-dev codex write-live [FILE] | read-live
//
// Writes a Codex provider (a Provider record as JSON: its category, meta and
// settingsConfig {auth, config, modelCatalog}) into Codex's live files the
// way a switch does, or prints the live files back as provider settings.
// The home directory and the settings are the program's own
// (ZEMBRA_TEST_HOME, codexConfigDir, the two Codex switches).

#include <boost/json/object.hpp>

#include <iostream>

#include "adapters/codex_config.hpp"
#include "adapters/codex_live.hpp"
#include "adapters/provider_kind.hpp"
#include "core/app_store.hpp"
#include "json/writer.hpp"
#include "records/io.hpp"
#include "records/provider.hpp"
#include "velmora_dev/commands.hpp"

namespace velmora::dev {

int codex_command(Args args) {
  constexpr std::string_view kUsage = "usage: velmora-dev codex write-live [FILE] | read-live";
  if (args.empty()) return usage_error(kUsage);
  core::load_app_config_dir_from_store();
  if (args[0] == "read-live" && args.size() == 1) {
    auto live = adapters::read_codex_live_settings();
    if (!live) {
      std::cerr << live.error().to_string() << "\n";
      return kExitRefused;
    }
    std::cout << json::write_pretty(*live) << "\n";
    return kExitOk;
  }
  if (args[0] == "write-live" && args.size() <= 2) {
    auto input = read_input(args.size() == 2 ? std::optional(args[1]) : std::nullopt);
    if (!input) return kExitUsage;
    auto provider = records::from_text<records::Provider>(*input);
    if (!provider) {
      std::cerr << provider.error().to_string() << "\n";
      return kExitRefused;
    }
    const auto* settings = provider->settings_config.if_object();
    boost::json::value auth = boost::json::object();
    std::optional<std::string_view> config;
    if (settings) {
      if (const auto* a = settings->if_contains("auth")) auth = *a;
      if (const auto* c = settings->if_contains("config"); c && c->is_string()) config = c->get_string();
    }
    std::optional<std::string_view> category;
    if (provider->category) category = *provider->category;
    auto written = adapters::write_codex_live(provider->settings_config, category, auth, config,
                                              adapters::codex_provider_upstream_kind(*provider));
    if (!written) {
      std::cerr << written.error().to_string() << "\n";
      return kExitRefused;
    }
    return kExitOk;
  }
  return usage_error(kUsage);
}

}  // namespace velmora::dev
