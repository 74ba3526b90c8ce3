// Views over a parsed document, values built in memory, their TOML text and
// their JSON view, and the semantic comparisons.

#include <algorithm>
#include <boost/json/value.hpp>
#include <cmath>
#include <cstdio>

#include "formats/toml_internal.hpp"
#include "json/number.hpp"

namespace velmora::formats {

using detail::DocumentData;
using detail::kNoNode;
using detail::Node;

std::string TomlError::to_string() const {
  if (line == 0) return message;
  return "TOML parse error at line " + std::to_string(line) + ", column " + std::to_string(column) + ": " + message;
}

std::string TomlError::message_with_position() const {
  if (line == 0) return message;
  return message + " at line " + std::to_string(line) + ", column " + std::to_string(column);
}

// The parser reports failure by returning false and filling error, so out is handed back only when
// the whole text was accepted.
TomlResult<TomlKeyPath> parse_toml_key_path(std::string_view text) {
  TomlKeyPath out;
  TomlError error;
  if (!detail::parse_key_path_text(text, out, error)) return toml_failure(std::move(error));
  return out;
}

// A key stays bare only if it is non-empty and made of ASCII letters, digits, underscores and
// dashes. Anything else is quoted: "a.b" must keep its quotes, since a bare dot would split it
// into two keys, and an empty key comes out as a pair of quotes.
std::string format_toml_key(std::string_view key) {
  bool bare = !key.empty();
  for (char c : key) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) {
      bare = false;
      break;
    }
  }
  if (bare) return std::string(key);
  std::string out;
  detail::append_basic_string(out, key);
  return out;
}

// Date and time are independent parts, joined by T only when both are present. The offset is
// written only after a time, so a value with just a date never carries one.
std::string TomlDateTime::to_string() const {
  char buf[64];
  std::string out;
  if (has_date) {
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", year, month, day);
    out += buf;
  }
  if (has_time) {
    if (has_date) out += 'T';
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", hour, minute, second);
    out += buf;
    if (nanosecond != 0) {
      // Padding to nine digits comes first so that leading zeros survive; then trailing zeros are
      // dropped. 500000000 becomes .5 and 1000 becomes .000001. The nonzero check above ensures
      // that at least one digit remains.
      std::snprintf(buf, sizeof buf, "%09u", nanosecond);
      std::string frac = buf;
      while (!frac.empty() && frac.back() == '0') frac.pop_back();
      out += '.';
      out += frac;
    }
    if (has_offset) {
      if (offset_minutes == 0) {
        out += 'Z';
      } else {
        // The sign is taken off before dividing, because the remainder of a negative number is
        // negative in C++. An offset of -90 gives 90, then 1 and 30, printed as -01:30.
        int m = offset_minutes < 0 ? -offset_minutes : offset_minutes;
        std::snprintf(buf, sizeof buf, "%c%02d:%02d", offset_minutes < 0 ? '-' : '+', m / 60, m % 60);
        out += buf;
      }
    }
  }
  return out;
}

