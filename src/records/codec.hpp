#pragma once
// How each kind of value is read from a source and written out. A record
// is declared once, as a table of fields (see Record below), and that table
// drives its reader over every source and its writers.
//
// Kinds come from the member's C++ type:
//   std::string, bool, (u)int8..64_t, Usize, float, double, UtcTime,
//   std::filesystem::path, boost::json::value (any JSON), std::optional<T>,
//   std::vector<T>, OrderedMap<T> (keeps key order), SortedMap<T>,
//   boost::json::object (a map of any JSON values, key order kept),
//   enumerations with an Enum<E> table, records with a Record<T> table.
//
// How a record family is laid out (follow it for every new family):
//   family.hpp         the structs, each naming itself with
//                        static constexpr std::string_view record_name = "Name";
//                      and, after them, one line per record:
//                        extern template struct RecordIO<Name>;
//                      This is all that code reading or writing the records
//                      includes.
//   family_fields.hpp  the Record<Name> field tables; included only by
//                      family.cpp and by tests that look at a table.
//   family.cpp         includes family_fields.hpp and instantiates each
//                      record's readers and writers once:
//                        template struct RecordIO<Name>;
// A parent record's reader then calls its nested records' readers instead
// of compiling them again. The tables themselves become constant data (one
// FieldInfo per field) walked by one loop in engine.cpp, so a record costs
// a few small functions per member type, not a reader unrolled per field.
// A small record outside this layer, or a record template whose argument
// comes from a later layer, may keep its table (with `name` in it) beside
// its struct and no extern line; it is then compiled where it is used.

#include <boost/json/value.hpp>

#include <array>
#include <charconv>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/time.hpp"
#include "json/writer.hpp"
#include "records/messages.hpp"
#include "records/source.hpp"

namespace velmora::records {

using base::UtcTime;

// A 64-bit count or size; only its expected text ("usize") differs from u64.
struct Usize {
  std::uint64_t value = 0;
  constexpr Usize() = default;
  constexpr Usize(std::uint64_t v) : value(v) {}
  constexpr operator std::uint64_t() const { return value; }
  friend constexpr auto operator<=>(const Usize&, const Usize&) = default;
};

// A map that keeps its keys in first-insertion order; assigning an existing
// key keeps its place and takes the new value.
template <class V>
class OrderedMap {
 public:
  using value_type = std::pair<std::string, V>;
  using iterator = typename std::vector<value_type>::iterator;
  using const_iterator = typename std::vector<value_type>::const_iterator;

  V* find(std::string_view key) {
    for (auto& item : items_)
      if (item.first == key) return &item.second;
    return nullptr;
  }
  const V* find(std::string_view key) const { return const_cast<OrderedMap*>(this)->find(key); }
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  V& insert_or_assign(std::string key, V value) {
    if (V* existing = find(key)) return *existing = std::move(value);
    items_.emplace_back(std::move(key), std::move(value));
    return items_.back().second;
  }
  V& operator[](std::string_view key) {
    if (V* existing = find(key)) return *existing;
    items_.emplace_back(std::string(key), V{});
    return items_.back().second;
  }
  // Removes the key, keeping the order of the others.
  bool erase(std::string_view key) {
    for (auto it = items_.begin(); it != items_.end(); ++it) {
      if (it->first == key) {
        items_.erase(it);
        return true;
      }
    }
    return false;
  }
  std::size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  void clear() { items_.clear(); }
  iterator begin() { return items_.begin(); }
  iterator end() { return items_.end(); }
  const_iterator begin() const { return items_.begin(); }
  const_iterator end() const { return items_.end(); }
  friend bool operator==(const OrderedMap&, const OrderedMap&) = default;

