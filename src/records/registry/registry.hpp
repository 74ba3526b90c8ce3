#pragma once
// Every record and enumeration by name, for the developer tool and the
// tests: read from a chosen source, written back as compact JSON. Only
// velmora-dev and the tests link this library; the application reads each
// record through its own readers.

#include <expected>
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

// A record or an enumeration under its own name.
template <class T>
RecordEntry entry() {
  if constexpr (IsEnum<T>) return {Enum<T>::name, &roundtrip<T>};
  else return {record_name<T>(), &roundtrip<T>};
}

// Under a name of its own: a map of records, or one kind of a record
// template.
template <class T>
RecordEntry entry(std::string_view name) {
  return {name, &roundtrip<T>};
}

const std::vector<RecordEntry>& record_registry();
const RecordEntry* find_record(std::string_view name);

}  // namespace velmora::records
