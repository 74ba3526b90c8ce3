#pragma once
// The format-preserving TOML document. Users edit the TOML files we write by
// hand, so the document keeps the source text itself and every edit splices
// only the bytes of the entry it changes: comments, blank lines, key order,
// quoting, inline tables and CRLF line ends elsewhere stay exactly as they
// were, and an unedited document prints back byte for byte.
//
// Reading: `TomlDocument::parse` checks the whole text against TOML 1.0 and
// builds an index over it; `TomlItem` views walk that index. Views are cheap
// handles that stay valid until the next edit of their document.
//
// Editing: every edit re-reads the edited text before it is kept, so an edit
// can never leave text that does not parse; a failed edit leaves the
// document unchanged. The document never touches a file.

#include <boost/json/fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>
#include <version>

#if defined(__cpp_lib_expected)
#include <expected>
#endif

namespace velmora::formats {

// A parse or edit failure. Parse failures carry the 1-based line and column
// (in characters) where reading stopped; edit failures have line 0.
struct TomlError {
  std::string message;
  std::size_t line = 0;
  std::size_t column = 0;

  // "TOML parse error at line 3, column 7: expected `=` after a key" for
  // parse failures; the bare message for edit failures.
  std::string to_string() const;
  // "expected `=` after a key at line 3, column 7": for messages that say
  // "TOML parse error" themselves.
  std::string message_with_position() const;
  friend bool operator==(const TomlError&, const TomlError&) = default;
};

#if defined(__cpp_lib_expected)
template <class T>
using TomlResult = std::expected<T, TomlError>;
inline std::unexpected<TomlError> toml_failure(TomlError error) { return std::unexpected(std::move(error)); }
#else
// A stand-in for compilers whose standard library has no std::expected (the
// clang used for fuzzing); it offers the subset this layer uses.
template <class T>
class TomlResult;
struct TomlFailure {
  TomlError error;
};
inline TomlFailure toml_failure(TomlError error) { return {std::move(error)}; }
template <class T>
class TomlResult {
 public:
  TomlResult(T value) : value_(std::move(value)) {}
  TomlResult(TomlFailure failure) : error_(std::move(failure.error)) {}
  bool has_value() const noexcept { return value_.has_value(); }
  explicit operator bool() const noexcept { return has_value(); }
  T& operator*() { return *value_; }
  const T& operator*() const { return *value_; }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }
  T& value() { return *value_; }
  const TomlError& error() const { return error_; }

 private:
  std::optional<T> value_;
  TomlError error_;
};
template <>
class TomlResult<void> {
 public:
  TomlResult() = default;
  TomlResult(TomlFailure failure) : ok_(false), error_(std::move(failure.error)) {}
  bool has_value() const noexcept { return ok_; }
  explicit operator bool() const noexcept { return ok_; }
  const TomlError& error() const { return error_; }

 private:
  bool ok_ = true;
  TomlError error_;
};
#endif

// A key path: one unquoted key per level ("model_providers", "custom").
using TomlKeyPath = std::vector<std::string>;

// Reads a dotted key as TOML writes it: `a.b`, `a."b.c"`, `'x y'.z`.
TomlResult<TomlKeyPath> parse_toml_key_path(std::string_view text);

// A key as TOML writes it: bare when it is made only of ASCII letters,
// digits, '-' and '_', else a basic string ("velmora/model").
std::string format_toml_key(std::string_view key);

enum class TomlKind {
  String,
  Integer,
  Float,
  Boolean,
  DateTime,
  Array,
  Table,          // every table, standard or inline
  ArrayOfTables,  // [[name]]
};

// How a table is written in the text.
enum class TomlTableForm {
  Root,      // the document itself
  Header,    // [name]
  Implicit,  // only named as the parent of other headers ([a.b] makes `a`)
  Dotted,    // made by dotted keys (a.b = 1 makes `a`)
  Inline,    // { ... }
  ArrayElement,  // one [[name]] section
};

// A date-time value of any of the four TOML forms. Values compare by their
// parts (fractions to nanoseconds), not by the way they were written.
struct TomlDateTime {
  bool has_date = false;
  bool has_time = false;
  bool has_offset = false;
  int year = 0, month = 0, day = 0;
  int hour = 0, minute = 0, second = 0;
  std::uint32_t nanosecond = 0;
  int offset_minutes = 0;  // with has_offset: 0 is written "Z"

  // RFC 3339 shape: "1979-05-27T07:32:00.5Z", "07:32:00", "1979-05-27",
  // "1979-05-27T00:32:00-07:00"; fractions without trailing zeros.
  std::string to_string() const;
  friend bool operator==(const TomlDateTime&, const TomlDateTime&) = default;
};

// Order in which a table's keys are listed.
enum class TomlKeyOrder { Document, Ascending };

namespace detail {
struct DocumentData;
}

// A read-only view of one item of a parsed document, or of nothing (a lookup
// that found nothing gives an empty view, and every lookup on an empty view
// gives an empty view again, so paths chain without checks).
class TomlItem {
 public:
  TomlItem() = default;

