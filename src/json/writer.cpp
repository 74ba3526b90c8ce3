#include "json/writer.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "json/number.hpp"

namespace velmora::json {

// ---------------------------------------------------------------- buffer

namespace {

// Room made at least on each growth, so that small values need one step.
constexpr std::size_t kMinRoom = 256;

}  // namespace

void OutputBuffer::finish() {
  if (!p_) return;
  s_->resize(static_cast<std::size_t>(p_ - s_->data()));
  p_ = e_ = nullptr;
}

void OutputBuffer::put(std::string_view t) {
  room(t.size());
  std::memcpy(p_, t.data(), t.size());
  p_ += t.size();
}

void OutputBuffer::raw(const char* t, std::size_t n) {
  std::memcpy(p_, t, n);
  p_ += n;
}

void OutputBuffer::grow(std::size_t n) {
  std::size_t used = s_->size();
  if (p_) used = static_cast<std::size_t>(p_ - s_->data());
  else start_ = used;
  // Doubling what this buffer wrote keeps the zero-filling of new room
  // and the copies of reallocation proportional to the text.
  std::size_t size = used + std::max(n + kMinRoom, used - start_);
  s_->resize(size);
  p_ = s_->data() + used;
  e_ = s_->data() + size;
}

namespace {

using Out = OutputBuffer;

// ---------------------------------------------------------------- scalars

constexpr char kHex[] = "0123456789abcdef";

// For each byte a JSON string must escape, the letter after the backslash;
// 'u' for those written as \u00XX.
constexpr auto kEscapes = [] {
  std::array<char, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 'u';
  t['"'] = '"';
  t['\\'] = '\\';
  t['\b'] = 'b';
  t['\f'] = 'f';
  t['\n'] = 'n';
  t['\r'] = 'r';
  t['\t'] = 't';
  return t;
}();

// Index of the first byte in [p, p+16) that a JSON string must escape
// ('"', '\\' or below 0x20), or 16 when there is none.
inline unsigned first_escape16(const char* p) noexcept {
#ifdef __SSE2__
  __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  __m128i quote = _mm_cmpeq_epi8(x, _mm_set1_epi8('"'));
  __m128i slash = _mm_cmpeq_epi8(x, _mm_set1_epi8('\\'));
  __m128i ctl = _mm_cmpeq_epi8(_mm_min_epu8(x, _mm_set1_epi8(0x1F)), x);
  unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(quote, slash), ctl)));
  return mask ? static_cast<unsigned>(__builtin_ctz(mask)) : 16u;
#else
  for (unsigned i = 0; i < 16; ++i) {
    auto c = static_cast<unsigned char>(p[i]);
    if (c == '"' || c == '\\' || c < 0x20) return i;
  }
  return 16;
#endif
}

void put_string(Out& out, std::string_view text) {
  // Room beyond the rest of the text: a whole block of 16, the closing
  // quote and one escape. It is made at the start and after each escape;
  // clean bytes are copied one for one, so blocks are copied whole and
  // only the clean part counts. The cursor is kept in a local, which
  // stores through char pointers cannot alias.
  constexpr std::size_t kSlack = 24;
  const char* s = text.data();
  const char* const end = s + text.size();
  out.room(text.size() + kSlack);
  char* d = out.cursor();
  const char* limit = out.limit();
  *d++ = '"';
  for (;;) {
    auto left = static_cast<std::size_t>(end - s);
    unsigned i;
    if (left >= 16) {
      i = first_escape16(s);
      std::memcpy(d, s, 16);
    } else {
      // The tail, byte by byte: no read past the text.
      i = 0;
      while (i < left && !kEscapes[static_cast<unsigned char>(s[i])]) {
        d[i] = s[i];
        ++i;
      }
    }
    d += i;
    s += i;
    if (i == 16) continue;
    if (s == end) break;
    auto c = static_cast<unsigned char>(*s++);
    if (static_cast<std::size_t>(limit - d) < static_cast<std::size_t>(end - s) + kSlack) {
      out.cursor() = d;
      out.room(static_cast<std::size_t>(end - s) + kSlack);
      d = out.cursor();
      limit = out.limit();
    }
    // Two-byte escapes from a table, no branch per kind; the rest as \u00XX.
    char second = kEscapes[c];
    d[0] = '\\';
    d[1] = second;
    if (second != 'u') [[likely]] {
      d += 2;
    } else {
      d[2] = '0';
      d[3] = '0';
      d[4] = kHex[c >> 4];
      d[5] = kHex[c & 0xF];
      d += 6;
    }
  }
  *d++ = '"';
  out.cursor() = d;
}

