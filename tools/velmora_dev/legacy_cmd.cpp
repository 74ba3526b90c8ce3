// velmora-dev legacy load DATA_DIR
//
// Loads the legacy configuration of DATA_DIR as start-up does, with DATA_DIR
// as the data directory, then prints the record loaded (sorted, compact)
// and what happened to config.json and config.json.bak. The loader's log
// lines go to standard error.

#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

#include "core/files.hpp"
#include "core/legacy_config.hpp"
#include "core/paths.hpp"
#include "json/canonical.hpp"
#include "records/io.hpp"
#include "velmora_dev/commands.hpp"

namespace velmora::dev {

namespace {

namespace fs = std::filesystem;

std::optional<std::string> file_bytes(const fs::path& path) {
  auto bytes = core::read_file_bytes(path);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

}  // namespace

int legacy_command(Args args) {
  constexpr std::string_view kUsage = "usage: velmora-dev legacy load DATA_DIR";
  if (args.size() != 2 || args[0] != "load") return usage_error(kUsage);
  core::set_app_config_dir_override(fs::path(std::string(args[1])));
  const fs::path config = core::app_config_file_path();
  const fs::path backup = core::get_app_config_dir() / core::kLegacyBackupFileName;
  const auto config_before = file_bytes(config);
  const auto backup_before = file_bytes(backup);

  auto loaded = core::load_multi_app_config();
  if (!loaded) {
    std::cerr << loaded.error().to_string() << "\n";
    return kExitRefused;
  }
  std::cout << "loaded: " << json::canonical_json_text(records::to_value(*loaded)) << "\n";

  const auto config_after = file_bytes(config);
  const auto backup_after = file_bytes(backup);
  if (!config_before) std::cout << "created: config.json\n";
  else if (config_after != config_before || backup_after != backup_before)
    std::cout << "rewritten: config.json" << (backup_after ? ", previous file kept as config.json.bak" : "") << "\n";
  else std::cout << "rewritten: nothing\n";
  return kExitOk;
}

}  // namespace velmora::dev