  explicit operator bool() const noexcept { return data_ != nullptr; }
  TomlKind kind() const;
  TomlTableForm table_form() const;  // tables only

  bool is_string() const { return is(TomlKind::String); }
  bool is_integer() const { return is(TomlKind::Integer); }
  bool is_float() const { return is(TomlKind::Float); }
  bool is_boolean() const { return is(TomlKind::Boolean); }
  bool is_datetime() const { return is(TomlKind::DateTime); }
  bool is_array() const { return is(TomlKind::Array); }
  bool is_array_of_tables() const { return is(TomlKind::ArrayOfTables); }
  // A standard table: root, header, implicit, dotted or array element.
  bool is_table() const;
  bool is_inline_table() const;
  // Either kind of table.
  bool is_table_like() const { return is(TomlKind::Table); }
  // A value in the TOML sense: scalar, array or inline table.
  bool is_value() const;

  std::optional<std::string_view> as_string() const;
  std::optional<std::int64_t> as_integer() const;
  std::optional<double> as_float() const;
  std::optional<bool> as_boolean() const;
  std::optional<TomlDateTime> as_datetime() const;

  // Tables: the member of that key. Arrays and arrays of tables: nothing.
  TomlItem get(std::string_view key) const;
  TomlItem operator[](std::string_view key) const { return get(key); }
  TomlItem get(const TomlKeyPath& path) const;
  // Arrays and arrays of tables: the element at that position.
  TomlItem at(std::size_t index) const;
  // Members of a table, elements of an array; 0 for anything else.
  std::size_t size() const;
  bool empty() const { return size() == 0; }
  bool contains(std::string_view key) const { return static_cast<bool>(get(key)); }

  std::vector<std::string_view> keys(TomlKeyOrder order = TomlKeyOrder::Document) const;
  std::vector<std::pair<std::string_view, TomlItem>> entries(TomlKeyOrder order = TomlKeyOrder::Document) const;
  std::vector<TomlItem> elements() const;

  // The value as written in the text (values only; empty otherwise).
  std::string_view source() const;
  // The path from the root (array elements are not part of key paths).
  TomlKeyPath path() const;

  // A JSON view: strings, integers, floats (NaN and infinities as null),
  // booleans, date-times as their `to_string` text, arrays, tables as
  // objects with their keys in the given order.
  boost::json::value to_json(TomlKeyOrder order = TomlKeyOrder::Document) const;

 private:
  friend class TomlDocument;
  friend class TomlValue;
  friend struct detail::DocumentData;
  friend bool toml_values_equal(const TomlItem&, const TomlItem&);
  friend bool toml_item_contains(const TomlItem&, const TomlItem&);
  friend bool toml_value_contains(const TomlItem&, const TomlItem&);
  TomlItem(const detail::DocumentData* data, std::uint32_t node) : data_(data), node_(node) {}
  bool is(TomlKind kind) const;

  const detail::DocumentData* data_ = nullptr;
  std::uint32_t node_ = 0;
};

// How a new table is written when it is set into a document.
enum class TomlTableStyle {
  Header,    // [name] section with its own header line
  Implicit,  // no header of its own: only its sub-tables get headers
  Dotted,    // name.key = value lines in the parent's section
  Inline,    // { key = value }
};

// A value built in memory, to be set into a document. Values copied from a
// document keep their written text (quoting, number forms, comments inside
// arrays). Tables keep their keys in insertion order.
class TomlValue {
 public:
  // An empty [table].
  TomlValue() = default;

  static TomlValue string(std::string text);
  static TomlValue integer(std::int64_t number);
  static TomlValue floating(double number);
  static TomlValue boolean(bool flag);
  static TomlValue datetime(TomlDateTime value);
  static TomlValue array();
  static TomlValue table(TomlTableStyle style = TomlTableStyle::Header);
  // A copy of a document's item (an array of tables becomes an array of
  // inline tables).
  static TomlValue copy_of(const TomlItem& item);
  // null has no TOML form: refused, as is a null inside arrays and objects.
  // Objects become tables of the given style, nested objects inline tables
  // inside arrays and the style's own choice elsewhere.
  static TomlResult<TomlValue> from_json(const boost::json::value& value,
                                         TomlTableStyle style = TomlTableStyle::Header);

  TomlKind kind() const { return kind_; }
  TomlTableStyle style() const { return style_; }
  void set_style(TomlTableStyle style) { style_ = style; }
  bool is_table() const { return kind_ == TomlKind::Table; }

  const std::string& as_string() const { return text_; }
  std::int64_t as_integer() const { return integer_; }
  double as_float() const { return float_; }
  bool as_boolean() const { return boolean_; }
  const TomlDateTime& as_datetime() const { return datetime_; }

