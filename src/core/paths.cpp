/*
 * Works out paths for the application's data and for Claude Code's configuration, with no result
 * cached between calls. A home directory is found first, from the environment or the password
 * database, and the data and Claude directories are built on it unless an override replaces them.
 * The data-directory override is the one piece of shared state here and sits behind a
 * reader-writer lock. The lexical helpers take path text apart and rebuild it without touching the
 * disk; the choice of the `.claude.json` location relies on them to compare directories and to
 * recognize WSL shares.
 */
#include "core/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "base/log.hpp"
#include "base/messages.hpp"
#include "base/unicode.hpp"
#include "core/settings_store.hpp"

namespace velmora::core {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kConfigTarget = "zembra_lib::config";

struct OverrideHolder {
  std::shared_mutex mutex;
  std::optional<fs::path> dir;
};

// A function-local static is built at the first call, once even when threads race, so the override
// can be used before main without depending on initialization order.
OverrideHolder& override_holder() {
  static OverrideHolder holder;
  return holder;
}

std::optional<fs::path> password_database_home() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the system states no limit; 16384 bytes are the starting size then.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  for (;;) {
    int rc = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
    // ERANGE means the entry did not fit. From 16384 the buffer doubles six times to 1048576 (1 <<
    // 20); an ERANGE at that size falls through to the next test and gives none, so the loop ends.
    if (rc == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    // A zero result with `found` still null means that the user id has no entry, which is not an
    // error to getpwuid_r.
    if (rc != 0 || !found || !found->pw_dir || !*found->pw_dir) return std::nullopt;
    return fs::path(found->pw_dir);
  }
}

}  // namespace

std::optional<fs::path> os_home_dir() {
  // Trimming only decides whether HOME is blank; the path returned keeps the value as it was set.
  if (const char* home = std::getenv("HOME"); home && !base::trim(home).empty()) return fs::path(home);
  return password_database_home();
}

fs::path get_home_dir() {
  if (const char* test_home = std::getenv(kTestHomeVariable.data())) {
    std::string_view value(test_home);
    // A value that is not valid UTF-8 counts as unset, like a blank one, and the system's home
    // directory is asked next.
    if (base::is_valid_utf8(value)) {
      std::string_view trimmed = base::trim(value);
      if (!trimmed.empty()) return fs::path(std::string(trimmed));
    }
  }
  if (auto home = os_home_dir()) return *home;
  base::log::warn(kConfigTarget, base::msg::kNoHomeDir);
  return fs::path(".");
}

std::optional<fs::path> app_config_dir_override() {
  auto& holder = override_holder();
  std::shared_lock lock(holder.mutex);
  return holder.dir;
}

void set_app_config_dir_override(std::optional<fs::path> dir) {
  auto& holder = override_holder();
  std::unique_lock lock(holder.mutex);
  holder.dir = std::move(dir);
}

fs::path get_app_config_dir() {
  if (auto dir = app_config_dir_override()) return *dir;
  return get_home_dir() / kDataDirName;
}

fs::path app_config_file_path() { return get_app_config_dir() / kLegacyConfigFileName; }

fs::path get_database_path() { return get_app_config_dir() / kDatabaseFileName; }

fs::path get_claude_config_dir() {
  // The override comes from the settings store, which finds its own file through
  // get_app_config_dir. That function must therefore never ask for a setting, or building the
  // store would re-enter itself.
  if (auto custom = get_claude_config_dir_override()) return *custom;
  return get_home_dir() / ".claude";
}

fs::path get_claude_settings_path() {
  fs::path dir = get_claude_config_dir();
  // With an error code, exists does not throw; a path that cannot be examined counts as absent.
  std::error_code ec;
  fs::path settings = dir / "settings.json";
  if (fs::exists(settings, ec)) return settings;
  fs::path legacy = dir / "claude.json";
  if (fs::exists(legacy, ec)) return legacy;
  return settings;
}

records::ConfigStatus get_claude_settings_status() {
  fs::path path = get_claude_settings_path();
  std::error_code ec;
  return {fs::exists(path, ec), base::path_display(path)};
}

// "/a//b/" gives absolute = true and the pieces "a" and "b". The pieces point into `text`, so the
// caller must keep that string alive and unchanged while using them.
PathPieces split_path_pieces(const std::string& text) {
  PathPieces out;
  out.absolute = !text.empty() && text.front() == '/';
  std::string_view rest(text);
  while (!rest.empty()) {
    std::size_t slash = rest.find('/');
    std::string_view piece = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    if (!piece.empty()) out.pieces.push_back(piece);
  }
  return out;
}

