#include "records/mcp_prompt_skill_fields.hpp"

#include <yaml-cpp/depthguard.h>
#include <yaml-cpp/yaml.h>

#include "records/messages.hpp"

namespace velmora::records {

namespace {

std::string yaml_found(const YAML::Node& node) {
  switch (node.Type()) {
    case YAML::NodeType::Sequence: return std::string(kFoundSequence);
    case YAML::NodeType::Map: return std::string(kFoundMap);
    case YAML::NodeType::Null:
    case YAML::NodeType::Undefined: return std::string(kFoundNull);
    case YAML::NodeType::Scalar: break;
  }
  return found_string(node.Scalar());
}

json::JsonError failure(std::string message) { return json::JsonError{std::move(message), 0, 0}; }

// A YAML null (written as nothing, "~" or "null") is none; any other
// scalar is taken as the text it is written as.
std::expected<std::optional<std::string>, json::JsonError> optional_text(const YAML::Node& node) {
  if (node.IsNull()) return std::optional<std::string>{};
  if (!node.IsScalar()) return std::unexpected(failure(invalid_type(yaml_found(node), "a string")));
  return std::optional<std::string>{node.Scalar()};
}

std::expected<SkillMetadata, json::JsonError> read_front_matter(const YAML::Node& root) {
  SkillMetadata out;
  if (root.IsNull() || (root.IsScalar() && root.Scalar().empty())) return out;
  if (!root.IsMap()) return std::unexpected(failure(invalid_type(yaml_found(root), record_name_text("SkillMetadata"))));
  // The parser keeps every entry of a mapping, repeated keys included, so a
  // field given twice is caught here; other keys are skipped, repeated or
  // not.
  bool seen_name = false;
  bool seen_description = false;
  for (const auto& pair : root) {
    const YAML::Node key = pair.first;
    if (!key.IsScalar()) continue;  // a complex key names no field
    const std::string& name = key.Scalar();
    std::optional<std::string>* slot = nullptr;
    bool* seen = nullptr;
    if (name == "name") {
      slot = &out.name;
      seen = &seen_name;
    } else if (name == "description") {
      slot = &out.description;
      seen = &seen_description;
    } else {
      continue;
    }
    if (*seen) return std::unexpected(failure(duplicate_field(name)));
    *seen = true;
    auto value = optional_text(pair.second);
    if (!value) return std::unexpected(value.error());
    *slot = std::move(*value);
  }
  return out;
}

json::JsonError at_mark(std::string message, const YAML::Mark& mark) {
  if (mark.is_null()) return failure(std::move(message));
  return json::JsonError{std::move(message), static_cast<std::size_t>(mark.line) + 1,
                         static_cast<std::size_t>(mark.column) + 1};
}

}  // namespace

std::expected<SkillMetadata, json::JsonError> read_skill_metadata(std::string_view yaml) {
  try {
    return read_front_matter(YAML::Load(std::string(yaml)));
  } catch (const YAML::DeepRecursion& e) {
    // The parser's own nesting limit; worded as the JSON reader words it.
    return std::unexpected(at_mark("recursion limit exceeded", e.mark));
  } catch (const YAML::Exception& e) {
    return std::unexpected(at_mark(e.msg, e.mark));
  } catch (const std::exception& e) {
    return std::unexpected(failure(e.what()));
  }
}

template struct RecordIO<McpServer>;
template struct RecordIO<Prompt>;
template struct RecordIO<SkillRepo>;
template struct RecordIO<DiscoverableSkill>;
template struct RecordIO<ImportSkillSelection>;
template struct RecordIO<InstalledSkill>;
template struct RecordIO<UnmanagedSkill>;
template struct RecordIO<SkillBackupMetadata>;
template struct RecordIO<LegacySkillMigrationRow>;
template struct RecordIO<SkillMetadata>;

}  // namespace velmora::records