 private:
  std::vector<value_type> items_;
};

// A map kept in ascending byte order of its keys.
template <class V>
using SortedMap = std::map<std::string, V, std::less<>>;

// ---------------------------------------------------------------- tables

// The table of an enumeration without data: every accepted spelling (the
// first of each variant is the written one; later ones are aliases), in
// the order the unknown-variant error lists them.
template <class E>
struct Enum;  // specialised per enumeration: name, spellings, variants

// The table of a record: its fields, and optionally `defaulted_as_whole`,
// `default_value()` (a constant) and `rest` (the flattened map that keeps
// every key the record does not define). A record whose table lives beside
// its struct gives its `name` here too.
template <class T>
struct Record;

template <class T>
concept IsEnum = requires {
  Enum<T>::spellings;
  Enum<T>::variants;
};

// A record names itself (its table is compiled in its family's .cpp) or
// its table names it (the table is visible wherever it is read).
template <class T>
concept IsRecord = requires {
  { T::record_name } -> std::convertible_to<std::string_view>;
} || requires {
  Record<T>::name;
  Record<T>::fields;
};

// The name of a record, as its messages and the command table give it.
template <class T>
  requires IsRecord<T>
constexpr std::string_view record_name() {
  if constexpr (requires { T::record_name; }) return T::record_name;
  else return Record<T>::name;
}

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// What a missing key (or a missing element of the positional form) gives.
enum class Absent : std::uint8_t {
  Required,     // an error
  Optional,     // none in the object form; its element is still needed
  DefaultNone,  // none in both forms
  Default,      // the field's default value in both forms
};

enum class WriteRule : std::uint8_t {
  Always,       // written always (an absent optional as null)
  SkipIfNone,   // left out when absent
  SkipIfEmpty,  // left out when absent or empty
  Never,        // read only
};

template <class T>
struct Codec;

template <class C, class M, class Custom = void>
struct Field {
  using Class = C;
  using Member = M;
  using CodecType = std::conditional_t<std::is_void_v<Custom>, Codec<M>, Custom>;

  std::string_view key;
  M C::*member;
  Absent absent = IsOptional<M>::value ? Absent::Optional : Absent::Required;
  WriteRule write = IsOptional<M>::value ? WriteRule::SkipIfNone : WriteRule::Always;
  M (*default_fn)() = nullptr;
  // Kept beside the pointer: a function's address compared with null is not
  // a constant expression for every compiler mode (the sanitizers' checks).
  bool has_default_fn = false;
  std::array<std::string_view, 3> aliases{};
  std::size_t alias_count = 0;