template <class Int>
inline void put_int(Out& out, Int n) {
  out.room(24);
  char*& p = out.cursor();
  p = std::to_chars(p, p + 24, n).ptr;
}

inline void put_float(Out& out, double d) {
  // Non-finite numbers have no JSON form; they are written as null.
  if (!std::isfinite(d)) {
    out.put("null");
    return;
  }
  out.room(kDoubleBufferSize);
  out.cursor() += format_double(d, out.cursor());
}

inline void put_bool(Out& out, bool b) { out.put(b ? std::string_view("true") : std::string_view("false")); }

inline void put_scalar(Out& out, const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::null: out.put("null"); break;
    case boost::json::kind::bool_: put_bool(out, v.get_bool()); break;
    case boost::json::kind::int64: put_int(out, v.get_int64()); break;
    case boost::json::kind::uint64: put_int(out, v.get_uint64()); break;
    case boost::json::kind::double_: put_float(out, v.get_double()); break;
    case boost::json::kind::string: put_string(out, v.get_string()); break;
    default: break;
  }
}

// ---------------------------------------------------------------- layout
//
// The one layout of every writer. Entries of a container are separated by
// ","; in the pretty form each entry starts on a line of its own, indented
// two spaces per level, a key is followed by ": " instead of ":", and a
// container with entries closes on a line of its own. An empty container
// is "{}" or "[]" in both forms.

template <bool Pretty>
inline void begin_entry(Out& out, bool first, std::size_t depth) {
  if constexpr (Pretty) {
    out.room(2 + depth * 2);
    if (!first) out.raw(',');
    out.raw('\n');
    std::memset(out.cursor(), ' ', depth * 2);
    out.cursor() += depth * 2;
  } else if (!first) {
    out.put(',');
  }
}

template <bool Pretty>
inline void put_key(Out& out, std::string_view key) {
  put_string(out, key);
  if constexpr (Pretty) out.put(": ");
  else out.put(':');
}

// `depth` is the level of the container itself.
template <bool Pretty>
inline void close_container(Out& out, char bracket, bool has_entries, std::size_t depth) {
  if constexpr (Pretty) {
    if (has_entries) begin_entry<true>(out, true, depth);
  }
  out.put(bracket);
}

bool key_less(const boost::json::key_value_pair* a, const boost::json::key_value_pair* b) {
  return a->key() < b->key();  // char_traits<char> compares bytes unsigned
}

// A whole value at `depth`. With `Sorted`, every object's members are
// written in key order (stable); the value itself is left as it is.
template <bool Pretty, bool Sorted>
void put_value(Out& out, const boost::json::value& v, std::size_t depth) {
  if (const auto* obj = v.if_object()) {
    out.put('{');
    bool first = true;
    auto put_member = [&](const boost::json::key_value_pair& member) {
      begin_entry<Pretty>(out, first, depth + 1);
      first = false;
      put_key<Pretty>(out, member.key());
      put_value<Pretty, Sorted>(out, member.value(), depth + 1);
    };
    if constexpr (Sorted) {
      std::vector<const boost::json::key_value_pair*> members;
      members.reserve(obj->size());
      for (const auto& member : *obj) members.push_back(&member);
      std::stable_sort(members.begin(), members.end(), key_less);
      for (const auto* member : members) put_member(*member);
    } else {
      for (const auto& member : *obj) put_member(member);
    }
    close_container<Pretty>(out, '}', !first, depth);
  } else if (const auto* arr = v.if_array()) {
    out.put('[');
    bool first = true;
    for (const auto& element : *arr) {
      begin_entry<Pretty>(out, first, depth + 1);
      first = false;
      put_value<Pretty, Sorted>(out, element, depth + 1);
    }
    close_container<Pretty>(out, ']', !first, depth);
  } else {
    put_scalar(out, v);
  }
}

