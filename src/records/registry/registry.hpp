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

// Reads a record known by its table alone from `text` through the chosen
// source and writes it compactly. For the value and buffered sources the
// text is parsed first.
std::expected<std::string, json::JsonError> roundtrip_record(std::string_view text, SourceKind source,
                                                             const RecordInfo& info);

// The same for T: a record through its own readers and writers, anything
// else (an enumeration, a map of records) through its codec.
template <class T>
std::expected<std::string, json::JsonError> roundtrip(std::string_view text, SourceKind source) {
  if constexpr (IsRecord<T>) {
    return roundtrip_record(text, source, RecordIO<T>::info());
  } else {
    T value{};
    if (source == SourceKind::Text) {
      TextSource s(text);
      if (!Codec<T>::read(s, value) || !s.finish()) return std::unexpected(s.take_error());
    } else {
      auto parsed = json::parse(text);
      if (!parsed) return std::unexpected(parsed.error());
      ValueSource s(*parsed, /*buffered=*/source == SourceKind::Buffered);
      if (!Codec<T>::read(s, value)) return std::unexpected(s.take_error());
    }
    return to_compact(value);
  }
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
