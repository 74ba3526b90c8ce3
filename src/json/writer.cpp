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
  // Doubling what this buffer wrote keeps the copies of reallocation
  // proportional to the text.
  std::size_t size = used + std::max(n + kMinRoom, used - start_);
  // New room is written before it is read: no need to zero it.
  s_->resize_and_overwrite(size, [](char*, std::size_t count) { return count; });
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

// Bit i set for each byte i of the 16 at p that a JSON string must escape
// ('"', '\\' or below 0x20).
inline unsigned escape_mask16(const char* p) noexcept {
#ifdef __SSE2__
  __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  __m128i quote = _mm_cmpeq_epi8(x, _mm_set1_epi8('"'));
  __m128i slash = _mm_cmpeq_epi8(x, _mm_set1_epi8('\\'));
  __m128i ctl = _mm_cmpeq_epi8(_mm_min_epu8(x, _mm_set1_epi8(0x1F)), x);
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(quote, slash), ctl)));
#else
  unsigned mask = 0;
  for (unsigned i = 0; i < 16; ++i) {
    if (kEscapes[static_cast<unsigned char>(p[i])]) mask |= 1u << i;
  }
  return mask;
#endif
}

// The same for the 32 bytes at p.
inline std::uint32_t escape_mask32(const char* p) noexcept {
  return escape_mask16(p) | (static_cast<std::uint32_t>(escape_mask16(p + 16)) << 16);
}

// Writes the escape of c at d; returns its length. Two-byte escapes come
// from a table, no branch per kind; the rest as \u00XX.
inline unsigned put_escape(char* d, unsigned char c) noexcept {
  char second = kEscapes[c];
  d[0] = '\\';
  d[1] = second;
  if (second != 'u') [[likely]] return 2;
  d[2] = '0';
  d[3] = '0';
  d[4] = kHex[c >> 4];
  d[5] = kHex[c & 0xF];
  return 6;
}

// A block of text scanned at once, and the largest output of one: every
// byte as \u00XX.
constexpr std::size_t kBlock = 32;
constexpr std::size_t kBlockOut = kBlock * 6;

// Writes one block (32 bytes at blk, of which the first n are text) with
// the escapes its mask marks, and returns the new cursor. Clean runs are
// copied 32 bytes at a time from blk, which is readable for 64 bytes, so
// the cursor needs 32 bytes of slack beyond the block's output.
inline char* put_block(char* d, const char* blk, unsigned n, std::uint32_t mask) noexcept {
  unsigned pos = 0;
  while (mask) {
    unsigned i = static_cast<unsigned>(__builtin_ctz(mask));
    std::memcpy(d, blk + pos, kBlock);
    d += i - pos;
    d += put_escape(d, static_cast<unsigned char>(blk[i]));
    pos = i + 1;
    mask &= mask - 1;
  }
  std::memcpy(d, blk + pos, kBlock);
  return d + (n - pos);
}

