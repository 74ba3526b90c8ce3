#include "json/writer.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "json/number.hpp"

namespace velmora::json {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// An output cursor over a std::string: room is made in large steps and the
// string is cut to the written length at the end, so that the hot loops
// write through a pointer instead of checking capacity per byte.
class Out {
 public:
  explicit Out(std::string& s) : s_(s) {
    std::size_t used = s_.size();
    s_.resize(used + 4096);
    p_ = s_.data() + used;
    e_ = s_.data() + s_.size();
  }
  ~Out() { s_.resize(static_cast<std::size_t>(p_ - s_.data())); }
  Out(const Out&) = delete;
  Out& operator=(const Out&) = delete;

  [[gnu::always_inline]] void room(std::size_t n) {
    if (static_cast<std::size_t>(e_ - p_) < n) [[unlikely]] grow(n);
  }
  void put(char c) {
    room(1);
    *p_++ = c;
  }
  void put(std::string_view t) {
    room(t.size());
    std::memcpy(p_, t.data(), t.size());
    p_ += t.size();
  }
  // Unchecked writes after room() was made.
  void raw(char c) { *p_++ = c; }
  void raw(const char* t, std::size_t n) {
    std::memcpy(p_, t, n);
    p_ += n;
  }
  char*& cursor() { return p_; }
  std::size_t free() const { return static_cast<std::size_t>(e_ - p_); }

 private:
  [[gnu::noinline]] void grow(std::size_t n) {
    std::size_t used = static_cast<std::size_t>(p_ - s_.data());
    s_.resize(std::max(s_.size() * 2, used + n + 4096));
    p_ = s_.data() + used;
    e_ = s_.data() + s_.size();
  }
  std::string& s_;
  char* p_;
  char* e_;
};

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
  const char* p = text.data();
  const char* end = p + text.size();
  // Room for the rest of the text plus a block of slack is made at the
  // start and after each escape; clean bytes are copied one for one, so
  // the copying loops need no checks of their own.
  constexpr std::size_t kSlack = 24;
  out.room(text.size() + kSlack);
  out.raw('"');
  while (p < end) {
    if (end - p >= 16) {
      unsigned i = first_escape16(p);
      out.raw(p, 16);  // a whole block is written; only i bytes count
      out.cursor() -= 16 - i;
      p += i;
      if (i == 16) continue;
    } else {
      auto c = static_cast<unsigned char>(*p);
      if (c != '"' && c != '\\' && c >= 0x20) {
        out.raw(*p++);
        continue;
      }
    }
    auto c = static_cast<unsigned char>(*p++);
    out.room(static_cast<std::size_t>(end - p) + kSlack);
    switch (c) {
      case '"': out.raw("\\\"", 2); break;
      case '\\': out.raw("\\\\", 2); break;
      case '\b': out.raw("\\b", 2); break;
      case '\f': out.raw("\\f", 2); break;
      case '\n': out.raw("\\n", 2); break;
      case '\r': out.raw("\\r", 2); break;
      case '\t': out.raw("\\t", 2); break;
      default: {
        char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out.raw(esc, 6);
      }
    }
  }
  out.raw('"');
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

inline void put_scalar(Out& out, const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::null: out.put("null"); break;
    case boost::json::kind::bool_: out.put(v.get_bool() ? std::string_view("true") : std::string_view("false")); break;
    case boost::json::kind::int64: put_int(out, v.get_int64()); break;
    case boost::json::kind::uint64: put_int(out, v.get_uint64()); break;
    case boost::json::kind::double_: put_float(out, v.get_double()); break;
    case boost::json::kind::string: put_string(out, v.get_string()); break;
    default: break;
  }
}

void put_indent(Out& out, std::size_t depth) {
  out.room(1 + depth * 2);
  out.raw('\n');
  std::memset(out.cursor(), ' ', depth * 2);
  out.cursor() += depth * 2;
}

bool key_less(const boost::json::key_value_pair* a, const boost::json::key_value_pair* b) {
  return a->key() < b->key();  // char_traits<char> compares bytes unsigned
}

