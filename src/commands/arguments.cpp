/*
 * Checks a call's parameters against the command's specification without running the command, and
 * builds the failure texts. Each parameter is either injected, where only a state's registration
 * is tested, or located in the JSON payload and passed to a reader chosen by its kind. Readers
 * return a bare message, which is wrapped once with the key and command name; failures from
 * locating a value are wrapped already. Records are looked up by name in a constant table of
 * readers.
 */
#include "commands/arguments.hpp"

#include <fmt/core.h>

#include <cstdint>

#include "records/command_args.hpp"
#include "records/enums.hpp"
#include "records/fragments.hpp"
#include "records/mcp_prompt_skill.hpp"
#include "records/messages.hpp"
#include "records/provider.hpp"
#include "records/proxy_settings.hpp"
#include "records/settings.hpp"

namespace velmora::commands {

std::string command_not_found_text(std::string_view name) { return fmt::format("Command {} not found", name); }

// Takes the key before the command, whereas the two message helpers below take the command first;
// all are string views, so the compiler won't catch a swap.
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view message) {
  // The message is passed as an argument, not as part of the format string, so braces inside it
  // are printed unchanged.
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, message);
}

std::string missing_key_message(std::string_view command, std::string_view key) {
  return fmt::format("command {} missing required key {}", command, key);
}

std::string bytes_payload_message(std::string_view command, std::string_view key) {
  return fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command, key);
}

std::string state_not_managed_text(std::string_view key, std::string_view command) {
  return fmt::format(
      "state not managed for field `{}` on command `{}`. You must call `.manage()` before using this command", key,
      command);
}

std::string not_built_text(std::string_view command) {
  return fmt::format("Command {} is not available yet: its feature is not built in this version", command);
}

std::string abnormal_end_text(std::string_view command) {
  return fmt::format("Command {} ended abnormally", command);
}

std::string dropped_reply_text(std::string_view command) {
  return fmt::format("Command {} was not answered: the application is stopping", command);
}

// A null pointer in a successful result means "optional and not given", so callers must test the
// pointer as well as the result. A byte payload fails even for an optional parameter.
std::expected<const boost::json::value*, std::string> locate_argument(const Call& call, const ParamSpec& param) {
  const Payload& payload = call.payload();
  if (payload.is_bytes())
    return std::unexpected(invalid_args_text(param.key, call.command(), bytes_payload_message(call.command(), param.key)));
  const boost::json::value& root = payload.value();
  const boost::json::value* member = nullptr;
  // A payload that is not an object leaves member null and is handled like an absent key.
  if (const auto* object = root.if_object()) member = object->if_contains(param.key);
  if (!member) {
    if (param.optional) return nullptr;
    // The text is nested: for key `app` of command `x` it reads "invalid args `app` for command
    // `x`: command x missing required key app".
    return std::unexpected(invalid_args_text(param.key, call.command(), missing_key_message(call.command(), param.key)));
  }
  // A null for a mandatory parameter is passed on, leaving the verdict to its kind: AnyJson
  // accepts it, the other kinds ask their reader or test the shape.
  if (member->is_null() && param.optional) return nullptr;
  return member;
}

std::optional<std::string> refuse_positional(const ParamSpec& param, const boost::json::value& member) {
  // The kind test means arrays and maps of records are not refused here themselves; their elements
  // are checked through a copy of the spec whose kind is Record.
  if (param.kind == ParamKind::Record && param.object_only && member.is_array())
    return records::invalid_type(records::kFoundSequence, records::record_name_text(param.record));
  return std::nullopt;
}

namespace {

// Runs the full reader but discards the value, keeping only the message; no result means the value
// was accepted. Its signature matches RecordCheck, so instances can be stored in the table.
template <class T>
std::optional<std::string> reader_message(const boost::json::value& v) {
  auto r = records::from_value<T>(v);
  if (r) return std::nullopt;
  return std::move(r.error().message);
}

// Pairs a record's name with its type-erased check, which lets a run-time name select a
// compile-time reader.
struct ArgumentRecord {
  std::string_view name;
  RecordCheck check;
};

// Takes the name from the record type itself, so an entry cannot pair one record's name with
// another's reader.
template <class T>
constexpr ArgumentRecord argument_record() {
  return {records::record_name<T>(), &reader_message<T>};
}

// Every record the command table names, read through its own reader.
constexpr ArgumentRecord kArgumentRecords[] = {
    argument_record<records::AppProxyConfig>(),
    argument_record<records::AppSettings>(),
    argument_record<records::CircuitBreakerConfig>(),
    argument_record<records::CopilotOptimizerConfig>(),
    argument_record<records::DeepLinkImportRequest>(),
    argument_record<records::DeleteSessionRequest>(),
    argument_record<records::DiscoverableSkill>(),
    argument_record<records::EnvConflict>(),
    argument_record<records::GlobalProxyConfig>(),
    argument_record<records::ImportSkillSelection>(),
    argument_record<records::LogConfig>(),
    argument_record<records::LogFilters>(),
    argument_record<records::McpServer>(),
    argument_record<records::OpenClawAgentsDefaults>(),
    argument_record<records::OpenClawDefaultModel>(),
    argument_record<records::OpenClawEnvConfig>(),
    argument_record<records::OpenClawModelCatalogEntry>(),
    argument_record<records::OpenClawToolsConfig>(),
    argument_record<records::OptimizerConfig>(),
    argument_record<records::Prompt>(),
    argument_record<records::Provider>(),
    argument_record<records::ProviderSortUpdate>(),
    argument_record<records::ProxyConfig>(),
    argument_record<records::RectifierConfig>(),
    argument_record<records::S3SyncSettings>(),
    argument_record<records::SkillRepo>(),
    argument_record<records::StreamCheckConfig>(),
    argument_record<records::UniversalProvider>(),
    argument_record<records::WebDavSyncSettings>(),
    argument_record<records::WslShellPreferenceInput>(),
};

}  // namespace

