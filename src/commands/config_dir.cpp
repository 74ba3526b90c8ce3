/*
 * Resolves each tool's configuration directory, reports whether its configuration is present, and
 * opens folders or a folder dialog through desktop programs. App names arrive as text and go
 * through parse_app; tool_config_dir then gives the path used by the lookup and open commands, and
 * by the status of tools without a branch of their own. Failures travel as plain text in Answer,
 * wrapped in a fixed message where one applies. Commands that start xdg-open or a dialog wait for
 * that program, so register_commands sends them through run_blocking_text, while lookups and
 * status queries are bound directly.
 */
#include "commands/config_dir.hpp"

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <system_error>

#include "adapters/claude_desktop_config.hpp"
#include "adapters/codex_config.hpp"
#include "adapters/gemini_config.hpp"
#include "base/app_error.hpp"
#include "base/messages.hpp"
#include "base/unicode.hpp"
#include "commands/blocking.hpp"
#include "commands/provider_context.hpp"
#include "commands/states.hpp"
#include "core/app_type.hpp"
#include "core/paths.hpp"
#include "core/settings_store.hpp"
#include "database/database.hpp"
#include "platform/run_program.hpp"

namespace velmora::commands::config_dir {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using base::msg::fill;
using records::AppType;

namespace {

constexpr std::string_view kCreateDirFailed = "创建目录失败: {}";
constexpr std::string_view kOpenFolderFailed = "打开文件夹失败: {}";
constexpr std::string_view kDialogFailed = "弹出目录选择器失败: {}";
// Covers only an answer that cannot be turned into a path; a dialog that fails to run is reported
// with kDialogFailed.
constexpr std::string_view kDialogAnswerInvalid = "解析选择的目录失败: {}";
// Our own texts for what the Linux desktop may lack.
constexpr std::string_view kNoDesktop = "no desktop session (DISPLAY and WAYLAND_DISPLAY are not set)";
constexpr std::string_view kNoDialogProgram = "no folder dialog program (zenity or kdialog) is installed";
constexpr std::string_view kOpenerTimedOut = "xdg-open did not finish";
// Takes two values in order, the exit status and then the trimmed error output: 4 and "no handler"
// give "xdg-open exited with status 4: no handler".
constexpr std::string_view kOpenerFailed = "xdg-open exited with status {}: {}";
// Only the placeholder, so a text put through it comes out with nothing added around it.
constexpr std::string_view kTaskFailed = "{}";
constexpr auto kOpenerTimeout = std::chrono::seconds(30);
// The user chooses at leisure; a dialog left open longer is given up.
constexpr auto kDialogTimeout = std::chrono::hours(1);

// Either variable is enough, and one that is set but empty counts as unset.
bool has_desktop() {
  auto set = [](const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
  };
  return set("DISPLAY") || set("WAYLAND_DISPLAY");
}

// Uses the error_code overload, so a path that cannot be examined gives false instead of throwing.
// Symbolic links are followed, which makes a dangling link count as absent.
bool metadata_readable(const fs::path& path) {
  std::error_code ec;
  fs::file_status status = fs::status(path, ec);
  return !ec && fs::exists(status);
}

bool file_exists(const fs::path& path) { return metadata_readable(path); }

// The directories of the tools whose adapters are not part of this build:
// their settings override, else their usual place at home.
fs::path override_or(std::optional<fs::path> override_dir, fs::path fallback) {
  return override_dir ? *override_dir : std::move(fallback);
}

// A blank setting counts as unset. The setting is trimmed before a leading tilde is expanded.
fs::path grok_config_dir() {
  auto setting = core::settings_snapshot().grok_config_dir;
  if (setting && !base::trim(*setting).empty()) return core::expand_tilde_path(base::trim(*setting));
  return core::get_home_dir() / ".grok";
}

// The settings override wins over HERMES_HOME, which wins over the folder at home. The variable's
// value is taken as it stands, without trimming or tilde expansion.
fs::path hermes_dir() {
  if (auto dir = core::get_hermes_config_dir_override()) return *dir;
  const char* env = std::getenv("HERMES_HOME");
  if (env && *env) return fs::path(env);
  return core::get_home_dir() / ".hermes";
}

// The file whose presence marks a tool as configured. Only tools that reach the default branch of
// get_config_status come here; those with a branch of their own there never depend on the
// config.yaml fallback.
fs::path tool_file(AppType app, const fs::path& dir) {
  switch (app) {
    case AppType::GrokBuild: return dir / "config.toml";
    case AppType::OpenCode: return dir / "opencode.json";
    case AppType::OpenClaw: return dir / "openclaw.json";
    default: return dir / "config.yaml";
  }
}

Answer<AppType> parse_app(std::string_view app) {
  auto parsed = core::app_type_from_str(app);
  if (!parsed) return std::unexpected(parsed.error().to_string());
  return *parsed;
}

// Creates missing parents too, then opens the folder. A path that already exists skips creation,
// and a creation failure returns before any program is started. Success is always true; failure is
// carried only by the error text.
Answer<bool> create_and_open(const fs::path& dir) {
  if (!metadata_readable(dir)) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return std::unexpected(fill(kCreateDirFailed, {ec.message()}));
  }
  if (auto opened = open_with_default_handler(dir); !opened)
    return std::unexpected(fill(kOpenFolderFailed, {opened.error()}));
  return true;
}

// Changes only a to z and leaves other bytes alone, so the result does not depend on the locale
// and UTF-8 sequences stay intact.
std::string upper_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// Windows reserves these names in any letter case and with any extension, so only the part before
// the first dot is compared: "nul.txt" gives "NUL" and is reserved, while "COM10" has five
// characters and is not.
bool reserved_device_name(std::string_view component) {
  std::string stem = upper_ascii(component.substr(0, component.find('.')));
  if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") return true;
  if (stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) && stem[3] >= '1' && stem[3] <= '9')
    return true;
  return false;
}