namespace detail {

// Appends to out without clearing it, adding both surrounding quotes itself. Keys and string
// values share this escaping.
void append_basic_string(std::string& out, std::string_view text) {
  out += '"';
  for (char ch : text) {
    // With a signed char, UTF-8 bytes above 0x7F would be negative, pass the c < 0x20 test and be
    // escaped as control characters. As unsigned values they reach the output unchanged.
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04X", c);
          out += buf;
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

// Non-finite values need TOML's own spellings, which JSON number text lacks. The sign of a NaN is
// dropped.
std::string format_float(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  return json::double_text(value);
}

}  // namespace detail

// ---- TomlItem ---------------------------------------------------------------

namespace {
// Does no checking: d must be non-null and id must be a valid index into its nodes. Callers test
// data_ first, usually through is().
const Node& node_of(const DocumentData* d, std::uint32_t id) { return d->nodes[id]; }
}  // namespace

// An empty item is of no kind, so this returns false for it instead of touching a node. The typed
// getters and lookups build on that to accept empty items.
bool TomlItem::is(TomlKind kind) const { return data_ && node_of(data_, node_).kind == kind; }

// Unlike is(), this needs a non-empty item, as does table_form(). Code that may hold an empty one
// has to test it first, as copy_of and toml_values_equal do.
TomlKind TomlItem::kind() const { return node_of(data_, node_).kind; }
TomlTableForm TomlItem::table_form() const { return node_of(data_, node_).form; }

bool TomlItem::is_table() const { return is(TomlKind::Table) && node_of(data_, node_).form != TomlTableForm::Inline; }
bool TomlItem::is_inline_table() const {
  return is(TomlKind::Table) && node_of(data_, node_).form == TomlTableForm::Inline;
}
// Separates what can stand on the right of an equals sign from structure built by headers or
// dotted keys. Scalars, arrays and inline tables count as values; arrays of tables and the other
// table forms do not. source() and value_contains depend on this distinction.
bool TomlItem::is_value() const {
  if (!data_) return false;
  const Node& n = node_of(data_, node_);
  if (n.kind == TomlKind::ArrayOfTables) return false;
  if (n.kind == TomlKind::Table) return n.form == TomlTableForm::Inline;
  return true;
}

// The view borrows the string held by the node, so it must not outlive the document. A kind
// mismatch gives nullopt; no conversion is attempted.
std::optional<std::string_view> TomlItem::as_string() const {
  if (!is_string()) return std::nullopt;
  return std::string_view(node_of(data_, node_).str);
}
std::optional<std::int64_t> TomlItem::as_integer() const {
  if (!is_integer()) return std::nullopt;
  return node_of(data_, node_).integer;
}
std::optional<double> TomlItem::as_float() const {
  if (!is_float()) return std::nullopt;
  return node_of(data_, node_).flt;
}
std::optional<bool> TomlItem::as_boolean() const {
  if (!is_boolean()) return std::nullopt;
  return node_of(data_, node_).boolean;
}
std::optional<TomlDateTime> TomlItem::as_datetime() const {
  if (!is_datetime()) return std::nullopt;
  return node_of(data_, node_).datetime;
}

TomlItem TomlItem::get(std::string_view key) const {
  if (!is(TomlKind::Table)) return {};
  std::uint32_t id = data_->find_child(node_, key);
  if (id == kNoNode) return {};
  return {data_, id};
}

// A missing step yields an empty item, and get on an empty item is again empty, so the loop needs
// no early exit. An empty path returns this item itself.
TomlItem TomlItem::get(const TomlKeyPath& path) const {
  TomlItem it = *this;
  for (const auto& k : path) it = it.get(k);
  return it;
}

// An index past the end, or an item that is not an array, gives an empty item rather than an
// error.
TomlItem TomlItem::at(std::size_t index) const {
  if (!is(TomlKind::Array) && !is(TomlKind::ArrayOfTables)) return {};
  const Node& n = node_of(data_, node_);
  if (index >= n.children.size()) return {};
  return {data_, n.children[index]};
}

std::size_t TomlItem::size() const {
  if (!is(TomlKind::Table) && !is(TomlKind::Array) && !is(TomlKind::ArrayOfTables)) return 0;
  return node_of(data_, node_).children.size();
}

// Without Ascending, entries keep the order of the node's children. Ascending compares bytes, so
// "Z" sorts before "a". The key views borrow from the document.
std::vector<std::pair<std::string_view, TomlItem>> TomlItem::entries(TomlKeyOrder order) const {
  std::vector<std::pair<std::string_view, TomlItem>> out;
  if (!is(TomlKind::Table)) return out;
  for (std::uint32_t c : node_of(data_, node_).children) out.emplace_back(node_of(data_, c).key, TomlItem(data_, c));
  if (order == TomlKeyOrder::Ascending)
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

std::vector<std::string_view> TomlItem::keys(TomlKeyOrder order) const {
  std::vector<std::string_view> out;
  for (auto& [k, v] : entries(order)) out.push_back(k);
  return out;
}

std::vector<TomlItem> TomlItem::elements() const {
  std::vector<TomlItem> out;
  if (!is(TomlKind::Array) && !is(TomlKind::ArrayOfTables)) return out;
  for (std::uint32_t c : node_of(data_, node_).children) out.push_back(TomlItem(data_, c));
  return out;
}

// Returns the value exactly as written in the document, borrowed from its text. Items that are not
// values give an empty view.
std::string_view TomlItem::source() const {
  if (!is_value()) return {};
  const Node& n = node_of(data_, node_);
  // The node stores begin and end offsets while substr wants a length: 10 and 14 select four
  // characters.
  return std::string_view(data_->text).substr(n.value.begin, n.value.end - n.value.begin);
}

// Climbs from this node to the root, collecting keys leaf first, and reverses them at the end.
TomlKeyPath TomlItem::path() const {
  TomlKeyPath out;
  if (!data_) return out;
  for (std::uint32_t id = node_; id != kNoNode; id = node_of(data_, id).parent) {
    const Node& n = node_of(data_, id);
    // Only children of tables contribute a key. Array elements are skipped, so b inside any
    // element of [[a]] has the path a, b, and the element index is not recorded. The root has no
    // parent and adds nothing.
    if (n.parent != kNoNode && node_of(data_, n.parent).kind == TomlKind::Table) out.push_back(n.key);
  }
  std::reverse(out.begin(), out.end());
  return out;
}

// Recurses through the tree, passing the key order down to nested tables. An empty item becomes
// null, and date-times become their TOML text because JSON has no such type.
boost::json::value TomlItem::to_json(TomlKeyOrder order) const {
  if (!data_) return nullptr;
  const Node& n = node_of(data_, node_);
  switch (n.kind) {
    case TomlKind::String: return boost::json::value(boost::json::string_view(n.str));
    case TomlKind::Integer: return boost::json::value(n.integer);
    case TomlKind::Float:
      // JSON cannot express NaN or infinity, so both turn into null.
      if (!std::isfinite(n.flt)) return nullptr;
      return boost::json::value(n.flt);
    case TomlKind::Boolean: return boost::json::value(n.boolean);
    case TomlKind::DateTime: return boost::json::value(n.datetime.to_string());
    case TomlKind::Array:
    case TomlKind::ArrayOfTables: {
      boost::json::array arr;
      for (auto& e : elements()) arr.push_back(e.to_json(order));
      return arr;
    }
    case TomlKind::Table: {
      boost::json::object obj;
      for (auto& [k, v] : entries(order)) obj.emplace(k, v.to_json(order));
      return obj;
    }
  }
  return nullptr;
}

// ---- TomlValue --------------------------------------------------------------

TomlValue TomlValue::string(std::string text) {
  TomlValue v;
  v.kind_ = TomlKind::String;
  v.text_ = std::move(text);
  return v;
}
TomlValue TomlValue::integer(std::int64_t number) {
  TomlValue v;
  v.kind_ = TomlKind::Integer;
  v.integer_ = number;
  return v;
}
TomlValue TomlValue::floating(double number) {
  TomlValue v;
  v.kind_ = TomlKind::Float;
  v.float_ = number;
  return v;
}
TomlValue TomlValue::boolean(bool flag) {
  TomlValue v;
  v.kind_ = TomlKind::Boolean;
  v.boolean_ = flag;
  return v;
}
TomlValue TomlValue::datetime(TomlDateTime value) {
  TomlValue v;
  v.kind_ = TomlKind::DateTime;
  v.datetime_ = value;
  return v;
}
TomlValue TomlValue::array() {
  TomlValue v;
  v.kind_ = TomlKind::Array;
  return v;
}
TomlValue TomlValue::table(TomlTableStyle style) {
  TomlValue v;
  v.kind_ = TomlKind::Table;
  v.style_ = style;
  return v;
}

// Builds a deep, independent copy that no longer refers to the document. An empty item gives an
// empty table.
TomlValue TomlValue::copy_of(const TomlItem& item) {
  if (!item) return table();
  TomlValue v;
  switch (item.kind()) {
    case TomlKind::String: v = string(std::string(*item.as_string())); break;
    case TomlKind::Integer: v = integer(*item.as_integer()); break;
    case TomlKind::Float: v = floating(*item.as_float()); break;
    case TomlKind::Boolean: v = boolean(*item.as_boolean()); break;
    case TomlKind::DateTime: v = datetime(*item.as_datetime()); break;
    case TomlKind::Array:
      v = array();
      for (auto& e : item.elements()) v.elements_.push_back(copy_of(e));
      break;
    case TomlKind::ArrayOfTables:
      v = array();
      for (auto& e : item.elements()) {
        TomlValue t = copy_of(e);
        // The copy turns an array of tables into an ordinary array, whose elements can only be
        // written as inline tables, so the style taken from each element is overridden.
        t.style_ = TomlTableStyle::Inline;
        v.elements_.push_back(std::move(t));
      }
      return v;
    case TomlKind::Table: {
      TomlTableStyle style = TomlTableStyle::Header;
      switch (item.table_form()) {
        case TomlTableForm::Inline: style = TomlTableStyle::Inline; break;
        case TomlTableForm::Implicit: style = TomlTableStyle::Implicit; break;
        case TomlTableForm::Dotted: style = TomlTableStyle::Dotted; break;
        default: break;
      }
      v = table(style);
      for (auto& [k, e] : item.entries()) v.members_.emplace_back(std::string(k), copy_of(e));
      break;
    }
  }
  // Keeping the original text lets to_inline_text reproduce the author's spelling, such as 0xFF
  // instead of 255. Nested values keep their own text too, which is used once a change to the
  // container discards the outer one.
  if (item.is_value()) v.source_ = std::string(item.source());
  return v;
}

// A null at any depth fails the whole conversion, because the first nested error is returned at
// once. The style applies to a top-level object; scalars and arrays ignore it.
TomlResult<TomlValue> TomlValue::from_json(const boost::json::value& value, TomlTableStyle style) {
  switch (value.kind()) {
    case boost::json::kind::null: return toml_failure({"TOML has no null value"});
    case boost::json::kind::bool_: return boolean(value.get_bool());
    case boost::json::kind::int64: return integer(value.get_int64());
    case boost::json::kind::uint64: {
      std::uint64_t u = value.get_uint64();
      // TOML integers are stored as signed 64-bit. 9223372036854775807 still fits and stays an
      // integer, while 9223372036854775808 becomes a float, which may round the low digits of
      // larger numbers.
      if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return floating(static_cast<double>(u));
      return integer(static_cast<std::int64_t>(u));
    }
    case boost::json::kind::double_: return floating(value.get_double());
    case boost::json::kind::string: return string(std::string(value.get_string()));
    case boost::json::kind::array: {
      TomlValue arr = array();
      for (const auto& e : value.get_array()) {
        // Tables inside an array have to be inline, whatever style the caller asked for.
        auto el = from_json(e, TomlTableStyle::Inline);
        if (!el) return el;
        arr.elements_.push_back(std::move(*el));
      }
      return arr;
    }
    case boost::json::kind::object: {
      TomlValue t = table(style);
      // Once a table is inline, everything below it must be inline as well. Under any other style,
      // nested objects get headers.
      TomlTableStyle inner = style == TomlTableStyle::Inline ? TomlTableStyle::Inline : TomlTableStyle::Header;
      for (const auto& m : value.get_object()) {
        auto el = from_json(m.value(), inner);
        if (!el) return el;
        // Appending without a search is enough here, since a JSON object holds each key once.
        t.members_.emplace_back(std::string(m.key()), std::move(*el));
      }
      return t;
    }
  }
  return toml_failure({"unsupported JSON value"});
}

// Meant for arrays, as elements_ is written out only for the array kinds. The result refers to the
// stored element, so nested content can be filled in place.
TomlValue& TomlValue::push_back(TomlValue element) {
  // to_inline_text prefers the kept text, so leaving it would print the array without the new
  // element.
  source_.reset();
  elements_.push_back(std::move(element));
  return elements_.back();
}

// Replacing an existing key keeps its position, and a new key goes to the end. The search also
// keeps keys unique, which the output needs because TOML forbids duplicate keys.
TomlValue& TomlValue::set(std::string key, TomlValue value) {
  source_.reset();
  for (auto& [k, v] : members_) {
    if (k == key) {
      v = std::move(value);
      return v;
    }
  }
  members_.emplace_back(std::move(key), std::move(value));
  return members_.back().second;
}

bool TomlValue::erase(std::string_view key) {
  for (auto it = members_.begin(); it != members_.end(); ++it) {
    if (it->first == key) {
      // The kept text is dropped only when a member is really removed; erasing an absent key
      // leaves the original spelling intact.
      source_.reset();
      members_.erase(it);
      return true;
    }
  }
  return false;
}

const TomlValue* TomlValue::find(std::string_view key) const {
  for (const auto& [k, v] : members_) {
    if (k == key) return &v;
  }
  return nullptr;
}
TomlValue* TomlValue::find(std::string_view key) {
  for (auto& [k, v] : members_) {
    if (k == key) return &v;
  }
  return nullptr;
}

// Writes the value in its inline form, with no regard to table style. Kept source text wins over
// the fields, which is why the mutators reset it. A table with a = 1 and b = [1, 2] gives { a = 1,
// b = [1, 2] }.
std::string TomlValue::to_inline_text() const {
  if (source_) return *source_;
  std::string out;
  switch (kind_) {
    case TomlKind::String: detail::append_basic_string(out, text_); break;
    case TomlKind::Integer: out = std::to_string(integer_); break;
    case TomlKind::Float: out = detail::format_float(float_); break;
    case TomlKind::Boolean: out = boolean_ ? "true" : "false"; break;
    case TomlKind::DateTime: out = datetime_.to_string(); break;
    case TomlKind::Array:
    case TomlKind::ArrayOfTables:
      out = "[";
      for (std::size_t i = 0; i < elements_.size(); ++i) {
        if (i) out += ", ";
        out += elements_[i].to_inline_text();
      }
      out += "]";
      break;
    case TomlKind::Table:
      if (members_.empty()) return "{}";
      out = "{ ";
      for (std::size_t i = 0; i < members_.size(); ++i) {
        if (i) out += ", ";
        out += format_toml_key(members_[i].first);
        out += " = ";
        out += members_[i].second.to_inline_text();
      }
      out += " }";
      break;
  }
  return out;
}

// ---- comparisons -------------------------------------------------------------

namespace {

// Kinds must match first, so the integer 1 and the float 1.0 differ. Container kinds always give
// false here; toml_values_equal handles them itself.
bool scalar_equal(const Node& a, const Node& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case TomlKind::String: return a.str == b.str;
    case TomlKind::Integer: return a.integer == b.integer;
    // NaN never equals itself under ==, so without the second test a document containing nan would
    // not compare equal to itself.
    case TomlKind::Float: return a.flt == b.flt || (std::isnan(a.flt) && std::isnan(b.flt));
    case TomlKind::Boolean: return a.boolean == b.boolean;
    case TomlKind::DateTime: return a.datetime == b.datetime;
    default: return false;
  }
}

// Tests whether the pattern is a subset of the target: extra table keys and array elements in the
// target are ignored, while scalars must be equal.
bool value_contains(const TomlItem& target, const TomlItem& pattern) {
  if (!target.is_value() || !pattern.is_value()) return false;
  if (pattern.is_inline_table()) {
    if (!target.is_inline_table()) return false;
    for (auto& [k, p] : pattern.entries()) {
      // A key the target lacks yields an empty item, which fails the is_value check in the
      // recursive call.
      if (!value_contains(target.get(k), p)) return false;
    }
    return true;
  }
  if (pattern.is_array()) {
    if (!target.is_array()) return false;
    auto targets = target.elements();
    // Order does not matter, so [2, 1] is contained in [1, 2]. Each target element may answer for
    // one pattern element only, so [1, 1] is not contained in [1, 2].
    std::vector<bool> used(targets.size(), false);
    for (const auto& p : pattern.elements()) {
      bool found = false;
      for (std::size_t i = 0; i < targets.size(); ++i) {
        if (!used[i] && value_contains(targets[i], p)) {
          used[i] = true;
          found = true;
          break;
        }
      }
      if (!found) return false;
    }
    return true;
  }
  return toml_values_equal(target, pattern);
}

// Applies the same subset rule to whole tables, descending key by key and leaving everything that
// is not table-like to value_contains. A missing key comes back empty and fails the first check.
bool item_contains(const TomlItem& target, const TomlItem& pattern) {
  if (!target || !pattern) return false;
  if (pattern.is_table_like()) {
    if (!target.is_table_like()) return false;
    for (auto& [k, p] : pattern.entries()) {
      if (!item_contains(target.get(k), p)) return false;
    }
    return true;
  }
  return value_contains(target, pattern);
}

}  // namespace

// Compares meaning, not spelling: table form and key order are ignored, while array order counts.
// Two empty items are equal; an empty one never equals a present one.
bool toml_values_equal(const TomlItem& a, const TomlItem& b) {
  if (!a || !b) return !a && !b;
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case TomlKind::Array:
    case TomlKind::ArrayOfTables: {
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (!toml_values_equal(a.at(i), b.at(i))) return false;
      }
      return true;
    }
    case TomlKind::Table: {
      // With equal sizes and unique keys, finding each key of a in b is sufficient, so no second
      // pass from b is needed. A key missing from b gives an empty item, which compares unequal.
      if (a.size() != b.size()) return false;
      for (auto& [k, v] : a.entries()) {
        if (!toml_values_equal(v, b.get(k))) return false;
      }
      return true;
    }
    default: return scalar_equal(node_of(a.data_, a.node_), node_of(b.data_, b.node_));
  }
}

bool toml_item_contains(const TomlItem& target, const TomlItem& pattern) {
  return item_contains(target, pattern);
}

bool toml_value_contains(const TomlItem& target, const TomlItem& pattern) {
  return value_contains(target, pattern);
}

}  // namespace velmora::formats
