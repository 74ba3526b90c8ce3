// velmora-dev: shows what each layer of Velmora does with a file.

#include <iostream>
#include <string_view>
#include <vector>

#include "velmora_dev/commands.hpp"

namespace {

// One row of the dispatch table: main matches name and calls run, while usage prints summary.
struct Command {
  std::string_view name;
  int (*run)(velmora::dev::Args);
  std::string_view summary;
};

// A subcommand can be reached only through a row here, and the usage text lists the rows in this
// order.
constexpr Command kCommands[] = {
    {"json", velmora::dev::json_command, "json pretty|compact|sorted|canonical [FILE]"},
    {"record", velmora::dev::record_command, "record NAME [--from text|value|buffered] [FILE]"},
    {"settings", velmora::dev::settings_command, "settings show|default|path|save [FILE]"},
    {"apptype", velmora::dev::apptype_command, "apptype NAME"},
    {"toml", velmora::dev::toml_command, "toml roundtrip [FILE] | get FILE KEY.PATH | set FILE KEY.PATH JSON | remove FILE KEY.PATH"},
    {"legacy", velmora::dev::legacy_command, "legacy load DATA_DIR"},
    {"db", velmora::dev::db_command, "db info DATA_DIR | import-legacy DATA_DIR | export DATA_DIR FILE | import DATA_DIR FILE"},
    {"codex", velmora::dev::codex_command, "codex write-live [FILE] | read-live"},
    {"live", velmora::dev::live_command, "live write APP PROVIDER_JSON [--home DIR] | read APP [--home DIR]"},
    {"http", velmora::dev::http_command, "http get|post URL [--proxy URL] [--raw] [--header \"N: v\"]... [--data TEXT] | mask URL"},
    {"proxy", velmora::dev::proxy_command, "proxy translate FROM TO [FILE] | transform NAME [--provider FILE] [--options JSON] [FILE] | codex to-chat|from-chat|to-anthropic|from-anthropic|tools [--reasoning JSON] [--request FILE] [--max-tokens N] [FILE] | stream DIRECTION [--chunk N] [--fail-at K] [FILE] | gemini to-gemini|from-gemini|stream|decl [FILE]"},
};

// Writes to standard error and returns kExitUsage, so main can return its result directly.
int usage() {
  std::cerr << "usage: velmora-dev COMMAND ...\n";
  for (const auto& c : kCommands) std::cerr << "  velmora-dev " << c.summary << "\n";
  return velmora::dev::kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
  // Has to come before any input or output. From here on, C stdio calls mixed with std::cout may
  // appear out of order.
  std::ios::sync_with_stdio(false);
  if (argc < 2) return usage();
  // The argc check above keeps this range valid; with argc 2 it is empty. For "velmora-dev json
  // pretty f" it holds "pretty" and "f". The views point into argv, which lasts for the whole run.
  std::vector<std::string_view> args(argv + 2, argv + argc);
  std::string_view name = argv[1];
  for (const auto& c : kCommands) {
    // Names must match exactly. The vector is passed as a span, so it has to outlive the call, as
    // it does here.
    if (c.name == name) return c.run(args);
  }
  return usage();
}