// Tells whether a component means the same with and without the verbatim prefix. Ordinary Windows
// path parsing drops trailing dots and spaces, treats "/" as a separator and resolves "." and
// "..", so such names must keep the prefix. The final dot test also catches "." and "..".
bool ordinary_component(std::string_view component) {
  if (component.empty() || component.size() > 255) return false;
  if (component.ends_with(' ') || component.ends_with('.')) return false;
  for (unsigned char c : component)
    if (c < 0x20 || std::string_view("<>:\"/\\|?*").find(static_cast<char>(c)) != std::string_view::npos) return false;
  return !reserved_device_name(component);
}

// "\\?\C:\a\b" -> "C:\a\b" when every component is an ordinary name.
std::string strip_verbatim(std::string_view text) {
  constexpr std::string_view kPrefix = R"(\\?\)";
  if (!text.starts_with(kPrefix)) return std::string(text);
  std::string_view rest = text.substr(kPrefix.size());
  // Only a drive letter, colon and backslash qualify. "\\?\UNC\server\share" leaves
  // "UNC\server\share", whose second character is no colon, so that text is returned whole. The
  // cast matters because isalpha is undefined for negative char values.
  bool drive = rest.size() >= 3 && std::isalpha(static_cast<unsigned char>(rest[0])) && rest[1] == ':' && rest[2] == '\\';
  // The length limit applies to what remains after the prefix: 260 bytes may still lose it, 261
  // keep it.
  if (!drive || rest.size() >= 261) return std::string(text);
  std::string_view components = rest.substr(3);
  // A trailing backslash leaves nothing to check and ends the loop, so "C:\" and "C:\a\" pass, but
  // a doubled backslash yields an empty component and keeps the prefix.
  while (!components.empty()) {
    std::size_t end = components.find('\\');
    if (!ordinary_component(components.substr(0, end))) return std::string(text);
    if (end == std::string_view::npos) break;
    components.remove_prefix(end + 1);
  }
  return std::string(rest);
}

// Gives -1 for a character that is no hex digit; zero is a valid result, so callers must test for
// a negative value.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

Answer<std::string> file_url_path(std::string_view url) {
  std::string_view rest = url.substr(7);  // after "file://"
  std::size_t slash = rest.find('/');
  std::string_view host = rest.substr(0, slash);
  if (slash == std::string_view::npos || (!host.empty() && host != "localhost"))
    return std::unexpected("not a local file URL: " + std::string(url));
  std::string_view encoded = rest.substr(slash);
  std::string path;
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    if (encoded[i] != '%') {
      path.push_back(encoded[i]);
      continue;
    }
    // Both digits must lie inside the text, so a cut-off escape such as "%4" at the end is an
    // error. For "%20" the digits 2 and 0 give 2 * 16 + 0 = 32, a space.
    int hi = i + 2 < encoded.size() ? hex_digit(encoded[i + 1]) : -1;
    int lo = i + 2 < encoded.size() ? hex_digit(encoded[i + 2]) : -1;
    if (hi < 0 || lo < 0) return std::unexpected("invalid percent escape in " + std::string(url));
    path.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return path;
}

