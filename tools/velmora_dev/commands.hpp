#pragma once
// Subcommands of velmora-dev, one function per layer. Each takes the
// arguments after its own name and returns the process exit code.

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velmora::dev {

using Args = std::span<const std::string_view>;

int json_command(Args args);
int record_command(Args args);
int settings_command(Args args);
int apptype_command(Args args);
int toml_command(Args args);
int legacy_command(Args args);
int db_command(Args args);
int proxy_transform_command(Args args);
int codex_command(Args args);
int live_command(Args args);
int http_command(Args args);
int proxy_command(Args args);
// velmora-dev proxy codex: the Codex request and answer translations.
int proxy_codex_command(Args args);
// velmora-dev proxy stream: a converter over a recorded upstream stream.
int proxy_stream_command(Args args);
// velmora-dev proxy gemini ...
int proxy_gemini_command(Args args);

// Reads FILE, or standard input when no file is named. Prints the reason
// and returns nothing when it cannot be read.
std::optional<std::string> read_input(std::optional<std::string_view> file);

// Exit codes: 0 success, 1 the input was refused, 2 wrong usage.
inline constexpr int kExitOk = 0;
inline constexpr int kExitRefused = 1;
inline constexpr int kExitUsage = 2;

int usage_error(std::string_view message);

}  // namespace velmora::dev
