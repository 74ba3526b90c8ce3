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

#include <boost/json/value.hpp>

#include <array>
#include <bitset>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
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

// The table of a record: its name, its fields, and optionally
// `defaulted_as_whole`, `default_value()` and `rest` (the flattened map
// that keeps every key the record does not define).
template <class T>
struct Record;

template <class T>
concept IsEnum = requires {
  Enum<T>::spellings;
  Enum<T>::variants;
};

template <class T>
concept IsRecord = requires {
  Record<T>::name;
  Record<T>::fields;
};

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
  std::array<std::string_view, 3> aliases{};
  std::size_t alias_count = 0;

  constexpr Field alias(std::string_view name) const {
    Field f = *this;
    f.aliases[f.alias_count++] = name;
    return f;
  }
  // Absent: the value-initialised member (false, 0, empty) or fn().
  constexpr Field with_default(M (*fn)() = nullptr) const {
    Field f = *this;
    f.absent = Absent::Default;
    f.default_fn = fn;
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
  bool matches(std::string_view name) const {
    if (name == key) return true;
    for (std::size_t i = 0; i < alias_count; ++i)
      if (aliases[i] == name) return true;
    return false;
  }
  M default_value() const { return default_fn ? default_fn() : M{}; }

  template <class S>
  bool read_value(S& s, C& out) const {
    return CodecType::read(s, out.*member);
  }
  template <class W>
  void write_member(W& w, const C& v) const;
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

template <class C, class M, class Custom>
template <class W>
void Field<C, M, Custom>::write_member(W& w, const C& v) const {
  const M& m = v.*member;
  switch (write) {
    case WriteRule::Never: return;
    case WriteRule::SkipIfNone:
      if constexpr (IsOptional<M>::value) {
        if (!m) return;
      }
      break;
    case WriteRule::SkipIfEmpty:
      if (is_empty_value(m)) return;
      break;
    case WriteRule::Always: break;
  }
  w.key(key);
  CodecType::write(w, m);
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

namespace detail {

template <class T>
constexpr std::size_t field_count = std::tuple_size_v<std::remove_cvref_t<decltype(Record<T>::fields)>>;

template <class T>
concept HasRest = requires { Record<T>::rest; };

template <class T>
constexpr bool defaulted_as_whole() {
  if constexpr (requires { Record<T>::defaulted_as_whole; }) return Record<T>::defaulted_as_whole;
  else return false;
}

template <class T>
T record_default() {
  if constexpr (requires { Record<T>::default_value(); }) return Record<T>::default_value();
  else return T{};
}

template <class T>
int find_slot(std::string_view key) {
  int slot = -1;
  int index = 0;
  std::apply([&](const auto&... f) { ((slot < 0 && f.matches(key) ? (slot = index) : 0, ++index), ...); },
             Record<T>::fields);
  return slot;
}

template <class T>
std::string_view main_key(int slot) {
  std::string_view key;
  int index = 0;
  std::apply([&](const auto&... f) { ((index++ == slot ? (key = f.key, 0) : 0), ...); }, Record<T>::fields);
  return key;
}

// Reads the value of field `slot` into the record.
template <class T, class S, std::size_t... I>
bool read_slot(S& s, T& out, int slot, std::index_sequence<I...>) {
  bool ok = true;
  ((static_cast<int>(I) == slot
        ? (ok = std::get<I>(Record<T>::fields).read_value(s, out), 0)
        : 0),
   ...);
  return ok;
}

// A missing field: its default, none, or the error.
template <class T, class S, class F>
bool complete_missing(S& s, T& out, const F& f, bool in_array, std::size_t position, const T* whole_default) {
  if (whole_default) {
    out.*(f.member) = (*whole_default).*(f.member);
    return true;
  }
  switch (f.absent) {
    case Absent::Default: out.*(f.member) = f.default_value(); return true;
    case Absent::DefaultNone: out.*(f.member) = {}; return true;
    case Absent::Optional:
      if (!in_array) {
        out.*(f.member) = {};
        return true;
      }
      [[fallthrough]];
    case Absent::Required:
      if (in_array) return s.fail(invalid_length(position, record_length_text(Record<T>::name, field_count<T>)));
      return s.fail(missing_field(f.key));
  }
  return false;
}

}  // namespace detail

template <class T>
  requires IsRecord<T>
struct Codec<T> {
  static constexpr std::size_t K = detail::field_count<T>;
  static const std::string& expected_text() {
    static const std::string text = record_name_text(Record<T>::name);
    return text;
  }

  template <class S>
  static bool read(S& s, T& out) {
    Kind k;
    if (!s.peek_kind(k)) return false;
    if (k == Kind::Object) return read_object(s, out);
    if constexpr (!detail::HasRest<T>) {
      if (k == Kind::Array) return read_array(s, out);
    }
    return s.invalid_type(expected_text());
  }

  template <class S>
  static bool read_object(S& s, T& out) {
    typename S::Map map;
    if (!s.begin_object(map)) return false;
    std::bitset<K> filled;
    // Values of keys the record does not define, when it keeps them and
    // they are records: read after the record's own keys, as buffered
    // content.
    [[maybe_unused]] boost::json::object pending;
    for (;;) {
      std::string_view key;
      bool more = false;
      if (!s.next_key(map, key, more)) return false;
      if (!more) break;
      int slot = detail::find_slot<T>(key);
      if (slot < 0) {
        if constexpr (detail::HasRest<T>) {
          std::string name(key);
          boost::json::value v;
          if (!s.before_value() || !s.read_any(v)) return false;
          pending[name] = std::move(v);
        } else {
          if (!s.before_value() || !s.skip()) return false;
        }
        continue;
      }
      if (filled[static_cast<std::size_t>(slot)]) return s.fail(duplicate_field(detail::main_key<T>(slot)));
      filled[static_cast<std::size_t>(slot)] = true;
      if (!s.before_value()) return false;
      if (!detail::read_slot(s, out, slot, std::make_index_sequence<K>{})) return false;
    }
    if (!s.end_object(map)) return false;
    if (!complete_object(s, out, filled)) return false;
    if constexpr (detail::HasRest<T>) return read_rest(s, out, pending);
    return true;
  }

  template <class S>
  static bool complete_object(S& s, T& out, const std::bitset<K>& filled) {
    std::optional<T> whole;
    if constexpr (detail::defaulted_as_whole<T>()) {
      if (!filled.all()) whole = detail::record_default<T>();
    }
    bool ok = true;
    std::size_t index = 0;
    std::apply(
        [&](const auto&... f) {
          ((ok = ok && (filled[index] || detail::complete_missing(s, out, f, false, index, whole ? &*whole : nullptr)),
            ++index),
           ...);
        },
        Record<T>::fields);
    return ok;
  }

  template <class S>
  static bool read_rest(S& s, T& out, boost::json::object& pending) {
    auto& rest = out.*(Record<T>::rest);
    using RestType = std::remove_cvref_t<decltype(rest)>;
    if constexpr (std::is_same_v<RestType, boost::json::object>) {
      rest = std::move(pending);
      return true;
    } else {
      using V = std::remove_cvref_t<decltype(rest.begin()->second)>;
      rest.clear();
      for (auto& member : pending) {
        ValueSource buffered(member.value(), /*buffered=*/true);
        V value{};
        if (!Codec<V>::read(buffered, value)) return s.fail(buffered.take_error().message);
        rest.insert_or_assign(std::string(member.key()), std::move(value));
      }
      return true;
    }
  }

  template <class S>
  static bool read_array(S& s, T& out) {
    typename S::Seq seq;
    if (!s.begin_array(seq)) return false;
    bool ended = false;
    bool ok = true;
    std::optional<T> whole;
    std::size_t index = 0;
    auto one = [&](const auto& f) {
      if (!ok) return;
      if (!ended) {
        bool more = false;
        if (!s.next_element(seq, more)) {
          ok = false;
          return;
        }
        ended = !more;
      }
      if (!ended) {
        ok = f.read_value(s, out);
      } else {
        if constexpr (detail::defaulted_as_whole<T>()) {
          if (!whole) whole = detail::record_default<T>();
        }
        bool has_default = whole || f.absent == Absent::Default || f.absent == Absent::DefaultNone;
        // The closing bracket is consumed before the short-array error is
        // placed, so that it points past the array.
        if (!has_default && !s.end_array(seq)) {
          ok = false;
          return;
        }
        ok = detail::complete_missing(s, out, f, true, index, whole ? &*whole : nullptr);
      }
      ++index;
    };
    std::apply([&](const auto&... f) { (one(f), ...); }, Record<T>::fields);
    if (!ok) return false;
    if (ended) return s.end_array(seq);
    return s.end_record_array(seq, K);
  }

  template <class W>
  static void write(W& w, const T& v) {
    w.begin_object();
    std::apply([&](const auto&... f) { (f.write_member(w, v), ...); }, Record<T>::fields);
    if constexpr (detail::HasRest<T>) {
      const auto& rest = v.*(Record<T>::rest);
      using RestType = std::remove_cvref_t<decltype(rest)>;
      for (const auto& entry : rest) {
        if constexpr (std::is_same_v<RestType, boost::json::object>) {
          w.key(entry.key());
          w.value(entry.value());
        } else {
          w.key(entry.first);
          Codec<std::remove_cvref_t<decltype(entry.second)>>::write(w, entry.second);
        }
      }
    }
    w.end_object();
  }
};

}  // namespace velmora::records