// Asks zenity, else kdialog; none when the user cancels.
Answer<std::optional<std::string>> run_folder_dialog(const std::optional<std::string>& start) {
  std::vector<std::vector<std::string>> candidates = {
      {"zenity", "--file-selection", "--directory"},
      {"kdialog", "--getexistingdirectory"},
  };
  if (start) {
    // The trailing slash makes zenity start inside the folder instead of selecting it within its
    // parent.
    candidates[0].push_back("--filename=" + *start + "/");
    candidates[1].push_back(*start);
  }
  for (auto& argv : candidates) {
    platform::ProgramRun run{argv, std::chrono::duration_cast<std::chrono::milliseconds>(kDialogTimeout), 1u << 20};
    auto result = platform::run_program(run);
    if (!result) {
      // Only a program that is not installed leads on to the next candidate; any other failure to
      // run ends the search with its message.
      if (result.error() == std::errc::no_such_file_or_directory) continue;
      return std::unexpected(result.error().message());
    }
    // Once a dialog has run, its outcome is final: an unsuccessful end or blank output means no
    // choice, and the second program is not tried.
    if (!result->success()) return std::optional<std::string>();
    std::string_view answer = base::trim(result->out);
    if (answer.empty()) return std::optional<std::string>();
    return std::optional<std::string>(std::string(answer));
  }
  return std::unexpected(std::string(kNoDialogProgram));
}

}  // namespace

Answer<fs::path> tool_config_dir(AppType app) {
  switch (app) {
    case AppType::Claude: return core::get_claude_config_dir();
    case AppType::ClaudeDesktop: return adapters::get_claude_desktop_config_dir();
    case AppType::Codex: return adapters::get_codex_config_dir();
    case AppType::Gemini: return adapters::get_gemini_config_dir();
    case AppType::GrokBuild: return grok_config_dir();
    case AppType::OpenCode:
      return override_or(core::get_opencode_config_dir_override(), core::get_home_dir() / ".config" / "opencode");
    case AppType::OpenClaw: return override_or(core::get_openclaw_config_dir_override(), core::get_home_dir() / ".openclaw");
    case AppType::Hermes: return hermes_dir();
  }
  // Reached only by a value that matches no case above.
  return core::get_home_dir();
}

Answer<void> open_with_default_handler(const fs::path& path) {
  if (!has_desktop()) return std::unexpected(std::string(kNoDesktop));
  // The path is one element of the argument vector, so spaces and shell characters in it need no
  // quoting.
  platform::ProgramRun run{{"xdg-open", path.string()},
                           std::chrono::duration_cast<std::chrono::milliseconds>(kOpenerTimeout), 64u << 10};
  auto result = platform::run_program(run);
  if (!result) return std::unexpected("xdg-open: " + result.error().message());
  // Tested before success() so that a timeout gets its own message instead of one built from an
  // exit status.
  if (result->timed_out) return std::unexpected(std::string(kOpenerTimedOut));
  if (!result->success())
    return std::unexpected(fill(kOpenerFailed, {std::to_string(result->exit_code), base::trim(result->err)}));
  return {};
}

// The prefix test is case-sensitive. File URLs are decoded and can fail; any other answer goes to
// strip_verbatim, which cannot fail and returns unchanged what it does not recognise.
Answer<std::string> plain_dialog_path(std::string_view answer) {
  if (answer.starts_with("file://")) {
    auto path = file_url_path(answer);
    if (!path) return std::unexpected(fill(kDialogAnswerInvalid, {path.error()}));
    return path;
  }
  return strip_verbatim(answer);
}

Answer<std::string> get_config_dir(std::string app) {
  auto parsed = parse_app(app);
  if (!parsed) return std::unexpected(parsed.error());
  auto dir = tool_config_dir(*parsed);
  if (!dir) return std::unexpected(dir.error());
  return base::path_display(*dir);
}

Answer<bool> open_config_folder(std::string app) {
  auto parsed = parse_app(app);
  if (!parsed) return std::unexpected(parsed.error());
  auto dir = tool_config_dir(*parsed);
  if (!dir) return std::unexpected(dir.error());
  return create_and_open(*dir);
}

Answer<bool> open_app_config_folder() { return create_and_open(core::get_app_config_dir()); }