  constexpr Field alias(std::string_view name) const {
    Field f = *this;
    f.aliases[f.alias_count++] = name;
    return f;
  }
  // Absent: the value-initialised member (false, 0, empty)...
  constexpr Field with_default() const {
    Field f = *this;
    f.absent = Absent::Default;
    return f;
  }
  // ... or fn(), never null (call the overload without it for no function).
  constexpr Field with_default(std::nullptr_t) const = delete;
  constexpr Field with_default(M (*fn)()) const {
    Field f = with_default();
    f.default_fn = fn;
    f.has_default_fn = true;
    return f;
  }
  constexpr Field default_none() const {
    static_assert(IsOptional<M>::value, "only an optional value defaults to none");
    Field f = *this;
    f.absent = Absent::DefaultNone;
    return f;
  }
  constexpr Field skip_if_empty() const {
    Field f = *this;
    f.write = WriteRule::SkipIfEmpty;
    return f;
  }
  constexpr Field write_always() const {
    Field f = *this;
    f.write = WriteRule::Always;
    return f;
  }
  constexpr Field read_only() const {
    Field f = *this;
    f.write = WriteRule::Never;
    return f;
  }
};

template <class C, class M>
constexpr Field<C, M> field(std::string_view key, M C::*member) {
  return Field<C, M>{key, member};
}

// A field read (and written) by its own codec instead of its type's, for a
// lenient reader of one key.
template <class Custom, class C, class M>
constexpr Field<C, M, Custom> field_with(std::string_view key, M C::*member) {
  return Field<C, M, Custom>{key, member};
}

// ---------------------------------------------------------------- writers

// Builds a boost::json value through the same calls as json::Writer, so
// that one writer per record serves text and values.
class ValueWriter {
 public:
  void null() { put(nullptr); }
  void boolean(bool b) { put(b); }
  void int64(std::int64_t n) { put(n); }
  void uint64(std::uint64_t n) {
    if (n <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      put(static_cast<std::int64_t>(n));
    else
      put(n);
  }
  void float64(double d) { put(d); }
  void string(std::string_view s) { put(boost::json::string(s)); }
  void value(const boost::json::value& v) { put(v); }
  void begin_object() { stack_.push_back({boost::json::object{}, {}}); }
  void key(std::string_view k) { stack_.back().key.assign(k); }
  void end_object() { close(); }
  void begin_array() { stack_.push_back({boost::json::array{}, {}}); }
  void end_array() { close(); }
  boost::json::value release() { return std::move(result_); }

 private:
  struct Frame {
    boost::json::value container;
    std::string key;
  };
  void put(boost::json::value v) {
    if (stack_.empty()) {
      result_ = std::move(v);
      return;
    }
    auto& top = stack_.back();
    if (top.container.is_object()) top.container.get_object()[top.key] = std::move(v);
    else top.container.get_array().push_back(std::move(v));
  }
  void close() {
    boost::json::value done = std::move(stack_.back().container);
    stack_.pop_back();
    put(std::move(done));
  }
  std::vector<Frame> stack_;
  boost::json::value result_;
};

// ---------------------------------------------------------------- scalars

template <>
struct Codec<bool> {
  static constexpr std::string_view expected = "a boolean";
  template <class S>
  static bool read(S& s, bool& out) {
    return s.read_bool(out);
  }
  template <class W>
  static void write(W& w, bool v) {
    w.boolean(v);
  }
};

template <>
struct Codec<std::string> {
  static constexpr std::string_view expected = "a string";
  template <class S>
  static bool read(S& s, std::string& out) {
    std::string_view v;
    if (!s.read_str(v)) return false;
    out.assign(v);
    return true;
  }
  template <class W>
  static void write(W& w, const std::string& v) {
    w.string(v);
  }
};

template <>
struct Codec<std::filesystem::path> {
  static constexpr std::string_view expected = "path string";
  template <class S>
  static bool read(S& s, std::filesystem::path& out) {
    Kind k;
    if (!s.peek_kind(k)) return false;
    if (k != Kind::String) return s.invalid_type(expected);
    std::string_view v;
    if (!s.read_str(v)) return false;
    out = std::filesystem::path(std::string(v));
    return true;
  }
  template <class W>
  static void write(W& w, const std::filesystem::path& v) {
    w.string(v.native());
  }
};

template <class T>
constexpr std::string_view integer_name() {
  if constexpr (std::is_same_v<T, std::uint8_t>) return "u8";
  else if constexpr (std::is_same_v<T, std::uint16_t>) return "u16";
  else if constexpr (std::is_same_v<T, std::uint32_t>) return "u32";
  else if constexpr (std::is_same_v<T, std::uint64_t>) return "u64";
  else if constexpr (std::is_same_v<T, Usize>) return "usize";
  else if constexpr (std::is_same_v<T, std::int8_t>) return "i8";
  else if constexpr (std::is_same_v<T, std::int16_t>) return "i16";
  else if constexpr (std::is_same_v<T, std::int32_t>) return "i32";
  else if constexpr (std::is_same_v<T, std::int64_t>) return "i64";
}

template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>) || std::is_same_v<T, Usize>
struct Codec<T> {
  using Raw = std::conditional_t<std::is_same_v<T, Usize>, std::uint64_t, T>;
  static constexpr std::string_view expected = integer_name<T>();
  template <class S>
  static bool read(S& s, T& out) {
    Kind k;
    if (!s.peek_kind(k)) return false;
    if (k != Kind::Number) return s.invalid_type(expected);
    json::Number n;
    if (!s.read_number(n)) return false;
    switch (n.kind) {
      case json::Number::Kind::Float: return s.fail(invalid_type(found_number(n), expected));
      case json::Number::Kind::PosInt:
        if (n.u > static_cast<std::uint64_t>(std::numeric_limits<Raw>::max()))
          return s.fail(invalid_value(found_number(n), expected));
        out = static_cast<Raw>(n.u);
        return true;
      case json::Number::Kind::NegInt:
        if constexpr (std::is_unsigned_v<Raw>) {
          return s.fail(invalid_value(found_number(n), expected));
        } else {
          if (n.i < static_cast<std::int64_t>(std::numeric_limits<Raw>::min()))
            return s.fail(invalid_value(found_number(n), expected));
          out = static_cast<Raw>(n.i);
          return true;
        }
    }
    return false;
  }
  template <class W>
  static void write(W& w, T v) {
    if constexpr (std::is_unsigned_v<Raw>) w.uint64(static_cast<std::uint64_t>(static_cast<Raw>(v)));
    else w.int64(static_cast<std::int64_t>(v));
  }
};

template <class T>
  requires std::is_floating_point_v<T>
struct Codec<T> {
  static constexpr std::string_view expected = sizeof(T) == 4 ? "f32" : "f64";
  template <class S>
  static bool read(S& s, T& out) {
    Kind k;
    if (!s.peek_kind(k)) return false;
    if (k != Kind::Number) return s.invalid_type(expected);
    json::Number n;
    if (!s.read_number(n)) return false;
    switch (n.kind) {
      case json::Number::Kind::PosInt: out = static_cast<T>(n.u); break;
      case json::Number::Kind::NegInt: out = static_cast<T>(n.i); break;
      case json::Number::Kind::Float: out = static_cast<T>(n.f); break;
    }
    return true;
  }
  template <class W>
  static void write(W& w, T v) {
    if constexpr (sizeof(T) == 4) w.float64(widen_f32(v));
    else w.float64(static_cast<double>(v));
  }