// The name must match exactly; a null result makes the caller fall back to a shape check.
RecordCheck record_argument_check(std::string_view record) {
  for (const auto& r : kArgumentRecords)
    if (r.name == record) return r.check;
  return nullptr;
}

namespace {

// One record value: through its reader when there is one, otherwise only
// its outer shape.
std::optional<std::string> record_message(const ParamSpec& param, const boost::json::value& v) {
  // Comes before the reader, so an array sent for an object-only record gets this refusal whatever
  // the reader would say.
  if (auto refused = refuse_positional(param, v)) return refused;
  if (RecordCheck check = record_argument_check(param.record)) return check(v);
  // Without a reader the fields are not examined: an object passes, and so does an array unless
  // the record is object-only.
  if (v.is_object() || (v.is_array() && !param.object_only)) return std::nullopt;
  return records::invalid_type(records::found_value(v), records::record_name_text(param.record));
}

// Returns the bare reader message, or nothing when the value is acceptable. The switch must stay
// in step with ParamKind, since a kind without a case would be accepted by the final return.
std::optional<std::string> value_message(const ParamSpec& param, const boost::json::value& v) {
  switch (param.kind) {
    case ParamKind::Text: return reader_message<std::string>(v);
    case ParamKind::Bool: return reader_message<bool>(v);
    case ParamKind::U32: return reader_message<std::uint32_t>(v);
    case ParamKind::U64: return reader_message<std::uint64_t>(v);
    case ParamKind::I64: return reader_message<std::int64_t>(v);
    case ParamKind::TextArray: return reader_message<std::vector<std::string>>(v);
    case ParamKind::AnyJson: return std::nullopt;
    case ParamKind::AppType: return reader_message<records::AppType>(v);
    case ParamKind::HermesMemoryKind: return reader_message<records::HermesMemoryKind>(v);
    case ParamKind::SkillStorageLocation: return reader_message<records::SkillStorageLocation>(v);
    case ParamKind::Record: return record_message(param, v);
    case ParamKind::RecordArray: {
      const auto* array = v.if_array();
      if (!array) return records::invalid_type(records::found_value(v), "a sequence");
      // The copy keeps the record name and object_only, while the changed kind lets the positional
      // refusal apply to each element. An empty array passes.
      ParamSpec element = param;
      element.kind = ParamKind::Record;
      for (const auto& item : *array)
        if (auto m = record_message(element, item)) return m;
      return std::nullopt;
    }
    case ParamKind::RecordMap: {
      const auto* object = v.if_object();
      if (!object) return records::invalid_type(records::found_value(v), "a map");
      ParamSpec element = param;
      element.kind = ParamKind::Record;
      // Cleared for map members, so a member in array form is not refused up front and goes to the
      // record's reader, if there is one.
      element.object_only = false;
      for (const auto& member : *object)
        if (auto m = record_message(element, member.value())) return m;
      return std::nullopt;
    }
    // Injected kinds have no JSON value; check_parameter returns before reaching this point for
    // them.
    case ParamKind::State:
    case ParamKind::AppHandle:
    case ParamKind::Window: return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

std::expected<void, std::string> check_parameter(const Call& call, const ParamSpec& param) {
  switch (param.kind) {
    case ParamKind::State:
      // Only registration is tested; the state itself is not fetched.
      if (!call.states.has(param.state)) return std::unexpected(state_not_managed_text(param.key, call.command()));
      return {};
    case ParamKind::AppHandle:
    case ParamKind::Window: return {};
    default: break;
  }
  // From here on the parameter must come from the payload.
  auto located = locate_argument(call, param);
  // Passed on unchanged because the text already carries the "invalid args" prefix; wrapping it
  // again would double it.
  if (!located) return std::unexpected(std::move(located.error()));
  // The optional value was not given, so there is nothing to read.
  if (!*located) return {};
  if (auto message = value_message(param, **located)) return std::unexpected(reader_failure(call, param, *message));
  return {};
}

std::expected<void, std::string> check_parameters(const Call& call) {
  // Parameters after a failing one are not examined, so specification order decides which problem
  // is reported. A command without parameters passes.
  for (const auto& param : call.spec.parameters())
    if (auto r = check_parameter(call, param); !r) return r;
  return {};
}

}  // namespace velmora::commands
