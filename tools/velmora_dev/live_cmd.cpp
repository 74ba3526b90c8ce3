// velmora-dev live write APP PROVIDER_JSON [--home DIR] | read APP [--home DIR]
//
// Writes one provider (a Provider record as JSON text, or a file holding
// one, "-" for standard input) into the tool's live files the way a switch
// does, or prints the tool's live files back as provider settings. --home
// points the program's home directory (ZEMBRA_TEST_HOME) at DIR; the data
// directory, its database (for the common snippets and the Claude Desktop
// gateway) and its settings are then those under DIR.

#include <cstdlib>
#include <iostream>
#include <optional>
#include <vector>

#include "base/log.hpp"
#include "base/unicode.hpp"
#include "core/app_store.hpp"
#include "core/app_type.hpp"
#include "core/paths.hpp"
#include "database/database.hpp"
#include "json/writer.hpp"
#include "records/io.hpp"
#include "records/provider.hpp"
#include "services/provider/live.hpp"
#include "velmora_dev/commands.hpp"

namespace velmora::dev {

namespace {

constexpr std::string_view kLiveUsage =
    "usage: velmora-dev live write APP PROVIDER_JSON [--home DIR] | read APP [--home DIR]";

int refused(const base::AppError& error) {
  std::cerr << error.to_string() << "\n";
  return kExitRefused;
}

// JSON text when it starts with "{" (after white space), else a file name.
std::optional<std::string> provider_text(std::string_view arg) {
  if (base::trim(arg).starts_with('{')) return std::string(arg);
  return read_input(arg);
}

}  // namespace

int live_command(Args args) {
  std::vector<std::string_view> positional;
  std::optional<std::string_view> home;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--home") {
      if (i + 1 == args.size()) return usage_error(kLiveUsage);
      home = args[++i];
    } else {
      positional.push_back(args[i]);
    }
  }
  bool write = positional.size() == 3 && positional[0] == "write";
  bool read = positional.size() == 2 && positional[0] == "read";
  if (!write && !read) return usage_error(kLiveUsage);
  // Warnings say what was skipped; the database's opening lines are noise
  // here.
  base::log::set_max_level(base::log::LevelFilter::Warn);
  if (home) ::setenv(std::string(core::kTestHomeVariable).c_str(), std::string(*home).c_str(), 1);
  core::load_app_config_dir_from_store();

  auto app = core::app_type_from_str(positional[1]);
  if (!app) return refused(app.error());
  if (read) {
    auto live = services::provider::read_live_settings(*app, nullptr);
    if (!live) return refused(live.error());
    std::cout << json::write_pretty(*live) << "\n";
    return kExitOk;
  }
  auto text = provider_text(positional[2]);
  if (!text) return kExitUsage;
  auto provider = records::from_text<records::Provider>(*text);
  if (!provider) {
    std::cerr << provider.error().to_string() << "\n";
    return kExitRefused;
  }
  auto db = database::Database::init();
  if (!db) return refused(db.error());
  services::provider::LiveContext context{**db, nullptr, {}};
  if (auto written = services::provider::write_live_config(context, *app, *provider); !written)
    return refused(written.error());
  return kExitOk;
}

}  // namespace velmora::dev