 private:
  // A 32-bit float is written with its own shortest digits (66.66667), not
  // with those of the double it widens to (66.66666412353516).
  static double widen_f32(float v) {
    if (!std::isfinite(v)) return static_cast<double>(v);
    char buf[32];
    auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
    double d = 0;
    std::from_chars(buf, end, d);
    return d;
  }
};

template <>
struct Codec<UtcTime> {
  static constexpr std::string_view expected = "an RFC 3339 formatted date and time string";
  template <class S>
  static bool read(S& s, UtcTime& out) {
    Kind k;
    if (!s.peek_kind(k)) return false;
    if (k != Kind::String) return s.invalid_type(expected);
    std::string_view v;
    if (!s.read_str(v)) return false;
    auto t = base::parse_rfc3339(v);
    if (!t) return s.fail(t.error());
    out = *t;
    return true;
  }
  template <class W>
  static void write(W& w, const UtcTime& v) {
    w.string(base::format_rfc3339(v));
  }
};

// Any JSON value, taken whole.
template <>
struct Codec<boost::json::value> {
  static constexpr std::string_view expected = "any valid JSON value";
  template <class S>
  static bool read(S& s, boost::json::value& out) {
    return s.read_any(out);
  }
  template <class W>
  static void write(W& w, const boost::json::value& v) {
    w.value(v);
  }
};

// ---------------------------------------------------------------- containers

template <class T>
struct Codec<std::optional<T>> {
  static constexpr std::string_view expected = Codec<T>::expected;
  template <class S>
  static bool read(S& s, std::optional<T>& out) {
    Kind k;
    if (!s.peek_kind(k)) return false;
    if (k == Kind::Null) {
      out.reset();
      return s.read_null();
    }
    T inner{};
    if (!Codec<T>::read(s, inner)) return false;
    out = std::move(inner);
    return true;
  }
  template <class W>
  static void write(W& w, const std::optional<T>& v) {
    if (v) Codec<T>::write(w, *v);
    else w.null();
  }
};

template <class T>
struct Codec<std::vector<T>> {
  static constexpr std::string_view expected = "a sequence";
  template <class S>
  static bool read(S& s, std::vector<T>& out) {
    Kind k;
    if (!s.peek_kind(k)) return false;
    if (k != Kind::Array) return s.invalid_type(expected);
    typename S::Seq seq;
    if (!s.begin_array(seq)) return false;
    out.clear();
    for (;;) {
      bool more = false;
      if (!s.next_element(seq, more)) return false;
      if (!more) break;
      T element{};
      if (!Codec<T>::read(s, element)) return false;
      out.push_back(std::move(element));
    }
    return s.end_array(seq);
  }
  template <class W>
  static void write(W& w, const std::vector<T>& v) {
    w.begin_array();
    for (const auto& element : v) Codec<T>::write(w, element);
    w.end_array();
  }
};

// Reads a JSON object's members into `insert(key, value)` calls.
template <class V, class S, class Insert>
bool read_map_entries(S& s, std::string_view expected, Insert&& insert) {
  Kind k;
  if (!s.peek_kind(k)) return false;
  if (k != Kind::Object) return s.invalid_type(expected);
  typename S::Map map;
  if (!s.begin_object(map)) return false;
  for (;;) {
    std::string_view key_view;
    bool more = false;
    if (!s.next_key(map, key_view, more)) return false;
    if (!more) break;
    std::string key(key_view);
    if (!s.before_value()) return false;
    V value{};
    if (!Codec<V>::read(s, value)) return false;
    insert(std::move(key), std::move(value));
  }
  return s.end_object(map);
}

// Maps from text to values of one kind, in the map's own key order.
template <class Map, class V>
struct MapCodec {
  static constexpr std::string_view expected = "a map";
  template <class S>
  static bool read(S& s, Map& out) {
    out.clear();
    return read_map_entries<V>(s, expected, [&](std::string k, V v) { out.insert_or_assign(std::move(k), std::move(v)); });
  }
  template <class W>
  static void write(W& w, const Map& v) {
    w.begin_object();
    for (const auto& [key, value] : v) {
      w.key(key);
      Codec<V>::write(w, value);
    }
    w.end_object();
  }
};

template <class V>
struct Codec<OrderedMap<V>> : MapCodec<OrderedMap<V>, V> {};

template <class V>
struct Codec<SortedMap<V>> : MapCodec<SortedMap<V>, V> {};

// A map of any JSON values, in key order, as a boost::json object.
template <>
struct Codec<boost::json::object> {
  static constexpr std::string_view expected = "a map";
  template <class S>
  static bool read(S& s, boost::json::object& out) {
    out.clear();
    return read_map_entries<boost::json::value>(
        s, expected, [&](std::string k, boost::json::value v) { out[k] = std::move(v); });
  }
  template <class W>
  static void write(W& w, const boost::json::object& v) {
    w.begin_object();
    for (const auto& member : v) {
      w.key(member.key());
      w.value(member.value());
    }
    w.end_object();
  }
};

// ---------------------------------------------------------------- field writing

template <class T>
bool is_empty_value(const T& v) {
  if constexpr (IsOptional<T>::value) return !v || is_empty_value(*v);
  else if constexpr (requires { v.empty(); }) return v.empty();
  else return false;
}

// ---------------------------------------------------------------- enumerations

template <class E>
  requires IsEnum<E>
struct Codec<E> {
  template <class S>
  static bool read(S& s, E& out) {
    int index = 0;
    if (!s.read_enum(EnumSpellings{Enum<E>::spellings}, index)) return false;
    out = Enum<E>::variants[static_cast<std::size_t>(index)];
    return true;
  }
  template <class W>
  static void write(W& w, E v) {
    w.string(spelling(v));
  }
  // The written spelling: the first one listed for the variant.
  static std::string_view spelling(E v) {
    for (std::size_t i = 0; i < std::size(Enum<E>::variants); ++i)
      if (Enum<E>::variants[i] == v) return Enum<E>::spellings[i];
    return {};
  }
  // Exact, case-sensitive lookup of a spelling or alias.
  static std::optional<E> parse(std::string_view text) {
    for (std::size_t i = 0; i < std::size(Enum<E>::spellings); ++i)
      if (Enum<E>::spellings[i] == text) return Enum<E>::variants[i];
    return std::nullopt;
  }
};

template <class E>
  requires IsEnum<E>
std::string_view enum_spelling(E v) {
  return Codec<E>::spelling(v);
}

// ---------------------------------------------------------------- records

// What the engine's loops know of one field: its keys and rules, where it
// lies in its record, and one function per source and writer for its kind.
// The functions take the member's address, so fields of one C++ type share
// them; only `at` (and `fill` for a default function) is per field.
struct FieldInfo {
  std::string_view key;
  std::array<std::string_view, 3> aliases{};
  std::size_t alias_count = 0;
  Absent absent = Absent::Required;
  WriteRule write = WriteRule::Always;
  void* (*at)(void* record) = nullptr;
  bool (*read_text)(TextSource&, void* member) = nullptr;
  bool (*read_value)(ValueSource&, void* member) = nullptr;
  void (*write_text)(json::Writer&, const void* member) = nullptr;
  void (*write_value)(ValueWriter&, const void* member) = nullptr;
  // Whether the write rule leaves this value out.
  bool (*skipped)(const void* member, WriteRule rule) = nullptr;
  // What a missing key gives when the record has no default of its own.
  void (*fill)(void* member) = nullptr;
  // Takes the member's value from the record's default value.
  void (*copy)(void* member, const void* from) = nullptr;