template <bool Pretty, bool Sorted>
void append_value(std::string& out, const boost::json::value& value) {
  Out o(out);
  put_value<Pretty, Sorted>(o, value, 0);
}

template <bool Pretty, bool Sorted>
std::string write_value(const boost::json::value& value) {
  std::string out;
  append_value<Pretty, Sorted>(out, value);
  return out;
}

}  // namespace

void append_string_literal(std::string& out, std::string_view text) {
  Out o(out);
  put_string(o, text);
}

void append_compact(std::string& out, const boost::json::value& value) { append_value<false, false>(out, value); }

std::string write_compact(const boost::json::value& value) { return write_value<false, false>(value); }

void append_sorted_compact(std::string& out, const boost::json::value& value) { append_value<false, true>(out, value); }

void append_pretty(std::string& out, const boost::json::value& value) { append_value<true, false>(out, value); }

std::string write_pretty(const boost::json::value& value) { return write_value<true, false>(value); }

// Printing in key order gives the text of the sorted copy without making it.
std::string write_sorted_pretty(const boost::json::value& value) { return write_value<true, true>(value); }

void sort_json_keys_in_place(boost::json::value& value) {
  if (value.is_array()) {
    for (auto& element : value.get_array()) sort_json_keys_in_place(element);
    return;
  }
  if (!value.is_object()) return;
  auto& obj = value.get_object();
  std::vector<boost::json::key_value_pair*> members;
  members.reserve(obj.size());
  for (auto& member : obj) members.push_back(&member);
  std::stable_sort(members.begin(), members.end(), key_less);
  boost::json::object sorted(obj.storage());
  sorted.reserve(obj.size());
  for (auto* member : members) {
    sort_json_keys_in_place(member->value());
    sorted.emplace(member->key(), std::move(member->value()));
  }
  obj = std::move(sorted);
}

boost::json::value sort_json_keys(const boost::json::value& value) {
  boost::json::value copy = value;
  sort_json_keys_in_place(copy);
  return copy;
}

// ---------------------------------------------------------------- Writer

void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (has_entries_.empty()) return;
  bool first = !has_entries_.back();
  has_entries_.back() = 1;
  if (pretty_) begin_entry<true>(out_, first, has_entries_.size());
  else begin_entry<false>(out_, first, has_entries_.size());
}

// A complete top-level value leaves the string holding exactly the text.
void Writer::after_value() {
  if (has_entries_.empty()) out_.finish();
}

void Writer::null() {
  before_value();
  out_.put("null");
  after_value();
}

void Writer::boolean(bool b) {
  before_value();
  put_bool(out_, b);
  after_value();
}

void Writer::int64(std::int64_t n) {
  before_value();
  put_int(out_, n);
  after_value();
}

void Writer::uint64(std::uint64_t n) {
  before_value();
  put_int(out_, n);
  after_value();
}

void Writer::float64(double d) {
  before_value();
  put_float(out_, d);
  after_value();
}

void Writer::string(std::string_view s) {
  before_value();
  put_string(out_, s);
  after_value();
}

void Writer::value(const boost::json::value& v) {
  before_value();
  if (pretty_) put_value<true, false>(out_, v, has_entries_.size());
  else put_value<false, false>(out_, v, has_entries_.size());
  after_value();
}

void Writer::begin_object() {
  before_value();
  out_.put('{');
  has_entries_.push_back(0);
}

void Writer::key(std::string_view k) {
  bool first = !has_entries_.back();
  has_entries_.back() = 1;
  if (pretty_) {
    begin_entry<true>(out_, first, has_entries_.size());
    put_key<true>(out_, k);
  } else {
    begin_entry<false>(out_, first, has_entries_.size());
    put_key<false>(out_, k);
  }
  after_key_ = true;
}

void Writer::end_container(char bracket) {
  bool any = has_entries_.back();
  has_entries_.pop_back();
  if (pretty_) close_container<true>(out_, bracket, any, has_entries_.size());
  else close_container<false>(out_, bracket, any, has_entries_.size());
  after_value();
}

void Writer::end_object() { end_container('}'); }

void Writer::begin_array() {
  before_value();
  out_.put('[');
  has_entries_.push_back(0);
}

void Writer::end_array() { end_container(']'); }

}  // namespace velmora::json
