#pragma once
// The fixed set of UI commands: for each its name, its kind (sync commands
// run one at a time on the event loop, async ones as tasks), the feature
// group it belongs to, and its parameters in parameter order. A parameter
// is either a JSON argument read from the payload by its key, or a value
// the dispatcher injects (a managed state, the application handle, the
// calling window), whose key only shows in failure texts.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace velmora::commands {

enum class CommandKind : std::uint8_t { Sync, Async };

// The feature groups of the command set, as the command tables split them.
enum class CommandGroup : std::uint8_t {
  Providers,        // providers, live configuration and storage
  ProxyAccounts,    // proxy, failover, usage and accounts
  ToolAdapters,     // the other tool adapters
  Workspace,        // MCP, prompts, profiles, skills and sessions
  SettingsShell,    // balances, sync, settings, deep links and the shell
};
inline constexpr std::size_t kCommandGroupCount = 5;

enum class ParamKind : std::uint8_t {
  // JSON arguments
  Text,
  Bool,
  U32,
  U64,
  I64,
  TextArray,
  AnyJson,  // kept exactly as sent; null is a value, absence is not
  AppType,
  HermesMemoryKind,
  SkillStorageLocation,
  Record,       // object, or positional array unless object_only
  RecordArray,  // array of records
  RecordMap,    // object from text keys to records
  // injected values
  State,
  AppHandle,
  Window,
};

// The shared states a command can ask for; looked up by kind.
enum class StateKind : std::uint8_t { AppState, CopilotAuthState, CodexOAuthState, SkillService };
inline constexpr std::size_t kStateKindCount = 4;

struct ParamSpec {
  std::string_view key;
  ParamKind kind = ParamKind::Text;
  bool optional = false;       // absent or null gives no value
  std::string_view record;     // Record, RecordArray, RecordMap: the record's name
  bool object_only = false;    // Record: the positional form is refused
  StateKind state = StateKind::AppState;  // State

  constexpr bool injected() const { return kind >= ParamKind::State; }
};

inline constexpr std::size_t kMaxParams = 12;

struct CommandSpec {
  std::string_view name;
  CommandKind kind = CommandKind::Sync;
  CommandGroup group = CommandGroup::Providers;
  std::array<ParamSpec, kMaxParams> params{};
  std::uint8_t param_count = 0;

  constexpr std::span<const ParamSpec> parameters() const { return {params.data(), param_count}; }
};

// Every command, ordered by name length, then by name bytes.
std::span<const CommandSpec> all_commands() noexcept;

// Exact, case-sensitive match: same length and same bytes. No allocation.
const CommandSpec* find_command(std::string_view name) noexcept;

// Position of a command in all_commands().
std::size_t command_index(const CommandSpec& spec) noexcept;

std::string_view group_name(CommandGroup group) noexcept;
std::string_view param_kind_name(ParamKind kind) noexcept;
std::string_view state_kind_name(StateKind kind) noexcept;

}  // namespace velmora::commands