// `count` allows joining just the leading pieces and must not exceed pieces.size(). With a count
// of 0 the result is "/" or the empty path.
fs::path join_path_pieces(bool absolute, const std::vector<std::string_view>& pieces, std::size_t count) {
  std::string out = absolute ? "/" : "";
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) out.push_back('/');
    out.append(pieces[i]);
  }
  return fs::path(out);
}

fs::path normalize_path(const fs::path& path) {
  // native() refers to the string inside `path`, so the views stay valid until the join below
  // copies them. "/a/./b/../c" ends as "/a/c".
  PathPieces split = split_path_pieces(path.native());
  std::vector<std::string_view> parts;
  for (std::string_view piece : split.pieces) {
    if (piece == ".") continue;
    if (piece == ".." && !parts.empty()) parts.pop_back();
    else parts.push_back(piece);
  }
  return join_path_pieces(split.absolute, parts, parts.size());
}

std::string normalize_path_for_compare(const fs::path& path) {
  std::string text = base::utf8_lossy(normalize_path(path).native());
  // Backslashes are turned after normalization, so a ".." between backslashes is not resolved.
  // "/Home/Me/.Claude/" becomes "/home/me/.claude".
  for (char& c : text)
    if (c == '\\') c = '/';
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return base::ascii_lowercase(text);
}

// `pos` moves once through the text: past the prefix, the server, the share and then the
// components. `\\wsl$\Ubuntu\home\me\.claude` gives the prefix `\\wsl$\Ubuntu` and the parts home,
// me and .claude, hence `\\wsl$\Ubuntu\home\me\.claude.json`.
std::optional<std::string> wsl_claude_json_path(std::string_view text) {
  auto is_sep = [](char c, bool verbatim) { return c == '\\' || (!verbatim && c == '/'); };
  bool verbatim = false;
  std::size_t pos = 0;
  if (text.starts_with("\\\\?\\")) {
    // Only the verbatim UNC form names a share.
    if (text.size() < 8 || base::ascii_lowercase(text.substr(4, 4)) != "unc\\") return std::nullopt;
    verbatim = true;
    // Four characters of `\\?\` and four of `UNC\`; the server name starts right after them.
    pos = 8;
  } else if (text.size() >= 2 && is_sep(text[0], false) && is_sep(text[1], false)) {
    if (text.size() >= 3 && (text[2] == '?' || text[2] == '.')) return std::nullopt;
    pos = 2;
  } else {
    return std::nullopt;
  }
  auto take_piece = [&]() {
    std::size_t start = pos;
    while (pos < text.size() && !is_sep(text[pos], verbatim)) ++pos;
    std::string_view piece = text.substr(start, pos - start);
    return piece;
  };
  std::string_view server = take_piece();
  if (pos < text.size()) ++pos;
  std::string_view share = take_piece();
  std::string lowered = base::ascii_lowercase(server);
  if (share.empty() || (lowered != "wsl$" && lowered != "wsl.localhost")) return std::nullopt;
  // `pos` stands just behind the share, so the prefix has no trailing separator and keeps the
  // caller's spelling.
  std::string prefix(text.substr(0, pos));

  // The components after the prefix, in their lexical normal form.
  std::vector<std::string_view> parts;
  while (pos < text.size()) {
    if (is_sep(text[pos], verbatim)) {
      ++pos;
      continue;
    }
    std::string_view piece = take_piece();
    // In the verbatim form "." is an ordinary name; it stays a part and makes the shape test below
    // fail.
    if (piece == "." && !verbatim) continue;
    if (piece == "..") {
      if (!parts.empty()) parts.pop_back();
      else parts.push_back(piece);
      continue;
    }
    parts.push_back(piece);
  }
  for (auto piece : parts)
    if (piece == "..") return std::nullopt;
  bool root_user = parts.size() == 2 && parts[0] == "root" && parts[1] == ".claude";
  bool home_user = parts.size() == 3 && parts[0] == "home" && !parts[1].empty() && parts[2] == ".claude";
  if (!root_user && !home_user) return std::nullopt;
  std::string out = prefix;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    out.push_back('\\');
    out.append(parts[i]);
  }
  out += "\\.claude.json";
  return out;
}

fs::path claude_mcp_path_for(const fs::path& home, const std::optional<fs::path>& custom_dir) {
  if (!custom_dir) return home / ".claude.json";
  // A custom directory that merely spells out the default one counts as no custom directory, so
  // the file stays beside `.claude` and not inside it.
  if (normalize_path_for_compare(*custom_dir) == normalize_path_for_compare(home / ".claude"))
    return home / ".claude.json";
  if (auto wsl = wsl_claude_json_path(custom_dir->native())) return fs::path(*wsl);
  return *custom_dir / ".claude.json";
}

fs::path get_claude_mcp_path() { return claude_mcp_path_for(get_home_dir(), get_claude_config_dir_override()); }

}  // namespace velmora::core
