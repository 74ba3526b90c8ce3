#pragma once
// Every record and enumeration by name, for the developer tool: read from
// a chosen source, written back as compact JSON.

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/error.hpp"
#include "json/reader.hpp"
#include "records/io.hpp"

namespace velmora::records {

enum class SourceKind { Text, Value, Buffered };

struct RecordEntry {
  std::string_view name;
  std::expected<std::string, json::JsonError> (*roundtrip)(std::string_view text, SourceKind source);
};

// Reads T from `text` through the chosen source and writes it compactly.
// For the value and buffered sources the text is parsed first.
template <class T>
std::expected<std::string, json::JsonError> roundtrip(std::string_view text, SourceKind source) {
  std::expected<T, json::JsonError> record;
  if (source == SourceKind::Text) {
    record = from_text<T>(text);
  } else {
    auto value = json::parse(text);
    if (!value) return std::unexpected(value.error());
    record = source == SourceKind::Value ? from_value<T>(*value) : from_buffered<T>(*value);
  }
  if (!record) return std::unexpected(record.error());
  return to_compact(*record);
}

template <class T>
RecordEntry entry(std::string_view name) {
  return {name, &roundtrip<T>};
}

// Each record family adds its entries.
void add_enum_records(std::vector<RecordEntry>& out);
void add_copilot_records(std::vector<RecordEntry>& out);
void add_codex_account_records(std::vector<RecordEntry>& out);
void add_usage_quota_records(std::vector<RecordEntry>& out);
void add_chat_stream_records(std::vector<RecordEntry>& out);
void add_skill_source_records(std::vector<RecordEntry>& out);
void add_provider_records(std::vector<RecordEntry>& out);
void add_mcp_prompt_skill_records(std::vector<RecordEntry>& out);
void add_proxy_settings_records(std::vector<RecordEntry>& out);
void add_fragment_records(std::vector<RecordEntry>& out);
void add_command_arg_records(std::vector<RecordEntry>& out);

const std::vector<RecordEntry>& record_registry();
const RecordEntry* find_record(std::string_view name);

}  // namespace velmora::records
