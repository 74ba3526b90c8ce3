// velmora-dev db info DATA_DIR
// velmora-dev db import-legacy DATA_DIR
// velmora-dev db export DATA_DIR FILE
// velmora-dev db import DATA_DIR FILE

#include <filesystem>
#include <iostream>
#include <system_error>

#include "base/app_error.hpp"
#include "core/legacy_config.hpp"
#include "core/paths.hpp"
#include "database/database.hpp"
#include "database/sql_export.hpp"
#include "database/sqlite.hpp"
#include "records/legacy.hpp"
#include "velmora_dev/commands.hpp"

namespace velmora::dev {

namespace {

// The user version, then one line per table: its name and its row count.
int print_info(database::Database& db) {
  auto guard = db.lock();
  if (!guard) {
    std::cerr << guard.error().to_string() << "\n";
    return kExitRefused;
  }
  auto& conn = guard->conn();
  auto version = conn.query_int64("PRAGMA user_version;");
  auto tables = conn.prepare(
      "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name");
  if (!version || !tables) {
    std::cerr << (version ? tables.error().message : version.error().message) << "\n";
    return kExitRefused;
  }
  std::cout << "user_version " << version->value_or(0) << "\n";
  for (;;) {
    auto more = tables->step();
    if (!more) {
      std::cerr << more.error().message << "\n";
      return kExitRefused;
    }
    if (!*more) break;
    std::string name = tables->column_text(0);
    auto count = conn.query_int64("SELECT COUNT(*) FROM " + database::quote_identifier(name));
    if (!count) {
      std::cerr << count.error().message << "\n";
      return kExitRefused;
    }
    std::cout << "table " << name << " " << count->value_or(0) << "\n";
  }
  return kExitOk;
}

// As start-up does: only a `config.json` beside a database that does not
// exist yet is imported; once imported it becomes `config.json.migrated`.
// Prints what happened, then the database as `db info` does.
int import_legacy() {
  namespace fs = std::filesystem;
  const fs::path legacy = core::get_app_config_dir() / "config.json";
  const fs::path db_path = core::get_database_path();
  std::error_code ec;
  if (!fs::exists(legacy, ec)) {
    std::cout << "nothing to import: no config.json\n";
    return kExitOk;
  }
  if (fs::exists(db_path, ec)) {
    std::cout << "nothing to import: velmora.db already exists\n";
    return kExitOk;
  }
  auto config = core::load_multi_app_config();
  if (!config) {
    std::cerr << config.error().to_string() << "\n";
    return kExitRefused;
  }
  auto db = database::Database::init();
  if (!db) {
    std::cerr << db.error().to_string() << "\n";
    return kExitRefused;
  }
  if (auto migrated = (*db)->migrate_from_json_config(*config); !migrated) {
    std::cerr << migrated.error().to_string() << "\n";
    return kExitRefused;
  }
  std::cout << "imported: config.json\n";
  fs::rename(legacy, legacy.parent_path() / "config.json.migrated", ec);
  if (ec) std::cout << "not archived: " << base::os_error_text(ec) << "\n";
  else std::cout << "archived: config.json.migrated\n";
  return print_info(**db);
}

}  // namespace

int db_command(Args args) {
  constexpr std::string_view kUsage =
      "usage: velmora-dev db info DATA_DIR\n"
      "       velmora-dev db import-legacy DATA_DIR\n"
      "       velmora-dev db export DATA_DIR FILE\n"
      "       velmora-dev db import DATA_DIR FILE";
  bool info = args.size() == 2 && (args[0] == "info" || args[0] == "import-legacy");
  bool transfer = args.size() == 3 && (args[0] == "export" || args[0] == "import");
  if (!info && !transfer) return usage_error(kUsage);
  // The data directory is the one given, as an override would make it.
  core::set_app_config_dir_override(std::filesystem::path(args[1]));
  if (args[0] == "import-legacy") return import_legacy();
  auto db = database::Database::init();
  if (!db) {
    std::cerr << db.error().to_string() << "\n";
    return kExitRefused;
  }
  if (info) return print_info(**db);
  std::filesystem::path file(args[2]);
  if (args[0] == "export") {
    if (auto done = database::SqlExportStore(**db).export_sql_to_file(file); !done) {
      std::cerr << done.error().to_string() << "\n";
      return kExitRefused;
    }
    return kExitOk;
  }
  auto imported = database::SqlExportStore(**db).import_sql_from_file(file);
  if (!imported) {
    std::cerr << imported.error().to_string() << "\n";
    return kExitRefused;
  }
  std::cout << "safety_backup " << *imported << "\n";
  return kExitOk;
}

}  // namespace velmora::dev