void put_string(Out& out, std::string_view text) {
  // The room kept ahead of the cursor: the rest of the text, the closing
  // quote and a block's slack. A clean block writes as many bytes as it
  // reads, which keeps that room, so it is copied without a check; a block
  // with escapes first makes room for its worst case. The cursor is kept in
  // a local, which stores through char pointers cannot alias.
  constexpr std::size_t kSlack = kBlock + 2;
  const char* s = text.data();
  const char* const end = s + text.size();
  out.room(text.size() + kSlack);
  char* d = out.cursor();
  const char* limit = out.limit();
  *d++ = '"';
  auto make_room = [&](std::size_t rest) {
    if (static_cast<std::size_t>(limit - d) < rest + kBlockOut + kSlack) [[unlikely]] {
      out.cursor() = d;
      out.room(rest + kBlockOut + kSlack);
      d = out.cursor();
      limit = out.limit();
    }
  };
  // Blocks of the text itself while two remain (a clean run read from
  // inside a block may reach a block's length past it).
  while (end - s >= static_cast<std::ptrdiff_t>(2 * kBlock)) {
    std::uint32_t mask = escape_mask32(s);
    if (mask == 0) [[likely]] {
      std::memcpy(d, s, kBlock);
      d += kBlock;
    } else {
      make_room(static_cast<std::size_t>(end - s));
      d = put_block(d, s, kBlock, mask);
    }
    s += kBlock;
  }
  // Then blocks of 32 or 16 bytes from a copy, and the last bytes one by
  // one (short keys mostly).
  while (end - s >= 16) {
    alignas(16) char blk[2 * kBlock] = {};
    unsigned n = end - s >= static_cast<std::ptrdiff_t>(kBlock) ? kBlock : 16;
    if (n == kBlock) std::memcpy(blk, s, kBlock);
    else std::memcpy(blk, s, 16);
    std::uint32_t mask = escape_mask32(blk) & static_cast<std::uint32_t>((std::uint64_t{1} << n) - 1);
    make_room(static_cast<std::size_t>(end - s));
    d = put_block(d, blk, n, mask);
    s += n;
  }
  for (; s < end; ++s) {
    auto c = static_cast<unsigned char>(*s);
    if (!kEscapes[c]) [[likely]] {
      *d++ = static_cast<char>(c);
    } else {
      make_room(static_cast<std::size_t>(end - s));
      d += put_escape(d, c);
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
      // Most objects are small: their order is found on the stack, by an
      // insertion sort (stable, no buffer), instead of a vector and
      // stable_sort's buffer per object.
      constexpr std::size_t kSmall = 32;
      const boost::json::key_value_pair* small[kSmall];
      std::vector<const boost::json::key_value_pair*> large;
      const boost::json::key_value_pair** members = small;
      const std::size_t n = obj->size();
      if (n > kSmall) {
        large.resize(n);
        members = large.data();
      }
      std::size_t i = 0;
      for (const auto& member : *obj) members[i++] = &member;
      if (n > kSmall) {
        std::stable_sort(members, members + n, key_less);
      } else {
        for (std::size_t j = 1; j < n; ++j) {
          const auto* m = members[j];
          std::size_t k = j;
          for (; k > 0 && key_less(m, members[k - 1]); --k) members[k] = members[k - 1];
          members[k] = m;
        }
      }
      for (std::size_t j = 0; j < n; ++j) put_member(*members[j]);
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

// A size that the text of `v` at `depth` seldom exceeds, walked without
// reading the strings' bytes: room made once for it spares the copies of
// growing. Strings count an eighth more for their escapes, numbers their
// usual length; a longer text still grows as usual.
template <bool Pretty>
std::size_t estimate_size(const boost::json::value& v, std::size_t depth) {
  auto text = [](std::size_t n) { return n + n / 8 + 2; };
  // Separator, line break and indentation of an entry.
  const std::size_t entry = Pretty ? 2 + 2 * (depth + 1) : 1;
  switch (v.kind()) {
    case boost::json::kind::object: {
      std::size_t n = 2 + (Pretty ? 1 + 2 * depth : 0);
      for (const auto& member : v.get_object())
        n += entry + text(member.key().size()) + 2 + estimate_size<Pretty>(member.value(), depth + 1);
      return n;
    }
    case boost::json::kind::array: {
      std::size_t n = 2 + (Pretty ? 1 + 2 * depth : 0);
      for (const auto& element : v.get_array()) n += entry + estimate_size<Pretty>(element, depth + 1);
      return n;
    }
    case boost::json::kind::string: return text(v.get_string().size());
    case boost::json::kind::int64:
    case boost::json::kind::uint64: return 8;
    case boost::json::kind::double_: return 16;
    default: return 5;
  }
}

template <bool Pretty, bool Sorted>
void append_value(std::string& out, const boost::json::value& value) {
  Out o(out);
  if (value.is_structured()) o.room(estimate_size<Pretty>(value, 0));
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
