#pragma once
// The index that a parse builds over a TOML text: one node per key, table,
// array and array element, each with the byte ranges that edits splice.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "formats/toml_document.hpp"

namespace velmora::formats::detail {

inline constexpr std::uint32_t kNoNode = std::numeric_limits<std::uint32_t>::max();
inline constexpr std::size_t kNoPos = std::numeric_limits<std::size_t>::max();

struct Span {
  std::size_t begin = 0;
  std::size_t end = 0;
};

struct Node {
  TomlKind kind = TomlKind::Table;
  TomlTableForm form = TomlTableForm::Root;
  std::uint32_t parent = kNoNode;
  std::uint32_t depth = 0;  // the root is 0
  std::string key;  // key in the parent table; empty for array elements

  // Scalars.
  std::string str;
  std::int64_t integer = 0;
  double flt = 0;
  bool boolean = false;
  TomlDateTime datetime;

  // Values (scalars, arrays, inline tables): the value's text.
  Span value;
  // Defined by a key-value statement of a section: the statement's lines,
  // from the line start to after its line break.
  Span line;
  bool has_line = false;
  // Defined by an entry of an inline table: from its key to its value's end.
  Span entry;
  bool in_inline = false;

  // Tables and arrays: members (tables) or elements (arrays, arrays of
  // tables) in the order of the text.
  std::vector<std::uint32_t> children;
  // Key lookup for tables with many members (small ones are scanned). The
  // index never changes once parsed, so copies of a document share it.
  std::shared_ptr<std::unordered_map<std::string, std::uint32_t>> index;

  // Header and ArrayElement tables: the header line, the end of the last
  // key-value statement of the section (the header's end when none), the
  // start of that statement's line, and where the section's trailing
  // lines stop (before the next header's comment block, or the text end).
  Span header;
  std::size_t body_end = kNoPos;
  std::size_t last_line_start = kNoPos;
  std::size_t section_end = kNoPos;

  // Dotted tables: the section (or inline table) whose statements define
  // it, and the end and line start of the last statement below it.
  std::uint32_t owner = kNoNode;

  // Every place where this node's own key is written: headers (its own and
  // its sub-tables'), dotted keys, the key of its key-value.
  std::vector<Span> key_spans;
};

// A line holding only white space or a comment, at statement level.
struct TriviaLine {
  std::size_t begin = 0;
  std::size_t end = 0;  // after the line break
  bool comment = false;
};

struct DocumentData {
  std::string text;
  std::vector<Node> nodes;  // nodes[0] is the root
  std::vector<TriviaLine> trivia;
  std::vector<std::uint32_t> sections;  // header sections in text order
  std::string newline = "\n";  // the line break new lines are written with

  const Node& node(std::uint32_t id) const { return nodes[id]; }
  std::uint32_t find_child(std::uint32_t table, std::string_view key) const;
  static TomlItem item(const DocumentData* data, std::uint32_t id) { return TomlItem(data, id); }
  static const std::string& text_of(const TomlItem& item) { return item.data_->text; }
};

// Parses `text` into `out`; false with `error` set on failure.
bool parse_document(std::string_view text, DocumentData& out, TomlError& error);

// Reads a dotted key from the whole text.
bool parse_key_path_text(std::string_view text, TomlKeyPath& out, TomlError& error);

// Line and column (1-based, columns in characters) of a byte offset.
void line_column(std::string_view text, std::size_t offset, std::size_t& line, std::size_t& column);

// Writing values.
void append_basic_string(std::string& out, std::string_view text);
std::string format_float(double value);

}  // namespace velmora::formats::detail