// With `Sorted`, every object's members are written in key order (stable);
// the value itself is left as it is.
template <bool Sorted = false>
void put_compact(Out& out, const boost::json::value& v) {
  if (v.is_object()) {
    out.put('{');
    bool first = true;
    auto put_member = [&](const boost::json::key_value_pair& member) {
      if (!first) out.put(',');
      first = false;
      put_string(out, member.key());
      out.put(':');
      put_compact<Sorted>(out, member.value());
    };
    const auto& obj = v.get_object();
    if constexpr (Sorted) {
      std::vector<const boost::json::key_value_pair*> members;
      members.reserve(obj.size());
      for (const auto& member : obj) members.push_back(&member);
      std::stable_sort(members.begin(), members.end(), key_less);
      for (const auto* member : members) put_member(*member);
    } else {
      for (const auto& member : obj) put_member(member);
    }
    out.put('}');
  } else if (v.is_array()) {
    out.put('[');
    bool first = true;
    for (const auto& element : v.get_array()) {
      if (!first) out.put(',');
      first = false;
      put_compact<Sorted>(out, element);
    }
    out.put(']');
  } else {
    put_scalar(out, v);
  }
}

void put_pretty(Out& out, const boost::json::value& v, std::size_t depth) {
  if (v.is_object()) {
    const auto& obj = v.get_object();
    if (obj.empty()) {
      out.put("{}");
      return;
    }
    out.put('{');
    bool first = true;
    for (const auto& member : obj) {
      if (!first) out.put(',');
      first = false;
      put_indent(out, depth + 1);
      put_string(out, member.key());
      out.put(": ");
      put_pretty(out, member.value(), depth + 1);
    }
    put_indent(out, depth);
    out.put('}');
  } else if (v.is_array()) {
    const auto& arr = v.get_array();
    if (arr.empty()) {
      out.put("[]");
      return;
    }
    out.put('[');
    bool first = true;
    for (const auto& element : arr) {
      if (!first) out.put(',');
      first = false;
      put_indent(out, depth + 1);
      put_pretty(out, element, depth + 1);
    }
    put_indent(out, depth);
    out.put(']');
  } else {
    put_scalar(out, v);
  }
}

}  // namespace

void append_string_literal(std::string& out, std::string_view text) {
  Out o(out);
  put_string(o, text);
}

void append_compact(std::string& out, const boost::json::value& v) {
  Out o(out);
  put_compact(o, v);
}

std::string write_compact(const boost::json::value& value) {
  std::string out;
  append_compact(out, value);
  return out;
}

void append_sorted_compact(std::string& out, const boost::json::value& v) {
  Out o(out);
  put_compact<true>(o, v);
}

void append_pretty(std::string& out, const boost::json::value& value) {
  Out o(out);
  put_pretty(o, value, 0);
}

std::string write_pretty(const boost::json::value& value) {
  std::string out;
  append_pretty(out, value);
  return out;
}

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

std::string write_sorted_pretty(const boost::json::value& value) { return write_pretty(sort_json_keys(value)); }

// ---------------------------------------------------------------- Writer

void Writer::newline_indent(std::size_t depth) {
  out_.push_back('\n');
  out_.append(depth * 2, ' ');
}

void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (has_entries_.empty()) return;
  if (has_entries_.back()) out_.push_back(',');
  has_entries_.back() = 1;
  if (pretty_) newline_indent(has_entries_.size());
}

void Writer::null() {
  before_value();
  out_ += "null";
}
void Writer::boolean(bool b) {
  before_value();
  out_ += b ? "true" : "false";
}
void Writer::int64(std::int64_t n) {
  before_value();
  Out o(out_);
  put_int(o, n);
}
void Writer::uint64(std::uint64_t n) {
  before_value();
  Out o(out_);
  put_int(o, n);
}
void Writer::float64(double d) {
  before_value();
  Out o(out_);
  put_float(o, d);
}
void Writer::string(std::string_view s) {
  before_value();
  append_string_literal(out_, s);
}
void Writer::value(const boost::json::value& v) {
  before_value();
  Out o(out_);
  if (pretty_) put_pretty(o, v, has_entries_.size());
  else put_compact(o, v);
}

void Writer::begin_object() {
  before_value();
  out_.push_back('{');
  has_entries_.push_back(0);
}

void Writer::key(std::string_view k) {
  if (has_entries_.back()) out_.push_back(',');
  has_entries_.back() = 1;
  if (pretty_) newline_indent(has_entries_.size());
  append_string_literal(out_, k);
  out_ += pretty_ ? ": " : ":";
  after_key_ = true;
}

void Writer::end_object() {
  bool any = has_entries_.back();
  has_entries_.pop_back();
  if (pretty_ && any) newline_indent(has_entries_.size());
  out_.push_back('}');
}

void Writer::begin_array() {
  before_value();
  out_.push_back('[');
  has_entries_.push_back(0);
}

void Writer::end_array() {
  bool any = has_entries_.back();
  has_entries_.pop_back();
  if (pretty_ && any) newline_indent(has_entries_.size());
  out_.push_back(']');
}

}  // namespace velmora::json
