// velmora-dev settings show|default|path|save [FILE]
// velmora-dev apptype NAME

#include <iostream>
#include <memory>

#include "core/app_store.hpp"
#include "core/app_type.hpp"
#include "core/credential_store.hpp"
#include "core/settings_store.hpp"
#include "platform/secret_service.hpp"
#include "records/io.hpp"
#include "velmora_dev/commands.hpp"

namespace velmora::dev {

namespace {

// As the program starts: the data-directory override first, secrets in the
// Secret Service.
void start_like_the_program() {
  // Both steps must run before the settings store is used, so show, path and save call this
  // function ahead of their first core call.
  platform::install_secret_service_store();
  core::load_app_config_dir_from_store();
}

}  // namespace

// Each verb checks its own argument count in its condition, so a known verb with too many
// arguments, such as "show x", matches no branch and ends at the usage error on the last line.
int settings_command(Args args) {
  constexpr std::string_view kUsage = "usage: velmora-dev settings show|default|path|save [FILE]";
  if (args.empty()) return usage_error(kUsage);
  std::string_view what = args[0];
  // Answered without start_like_the_program, since a default-constructed record depends on neither
  // the stored settings nor the data-directory override.
  if (what == "default" && args.size() == 1) {
    // The file a fresh installation writes.
    std::cout << records::to_pretty(records::AppSettings{});
    return kExitOk;
  }
  if (what == "show" && args.size() == 1) {
    start_like_the_program();
    std::cout << records::to_compact(core::get_settings_for_frontend());
    return kExitOk;
  }
  if (what == "path" && args.size() == 1) {
    start_like_the_program();
    std::cout << core::settings_file_path().string();
    return kExitOk;
  }
  if (what == "save" && args.size() <= 2) {
    // The whole record, as the settings command receives it.
    auto input = read_input(args.size() == 2 ? std::optional(args[1]) : std::nullopt);
    if (!input) return kExitUsage;
    // The input is parsed before the program's start-up steps, so malformed text is refused before
    // core::update_settings can be reached. A successful save prints nothing.
    auto settings = records::from_text<records::AppSettings>(*input);
    if (!settings) {
      std::cerr << settings.error().to_string() << "\n";
      return kExitRefused;
    }
    start_like_the_program();
    if (auto saved = core::update_settings(std::move(*settings)); !saved) {
      std::cerr << saved.error().to_string() << "\n";
      return kExitRefused;
    }
    return kExitOk;
  }
  return usage_error(kUsage);
}

// Prints the name converted back from the parsed app type, not the argument itself, and adds no
// newline.
int apptype_command(Args args) {
  if (args.size() != 1) return usage_error("usage: velmora-dev apptype NAME");
  auto app = core::app_type_from_str(args[0]);
  if (!app) {
    std::cerr << app.error().to_string() << "\n";
    return kExitRefused;
  }
  std::cout << core::as_str(*app);
  return kExitOk;
}

}  // namespace velmora::dev