  // Arrays.
  TomlValue& push_back(TomlValue element);
  const std::vector<TomlValue>& elements() const { return elements_; }
  // Tables: sets or replaces a member (a replaced member keeps its place).
  TomlValue& set(std::string key, TomlValue value);
  bool erase(std::string_view key);
  const TomlValue* find(std::string_view key) const;
  TomlValue* find(std::string_view key);
  const std::vector<std::pair<std::string, TomlValue>>& members() const { return members_; }

  // The text the value is written with when it is not a table written as
  // sections: what follows "key = ".
  std::string to_inline_text() const;

 private:
  friend class TomlDocument;
  friend struct detail::DocumentData;
  TomlKind kind_ = TomlKind::Table;
  TomlTableStyle style_ = TomlTableStyle::Header;
  std::string text_;
  std::int64_t integer_ = 0;
  double float_ = 0;
  bool boolean_ = false;
  TomlDateTime datetime_;
  std::vector<TomlValue> elements_;
  std::vector<std::pair<std::string, TomlValue>> members_;
  // The written form of a value copied from a document.
  std::optional<std::string> source_;
};

class TomlDocument {
 public:
  // An empty document.
  TomlDocument();
  TomlDocument(const TomlDocument&);
  TomlDocument(TomlDocument&&) noexcept;
  TomlDocument& operator=(const TomlDocument&);
  TomlDocument& operator=(TomlDocument&&) noexcept;
  ~TomlDocument();

  // Reads a TOML 1.0 document. The text must be UTF-8; a byte-order mark at
  // the start is kept. The error names the line and column.
  static TomlResult<TomlDocument> parse(std::string_view text);

  // The document as text: the parsed text itself with the edits applied.
  const std::string& text() const;
  std::string to_string() const { return text(); }

  TomlItem root() const;
  TomlItem get(const TomlKeyPath& path) const { return root().get(path); }

  // ---- edits ------------------------------------------------------------
  // Sets the item at `path`. An existing value keeps its key, spacing and
  // trailing comment and only its value text changes; an existing table is
  // replaced where it stands. A new key goes after the last key of its
  // table (with the indentation of that key); a new [table] goes after the
  // existing content of its parent table, which is the end of the document
  // for a top-level table. Missing parent tables are created (implicitly
  // when they would hold only the new table). Inside an inline table or an
  // array everything is written inline.
  TomlResult<void> set(const TomlKeyPath& path, const TomlValue& value);

  // Removes the item at `path`: its lines (with the comment lines directly
  // above it) for a key or a [table] section, every section and dotted key
  // below it for a table, its entry for a member of an inline table.
  // Returns false when nothing was there.
  bool remove(const TomlKeyPath& path);
  // Removes the table at `path` when it is a table (of any form) with no
  // members; returns whether it did.
  bool remove_if_empty(const TomlKeyPath& path);
  // `remove`, then `remove_if_empty` on each parent up to the top level.
  bool remove_and_prune(const TomlKeyPath& path);

  // Makes sure a table exists at `path`: a missing one is added as an
  // empty [table] with its own header line (not implicit). An existing
  // table of any form stays as it is; anything else there is an error.
  TomlResult<void> ensure_table(const TomlKeyPath& path);

  // Gives the item at `path` the key `new_key` in the same parent, in
  // every place the key is written (headers of sub-tables included). An
  // existing item under `new_key` is removed first.
  TomlResult<void> rename(const TomlKeyPath& path, std::string_view new_key);

  // Turns the inline table at `path` into a [table] section placed after
  // the existing content of its parent. A standard table stays as it is.
  TomlResult<void> make_standard_table(const TomlKeyPath& path);

  // Removes element `index` of the array at `path` with its separator.
  bool remove_array_element(const TomlKeyPath& path, std::size_t index);

  // Deep merge of a table-like `source` (usually from another document)
  // into the table at `target`: for each member of the source in order, a
  // table-like member merges into a table-like member of the same key, any
  // other member replaces the target's (or is added) as a copy; a member
  // equal to the target's (`toml_values_equal`) leaves the target's text.
  // An array of tables is copied as an array of inline tables. A whole
  // document merged into a blank one gives that document's text.
  TomlResult<void> merge(const TomlKeyPath& target, const TomlItem& source);

 private:
  std::unique_ptr<detail::DocumentData> data_;
};

// Semantic equality: same kind; numbers, booleans and strings by value (not
// by written form); date-times by their parts; arrays element by element;
// tables (standard or inline) by their members, in any order.
bool toml_values_equal(const TomlItem& a, const TomlItem& b);

// Containment of a pattern in a target: a table-like pattern needs a
// table-like target holding each of its keys with an item that contains the
// pattern's; an array pattern needs an array target in which each pattern
// element is contained by a distinct, not yet used target element; scalars
// must be equal (`toml_values_equal`).
bool toml_item_contains(const TomlItem& target, const TomlItem& pattern);
// The same for plain values only (scalars, arrays, inline tables): a
// standard table on either side gives false.
bool toml_value_contains(const TomlItem& target, const TomlItem& pattern);

}  // namespace velmora::formats