  bool matches(std::string_view name) const {
    if (name == key) return true;
    for (std::size_t i = 0; i < alias_count; ++i)
      if (aliases[i] == name) return true;
    return false;
  }
};

// The flattened map of a record that keeps the keys it does not define.
struct RestInfo {
  void* (*at)(void* record) = nullptr;
  // Moves the kept members in; a failure gives its message.
  bool (*read)(void* rest, boost::json::object& pending, std::string& error) = nullptr;
  // Writes the kept members (keys and values) into the open object.
  void (*write_text)(json::Writer&, const void* rest) = nullptr;
  void (*write_value)(ValueWriter&, const void* rest) = nullptr;
};

// One record's table as constant data.
struct RecordInfo {
  std::string_view name;
  std::span<const FieldInfo> fields;
  // The record's default value, when it is defaulted as a whole.
  const void* (*whole_default)() = nullptr;
  const RestInfo* rest = nullptr;
  // A value-initialised record made in (and removed from) raw storage, for
  // code that knows a record by its table alone (the name registry).
  std::size_t size = 0;
  std::size_t align = 0;
  void (*construct)(void* at) = nullptr;
  void (*destroy)(void* at) = nullptr;
};

// The most fields one record may have.
inline constexpr std::size_t kMaxRecordFields = 128;

// The engine: one loop per source and writer for every record (engine.cpp).
bool read_record(TextSource& s, void* out, const RecordInfo& info);
bool read_record(ValueSource& s, void* out, const RecordInfo& info);
void write_record(json::Writer& w, const void* v, const RecordInfo& info);
void write_record(ValueWriter& w, const void* v, const RecordInfo& info);

// The readers and writers of record T. A record of a family is declared
// `extern template struct RecordIO<T>;` in its struct header and
// instantiated in its family's .cpp, where its table is visible.
template <class T>
struct RecordIO {
  static const RecordInfo& info();
  static bool read(TextSource& s, T& out) { return read_record(s, &out, info()); }
  static bool read(ValueSource& s, T& out) { return read_record(s, &out, info()); }
  static void write(json::Writer& w, const T& v) { write_record(w, &v, info()); }
  static void write(ValueWriter& w, const T& v) { write_record(w, &v, info()); }
};

template <class T>
  requires IsRecord<T>
struct Codec<T> {
  template <class S>
  static bool read(S& s, T& out) {
    return RecordIO<T>::read(s, out);
  }
  template <class W>
  static void write(W& w, const T& v) {
    RecordIO<T>::write(w, v);
  }
};

// ---------------------------------------------------------------- tables as data

namespace detail {

// The functions shared by every member of type M read through codec C.
template <class C, class M>
struct MemberOps {
  static bool read_text(TextSource& s, void* m) { return C::read(s, *static_cast<M*>(m)); }
  static bool read_value(ValueSource& s, void* m) { return C::read(s, *static_cast<M*>(m)); }
  static void write_text(json::Writer& w, const void* m) { C::write(w, *static_cast<const M*>(m)); }
  static void write_value(ValueWriter& w, const void* m) { C::write(w, *static_cast<const M*>(m)); }
  static bool skipped(const void* p, WriteRule rule) {
    const M& m = *static_cast<const M*>(p);
    switch (rule) {
      case WriteRule::Never: return true;
      case WriteRule::SkipIfNone:
        if constexpr (IsOptional<M>::value) return !m;
        else return false;
      case WriteRule::SkipIfEmpty: return is_empty_value(m);
      case WriteRule::Always: return false;
    }
    return false;
  }
  static void clear(void* m) { *static_cast<M*>(m) = M{}; }
  static void copy(void* m, const void* from) { *static_cast<M*>(m) = *static_cast<const M*>(from); }
};

template <class T, auto Member>
void* member_at(void* record) {
  return &(static_cast<T*>(record)->*Member);
}

template <class M, auto Fn>
void fill_from(void* m) {
  *static_cast<M*>(m) = Fn();
}

template <class T>
constexpr std::size_t field_count = std::tuple_size_v<std::remove_cvref_t<decltype(Record<T>::fields)>>;

template <class T, std::size_t I>
constexpr FieldInfo field_info() {
  constexpr const auto& f = std::get<I>(Record<T>::fields);
  using F = std::remove_cvref_t<decltype(f)>;
  using M = typename F::Member;
  using Ops = MemberOps<typename F::CodecType, M>;
  FieldInfo info;
  info.key = f.key;
  info.aliases = f.aliases;
  info.alias_count = f.alias_count;
  info.absent = f.absent;
  info.write = f.write;
  info.at = &member_at<T, f.member>;
  info.read_text = &Ops::read_text;
  info.read_value = &Ops::read_value;
  info.write_text = &Ops::write_text;
  info.write_value = &Ops::write_value;
  info.skipped = &Ops::skipped;
  if constexpr (f.absent == Absent::Default && f.has_default_fn) info.fill = &fill_from<M, f.default_fn>;
  else info.fill = &Ops::clear;
  info.copy = &Ops::copy;
  return info;
}

template <class T, std::size_t... I>
constexpr std::array<FieldInfo, sizeof...(I)> field_infos(std::index_sequence<I...>) {
  return {field_info<T, I>()...};
}

template <class T>
concept HasRest = requires { Record<T>::rest; };

template <class T>
constexpr bool defaulted_as_whole() {
  if constexpr (requires { Record<T>::defaulted_as_whole; }) return Record<T>::defaulted_as_whole;
  else return false;
}

template <class T>
const void* whole_default() {
  static const T value = [] {
    if constexpr (requires { Record<T>::default_value(); }) return Record<T>::default_value();
    else return T{};
  }();
  return &value;
}

// The kept members: any JSON values, or values of one kind read from
// buffered content.
template <class R>
struct RestOps {
  static bool read(void* p, boost::json::object& pending, std::string& error) {
    R& rest = *static_cast<R*>(p);
    if constexpr (std::is_same_v<R, boost::json::object>) {
      rest = std::move(pending);
      return true;
    } else {
      using V = std::remove_cvref_t<decltype(rest.begin()->second)>;
      rest.clear();
      for (auto& member : pending) {
        ValueSource buffered(member.value(), /*buffered=*/true);
        V value{};
        if (!Codec<V>::read(buffered, value)) {
          error = std::move(buffered.take_error().message);
          return false;
        }
        rest.insert_or_assign(std::string(member.key()), std::move(value));
      }
      return true;
    }
  }
  template <class W>
  static void write(W& w, const void* p) {
    const R& rest = *static_cast<const R*>(p);
    for (const auto& entry : rest) {
      if constexpr (std::is_same_v<R, boost::json::object>) {
        w.key(entry.key());
        w.value(entry.value());
      } else {
        w.key(entry.first);
        Codec<std::remove_cvref_t<decltype(entry.second)>>::write(w, entry.second);
      }
    }
  }
};

template <class T>
constexpr RestInfo rest_info() {
  using R = std::remove_cvref_t<decltype(std::declval<T&>().*(Record<T>::rest))>;
  return {&member_at<T, Record<T>::rest>, &RestOps<R>::read, &RestOps<R>::template write<json::Writer>,
          &RestOps<R>::template write<ValueWriter>};
}

template <class T>
void construct_record(void* at) {
  ::new (at) T{};
}

template <class T>
void destroy_record(void* at) {
  static_cast<T*>(at)->~T();
}

template <class T>
struct Tables {
  static constexpr std::size_t K = field_count<T>;
  static_assert(K <= kMaxRecordFields, "a record has more fields than the engine tracks");
  static constexpr std::array<FieldInfo, K> fields = field_infos<T>(std::make_index_sequence<K>{});
  static constexpr RestInfo rest = [] {
    if constexpr (HasRest<T>) return rest_info<T>();
    else return RestInfo{};
  }();
  static constexpr RecordInfo info{record_name<T>(),
                                   fields,
                                   defaulted_as_whole<T>() ? &whole_default<T> : nullptr,
                                   HasRest<T> ? &rest : nullptr,
                                   sizeof(T),
                                   alignof(T),
                                   &construct_record<T>,
                                   &destroy_record<T>};
};

}  // namespace detail

template <class T>
const RecordInfo& RecordIO<T>::info() {
  return detail::Tables<T>::info;
}

}  // namespace velmora::records