Answer<std::optional<std::string>> pick_directory(std::optional<std::string> default_path) {
  std::optional<std::string> start;
  // A blank default counts as none, so the dialog gets no start folder.
  if (default_path && !base::trim(*default_path).empty()) start = std::string(base::trim(*default_path));
  // Without a desktop nobody can answer: as if cancelled.
  if (!has_desktop()) return std::optional<std::string>();
  auto chosen = run_folder_dialog(start);
  if (!chosen) return std::unexpected(fill(kDialogFailed, {chosen.error()}));
  // The result has two layers: the outer one tells failure from an answer, the inner one a
  // cancelled dialog from a chosen folder. Both must be checked before the double dereference
  // below.
  if (!*chosen) return std::optional<std::string>();
  auto path = plain_dialog_path(**chosen);
  if (!path) return std::unexpected(path.error());
  return std::optional<std::string>(std::move(*path));
}

std::string get_app_config_path() { return base::path_display(core::app_config_file_path()); }

std::string get_claude_code_config_path() { return base::path_display(core::get_claude_settings_path()); }

records::ConfigStatus get_claude_config_status() { return core::get_claude_settings_status(); }

// Only the Claude Desktop branch uses the state, which it opens for the database and the proxy's
// running flag; the other tools are judged from their files alone.
Answer<records::ConfigStatus> get_config_status(std::shared_ptr<core::AppState> state, std::string app) {
  auto parsed = parse_app(app);
  if (!parsed) return std::unexpected(parsed.error());
  switch (*parsed) {
    case AppType::Claude: return core::get_claude_settings_status();
    case AppType::ClaudeDesktop: {
      auto open = open_state(state);
      if (!open) return std::unexpected(open.error());
      bool running = proxy_takeover_of(**open).is_proxy_service_running();
      auto status = adapters::build_claude_desktop_status(*(*open)->db, running);
      if (!status) return std::unexpected(status.error().to_string());
      return records::ConfigStatus{status->configured, status->config_library_path};
    }
    case AppType::Codex: {
      fs::path dir = adapters::get_codex_config_dir();
      // The text is read even when `auth.json` exists.
      auto text = adapters::read_codex_config_text();
      // A text that could not be read counts like a blank one, not as an error, so the status then
      // rests on the auth file alone.
      bool has_config = text && !base::trim(*text).empty();
      return records::ConfigStatus{file_exists(adapters::get_codex_auth_path()) || has_config, base::path_display(dir)};
    }
    case AppType::Gemini:
      return records::ConfigStatus{file_exists(adapters::get_gemini_env_path()),
                                   base::path_display(adapters::get_gemini_config_dir())};
    default: {
      auto dir = tool_config_dir(*parsed);
      if (!dir) return std::unexpected(dir.error());
      return records::ConfigStatus{file_exists(tool_file(*parsed, *dir)), base::path_display(*dir)};
    }
  }
}

void register_commands(CommandRegistry& registry, std::vector<std::string>& failures) {
  // A failed binding adds its text to the list and the remaining commands are still bound.
  auto collect = [&](base::Result<void> r) {
    if (!r) failures.push_back(r.error().to_string());
  };
  collect(registry.bind("get_config_dir", &get_config_dir));
  collect(registry.bind("open_config_folder",
                        [](std::shared_ptr<AppHandle>, std::string app) -> asio::awaitable<Answer<bool>> {
                          // The work holds its own copy of the name and stays in the coroutine
                          // frame until the awaited call is done.
                          std::function<Answer<bool>()> work = [app] { return open_config_folder(app); };
                          auto outcome = co_await run_blocking_text(work, kTaskFailed);
                          co_return outcome;
                        }));
  collect(registry.bind("open_app_config_folder", [](std::shared_ptr<AppHandle>) -> asio::awaitable<Answer<bool>> {
    std::function<Answer<bool>()> work = [] { return open_app_config_folder(); };
    auto outcome = co_await run_blocking_text(work, kTaskFailed);
    co_return outcome;
  }));
  collect(registry.bind(
      "pick_directory",
      [](std::shared_ptr<AppHandle>,
         std::optional<std::string> default_path) -> asio::awaitable<Answer<std::optional<std::string>>> {
        // The dialog may stay open for as long as kDialogTimeout, so it must not occupy the event
        // loop.
        std::function<Answer<std::optional<std::string>>()> work = [default_path] {
          return pick_directory(default_path);
        };
        auto outcome = co_await run_blocking_text(work, kDialogFailed);
        co_return outcome;
      }));
  collect(registry.bind("get_app_config_path", &get_app_config_path));
  collect(registry.bind("get_claude_code_config_path", &get_claude_code_config_path));
  collect(registry.bind("get_claude_config_status", &get_claude_config_status));
  collect(registry.bind("get_config_status", &get_config_status));
}

}  // namespace velmora::commands::config_dir
