/*
 * Reads JSON in one forward pass, keeping the walk apart from what is built: value() and
 * string_body() hand pieces to a sink, which builds a boost::json value or drops them. A step that
 * fails records text and position in error_ and returns false, and its callers return at once, so
 * the first error is the one kept. The has_next methods stop in front of a closing bracket or a
 * key's quote, which the caller or end_seq() and end_map() must then eat. ignore_value() walks
 * containers with its own stack instead of recursion, and parse() also requires that only white
 * space follows the value.
 */
#include "json/reader.hpp"

#include <boost/json/value_stack.hpp>

#include <charconv>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include <limits>
#include <vector>

#include "base/unicode.hpp"

namespace velmora::json {

std::string_view error_text(ErrorCode code) noexcept {
  switch (code) {
    case ErrorCode::EofWhileParsingList: return "EOF while parsing a list";
    case ErrorCode::EofWhileParsingObject: return "EOF while parsing an object";
    case ErrorCode::EofWhileParsingString: return "EOF while parsing a string";
    case ErrorCode::EofWhileParsingValue: return "EOF while parsing a value";
    case ErrorCode::ExpectedColon: return "expected `:`";
    case ErrorCode::ExpectedListCommaOrEnd: return "expected `,` or `]`";
    case ErrorCode::ExpectedObjectCommaOrEnd: return "expected `,` or `}`";
    case ErrorCode::ExpectedSomeIdent: return "expected ident";
    case ErrorCode::ExpectedSomeValue: return "expected value";
    case ErrorCode::ExpectedDoubleQuote: return "expected `\"`";
    case ErrorCode::InvalidEscape: return "invalid escape";
    case ErrorCode::InvalidNumber: return "invalid number";
    case ErrorCode::NumberOutOfRange: return "number out of range";
    case ErrorCode::InvalidUnicodeCodePoint: return "invalid unicode code point";
    case ErrorCode::ControlCharacterWhileParsingString:
      return "control character (\\u0000-\\u001F) found while parsing a string";
    case ErrorCode::KeyMustBeAString: return "key must be a string";
    case ErrorCode::LoneLeadingSurrogateInHexEscape: return "lone leading surrogate in hex escape";
    case ErrorCode::TrailingComma: return "trailing comma";
    case ErrorCode::TrailingCharacters: return "trailing characters";
    case ErrorCode::UnexpectedEndOfHexEscape: return "unexpected end of hex escape";
    case ErrorCode::RecursionLimitExceeded: return "recursion limit exceeded";
  }
  // Reached only by a value outside the enumerators; with no default case, a compiler can still
  // warn about an enumerator that has no text.
  return "invalid JSON";
}

std::string JsonError::to_string() const {
  if (line == 0) return message;
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// ---------------------------------------------------------------- cursor

Position TextReader::position_of(std::size_t index) const noexcept {
  std::string_view consumed(begin_, index);
  std::size_t start_of_line = 0;
  if (auto nl = consumed.rfind('\n'); nl != std::string_view::npos) start_of_line = nl + 1;
  std::size_t line = 1;
  for (std::size_t i = 0; i < start_of_line; ++i) line += consumed[i] == '\n';
  return {line, index - start_of_line};
}

Position TextReader::peek_position() const noexcept {
  std::size_t size = static_cast<std::size_t>(end_ - begin_);
  // Counts the byte that was looked at but not eaten, so the column includes the offending byte.
  // At the end of input there is no such byte, and the offset is held at the text's size.
  return position_of(std::min(offset() + 1, size));
}

// For errors found after next() has eaten the offending byte; fail_peek() is for those found while
// the byte is still unread. Swapping them shifts the reported column by one. The constant false
// lets a caller fail and return in one statement.
bool TextReader::fail(ErrorCode code) {
  auto pos = position();
  error_ = {std::string(error_text(code)), pos.line, pos.column};
  return false;
}

bool TextReader::fail_peek(ErrorCode code) {
  auto pos = peek_position();
  error_ = {std::string(error_text(code)), pos.line, pos.column};
  return false;
}

bool TextReader::fail_message(std::string message) {
  auto pos = position();
  error_ = {std::move(message), pos.line, pos.column};
  return false;
}

// A starting depth of N admits N - 1 nested containers, since reaching zero is already the
// failure. The count is put back on failure because the caller then returns without calling
// leave().
bool TextReader::enter() {
  if (--remaining_depth_ == 0) {
    ++remaining_depth_;
    return fail_peek(ErrorCode::RecursionLimitExceeded);
  }
  return true;
}

// Expects the word's first letter to be eaten already. Input that stops early, such as "nul", is
// an end-of-input error, while "nulx" is a wrong identifier.
bool TextReader::parse_ident(std::string_view rest) {
  for (char expected : rest) {
    int c = next();
    if (c < 0) return fail(ErrorCode::EofWhileParsingValue);
    if (c != static_cast<unsigned char>(expected)) return fail(ErrorCode::ExpectedSomeIdent);
  }
  return true;
}

// Decides whether another element follows and eats at most the comma before it: the element's
// first byte and the closing bracket stay unread. The caller starts `first` at true for each array
// and passes the same variable every time, since it alone tells whether a comma is due.
bool TextReader::has_next_element(bool& first, bool& more) {
  int c = peek_ws();
  if (c < 0) return fail_peek(ErrorCode::EofWhileParsingList);
  if (c == ']') {
    more = false;
    return true;
  }
  if (first) {
    first = false;
    more = true;
    return true;
  }
  if (c != ',') return fail_peek(ErrorCode::ExpectedListCommaOrEnd);
  eat();
  c = peek_ws();
  // Checked here because value() would report the bracket as a missing value instead of a trailing
  // comma.
  if (c == ']') return fail_peek(ErrorCode::TrailingComma);
  if (c < 0) return fail_peek(ErrorCode::EofWhileParsingValue);
  more = true;
  return true;
}

// The object counterpart of has_next_element(). When `more` comes back true the next unread byte
// is the key's opening quote, which the caller must eat before string_body().
bool TextReader::has_next_key(bool& first, bool& more) {
  int c = peek_ws();
  if (c < 0) return fail_peek(ErrorCode::EofWhileParsingObject);
  if (c == '}') {
    more = false;
    return true;
  }
  if (first) {
    first = false;
    if (c != '"') return fail_peek(ErrorCode::KeyMustBeAString);
    more = true;
    return true;
  }
  if (c != ',') return fail_peek(ErrorCode::ExpectedObjectCommaOrEnd);
  eat();
  c = peek_ws();
  if (c == '"') {
    more = true;
    return true;
  }
  if (c == '}') return fail_peek(ErrorCode::TrailingComma);
  if (c < 0) return fail_peek(ErrorCode::EofWhileParsingValue);
  return fail_peek(ErrorCode::KeyMustBeAString);
}

bool TextReader::parse_object_colon() {
  int c = peek_ws();
  if (c == ':') {
    eat();
    return true;
  }
  if (c < 0) return fail_peek(ErrorCode::EofWhileParsingObject);
  return fail_peek(ErrorCode::ExpectedColon);
}

// After has_next_element() has reported no more elements the bracket is certain to be next. The
// other branches serve a caller that stops before the array's end, and name what stands there
// instead.
bool TextReader::end_seq() {
  int c = peek_ws();
  if (c == ']') {
    eat();
    return true;
  }
  if (c == ',') {
    eat();
    return fail_peek(peek_ws() == ']' ? ErrorCode::TrailingComma : ErrorCode::TrailingCharacters);
  }
  if (c < 0) return fail_peek(ErrorCode::EofWhileParsingList);
  return fail_peek(ErrorCode::TrailingCharacters);
}

bool TextReader::end_map() {
  int c = peek_ws();
  if (c == '}') {
    eat();
    return true;
  }
  if (c == ',') return fail_peek(ErrorCode::TrailingComma);
  if (c < 0) return fail_peek(ErrorCode::EofWhileParsingObject);
  return fail_peek(ErrorCode::TrailingCharacters);
}

// White space may follow the document, but no other byte.
bool TextReader::end() {
  if (peek_ws() >= 0) return fail_peek(ErrorCode::TrailingCharacters);
  return true;
}

// ---------------------------------------------------------------- numbers

namespace {

// Takes an int so that the -1 of peek() at the end of input is simply not a digit.
inline bool is_digit(int c) noexcept { return c >= '0' && c <= '9'; }

// Power of ten of the leading significant digit of a JSON number text.
// from_chars reports overflow and underflow alike; only this tells them
// apart (out-of-range results lie far from zero either way).
long leading_power(std::string_view text) {
  std::size_t i = text[0] == '-' ? 1 : 0;
  long int_digits = 0, position = 0, first = -1;
  for (; i < text.size() && text[i] != 'e' && text[i] != 'E'; ++i) {
    if (text[i] == '.') continue;
    // `position` counts digits on both sides of the point, and `first` is the index of the first
    // one that is not zero.
    if (first < 0 && text[i] != '0') first = position;
    ++position;
  }
  // Count the integer digits separately: they end at '.' or the exponent.
  for (std::size_t j = text[0] == '-' ? 1 : 0; j < text.size() && is_digit(text[j]); ++j) ++int_digits;
  if (first < 0) return std::numeric_limits<long>::min();  // zero
  long exp = 0;
  if (i < text.size()) {
    ++i;
    bool neg = false;
    if (text[i] == '+' || text[i] == '-') neg = text[i++] == '-';
    for (; i < text.size(); ++i) {
      // Further digits are dropped once the exponent reaches this bound; its sign and rough size
      // are all the caller needs.
      if (exp < 1000000000L) exp = exp * 10 + (text[i] - '0');
    }
    if (neg) exp = -exp;
  }
  // For 123.4e5 this is 3 - 1 - 0 + 5 = 7, as in 1.234e7. For 0.001 the first nonzero digit has
  // index 3, giving 1 - 1 - 3 = -3.
  return int_digits - 1 - first + exp;
}

}  // namespace

bool TextReader::parse_number(Number& out) {
  // Kept so that the whole text, sign included, can be read again by from_chars if the number
  // turns out to be a float.
  const char* start = p_;
  bool negative = false;
  if (peek() == '-') {
    eat();
    negative = true;
  }
  int c = next();
  if (c < 0) return fail(ErrorCode::EofWhileParsingValue);
  std::uint64_t significand = 0;
  bool is_float = false;
  if (c == '0') {
    // JSON allows no leading zeros: 0 and 0.5 pass, 01 fails at the 1.
    if (is_digit(peek())) return fail_peek(ErrorCode::InvalidNumber);
  } else if (c >= '1' && c <= '9') {
    significand = static_cast<std::uint64_t>(c - '0');
    while (is_digit(peek())) {
      std::uint64_t digit = static_cast<std::uint64_t>(*p_ - '0');
      // Tests for overflow before multiplying. With significand 1844674407370955161 a next digit 5
      // gives exactly the largest 64-bit value and is accepted, while 6 makes the right side one
      // smaller and switches to a float.
      if (significand > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
        is_float = true;  // too large for 64 bits: read as a float
        while (is_digit(peek())) eat();
        break;
      }
      significand = significand * 10 + digit;
      eat();
    }
  } else {
    return fail(ErrorCode::InvalidNumber);
  }
  if (peek() == '.') {
    eat();
    is_float = true;
    if (!is_digit(peek())) {
      return fail_peek(peek() < 0 ? ErrorCode::EofWhileParsingValue : ErrorCode::InvalidNumber);
    }
    while (is_digit(peek())) eat();
  }
  if (peek() == 'e' || peek() == 'E') {
    eat();
    is_float = true;
    if (peek() == '+' || peek() == '-') eat();
    int d = next();
    if (d < 0) return fail(ErrorCode::EofWhileParsingValue);
    if (!is_digit(d)) return fail(ErrorCode::InvalidNumber);
    while (is_digit(peek())) eat();
  }
  if (!is_float) {
    if (!negative) {
      out.kind = Number::Kind::PosInt;
      out.u = significand;
      return true;
    }
    // -0 and magnitudes beyond the signed range are floats.
    if (significand != 0 && significand <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
      out.kind = Number::Kind::NegInt;
      // The unsigned subtraction wraps, so 2^63 becomes the smallest int64 without ever negating a
      // signed value that has no positive counterpart.
      out.i = static_cast<std::int64_t>(0 - significand);
      return true;
    }
    out.kind = Number::Kind::Float;
    // Negating after the conversion keeps the sign of zero: -0 gives -0.0, which an integer could
    // not hold.
    out.f = -static_cast<double>(significand);
    return true;
  }
  // The scan above has already checked the grammar, so this is exactly one number and from_chars
  // should consume all of it.
  std::string_view text(start, static_cast<std::size_t>(p_ - start));
  double value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec == std::errc::result_out_of_range) {
    // 1e400 has leading power 400 and is an error; 1e-400 has -400 and becomes a zero that keeps
    // its sign.
    if (leading_power(text) > 0) return fail(ErrorCode::NumberOutOfRange);
    value = negative ? -0.0 : 0.0;
  } else if (ec != std::errc() || ptr != text.data() + text.size()) {
    return fail(ErrorCode::InvalidNumber);
  }
  out.kind = Number::Kind::Float;
  out.f = value;
  return true;
}

// ---------------------------------------------------------------- strings

namespace {

// True when any byte of the word is a quote, a backslash, a control
// character or not ASCII: the bytes a string scan must stop at.
inline bool word_needs_attention(std::uint64_t w) noexcept {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  // Sets the top bit of a byte that is zero. Xor with a repeated character turns matching bytes
  // into zero, so this finds quotes and backslashes.
  auto has_zero = [](std::uint64_t x) { return (x - kOnes) & ~x & kHighs; };
  // Subtracting 0x20 from a byte below it borrows and sets its top bit. The borrow can also mark
  // the byte above, but only when a real match lies below, so the test of the whole word against
  // zero stays exact.
  std::uint64_t control = (w - kOnes * 0x20) & ~w & kHighs;
  return (control | has_zero(w ^ (kOnes * '"')) | has_zero(w ^ (kOnes * '\\')) | (w & kHighs)) != 0;
}

inline int hex_value(int c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool TextReader::hex4(std::uint32_t& out) {
  if (end_ - p_ < 4) {
    // Moves to the end so that the error points at the end of the input, not at the start of the
    // cut-off escape.
    p_ = end_;
    return fail(ErrorCode::EofWhileParsingString);
  }
  std::uint32_t n = 0;
  for (int i = 0; i < 4; ++i) {
    int v = hex_value(static_cast<unsigned char>(*p_++));
    if (v < 0) return fail(ErrorCode::InvalidEscape);
    n = (n << 4) | static_cast<std::uint32_t>(v);
  }
  out = n;
  return true;
}

// The escape after a backslash (already eaten), decoded into `out`.
bool TextReader::parse_escape(std::string& out) {
  int c = next();
  switch (c) {
    case -1: return fail(ErrorCode::EofWhileParsingString);
    case '"': out.push_back('"'); return true;
    case '\\': out.push_back('\\'); return true;
    case '/': out.push_back('/'); return true;
    case 'b': out.push_back('\b'); return true;
    case 'f': out.push_back('\f'); return true;
    case 'n': out.push_back('\n'); return true;
    case 'r': out.push_back('\r'); return true;
    case 't': out.push_back('\t'); return true;
    case 'u': break;
    default: return fail(ErrorCode::InvalidEscape);
  }
  std::uint32_t n = 0;
  if (!hex4(n)) return false;
  // A trailing surrogate with no leading one before it encodes no character. It gets the same
  // error as a leading one followed by the wrong half.
  if (n >= 0xDC00 && n <= 0xDFFF) return fail(ErrorCode::LoneLeadingSurrogateInHexEscape);
  if (n < 0xD800 || n > 0xDBFF) {
    base::utf8_append(out, n);
    return true;
  }
  // A leading surrogate must be followed by an escaped trailing one.
  if (peek() < 0) return fail(ErrorCode::EofWhileParsingString);
  if (next() != '\\') return fail(ErrorCode::UnexpectedEndOfHexEscape);
  if (peek() < 0) return fail(ErrorCode::EofWhileParsingString);
  if (next() != 'u') return fail(ErrorCode::UnexpectedEndOfHexEscape);
  std::uint32_t n2 = 0;
  if (!hex4(n2)) return false;
  if (n2 < 0xDC00 || n2 > 0xDFFF) return fail(ErrorCode::LoneLeadingSurrogateInHexEscape);
  // Each half carries ten bits: D83D and DE00 leave 3D and 200, which join to F600, and adding
  // 10000 gives code point 1F600 (all hex).
  base::utf8_append(out, (((n - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
  return true;
}

// Scans a string body (opening quote eaten) and hands it to the sink in
// pieces: `chars` for runs before an escape, then `string` or `key` for the
// last run. Ill-formed UTF-8 is reported once the string has closed.
template <class Sink>
bool TextReader::string_body(Sink& sink, bool is_key) {
  const char* run = p_;
  // Only remembered here, so an unfinished string, a bad escape or a control character further on
  // is reported in preference. Pieces already handed over may hold ill-formed bytes, so a sink's
  // content counts only after a true return.
  bool bad_utf8 = false;
  // Reused for every escape to save allocations. Its content changes at the next escape, so a sink
  // must copy the piece while chars() runs.
  std::string& decoded = scratch_;
  for (;;) {
#ifdef __SSE2__
    while (end_ - p_ >= 16) {
      __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p_));
      __m128i quote = _mm_cmpeq_epi8(x, _mm_set1_epi8('"'));
      __m128i slash = _mm_cmpeq_epi8(x, _mm_set1_epi8('\\'));
      // The unsigned minimum with 0x1F equals the byte itself exactly when the byte is at most
      // 0x1F.
      __m128i ctl = _mm_cmpeq_epi8(_mm_min_epu8(x, _mm_set1_epi8(0x1F)), x);
      // The sign bits of x mark the bytes that are not ASCII.
      unsigned mask = static_cast<unsigned>(
          _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(quote, slash), _mm_or_si128(ctl, x))));
      if (mask) {
        // The lowest set bit belongs to the first byte that matters: a quote at byte 5 sets bit 5,
        // and p_ moves on by 5.
        p_ += __builtin_ctz(mask);
        break;
      }
      p_ += 16;
    }
#endif
    while (end_ - p_ >= 8) {
      std::uint64_t w;
      std::memcpy(&w, p_, 8);
      // The word test does not tell which byte matched, so the code below steps through plain
      // bytes one at a time until it meets the one that did.
      if (word_needs_attention(w)) break;
      p_ += 8;
    }
    if (p_ >= end_) return fail(ErrorCode::EofWhileParsingString);
    auto c = static_cast<unsigned char>(*p_);
    if (c == '"') {
      // May be empty, and is handed over even then: the sink needs this closing call to complete
      // the string.
      std::string_view last(run, static_cast<std::size_t>(p_ - run));
      ++p_;
      if (bad_utf8) return fail(ErrorCode::InvalidUnicodeCodePoint);
      if (is_key) sink.key(last);
      else sink.string(last);
      return true;
    }
    if (c == '\\') {
      // The raw run must go out before the decoded escape to keep the order. Two escapes in a row
      // leave an empty run, which is skipped.
      if (p_ > run) sink.chars(std::string_view(run, static_cast<std::size_t>(p_ - run)));
      ++p_;
      decoded.clear();
      if (!parse_escape(decoded)) return false;
      sink.chars(decoded);
      // The next run starts behind the escape, so its raw spelling never reaches the sink.
      run = p_;
      continue;
    }
    if (c < 0x20) {
      ++p_;
      return fail(ErrorCode::ControlCharacterWhileParsingString);
    }
    if (c >= 0x80) {
      // Four bytes are the longest UTF-8 sequence, so looking further would gain nothing.
      std::size_t avail = std::min<std::size_t>(4, static_cast<std::size_t>(end_ - p_));
      std::size_t n = base::utf8_valid_prefix(std::string_view(p_, avail));
      // utf8_valid_prefix stops before the first ill-formed sequence, so a
      // valid lead sequence gives at least its own length.
      if (n == 0) {
        bad_utf8 = true;
        ++p_;
      } else {
        // Step over exactly the one sequence at p_.
        std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
        // The valid prefix may span several characters: two 2-byte letters give n = 4, while len
        // keeps the step at 2.
        p_ += std::min(len, n);
      }
      continue;
    }
    ++p_;
  }
}

namespace {

// Collects one string's pieces into a contiguous text.
struct StringCollector {
  std::string* scratch;
  std::string_view result;
  bool pieces = false;
  void chars(std::string_view s) {
    // Cleared only when a first piece arrives, so a string without escapes leaves the caller's
    // buffer alone.
    if (!pieces) scratch->clear();
    pieces = true;
    scratch->append(s);
  }
  void finish(std::string_view s) {
    if (pieces) {
      scratch->append(s);
      result = *scratch;
    } else {
      // Without escapes the result points straight into the input text and nothing is copied;
      // otherwise it points into `scratch` and holds only until that string changes.
      result = s;
    }
  }
  void string(std::string_view s) { finish(s); }
  void key(std::string_view s) { finish(s); }
};

// Builds a boost::json value with the parser's own value stack, which keeps
// a repeated key at its first position with its last value.
struct ValueSink {
  // The pending values of a small document stay in `temp`, on the caller's
  // stack; a larger one grows into the heap.
  ValueSink(unsigned char* temp, std::size_t size) : st(boost::json::storage_ptr(), temp, size) {}
  boost::json::value_stack st;
  void null() { st.push_null(); }
  void boolean(bool b) { st.push_bool(b); }
  void number(const Number& n) {
    switch (n.kind) {
      case Number::Kind::PosInt:
        // Same kinds as Boost's own parser: int64 when it fits.
        if (n.u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
          st.push_int64(static_cast<std::int64_t>(n.u));
        else
          st.push_uint64(n.u);
        break;
      case Number::Kind::NegInt: st.push_int64(n.i); break;
      case Number::Kind::Float: st.push_double(n.f); break;
    }
  }
  void chars(std::string_view s) { st.push_chars(s); }
  void string(std::string_view s) { st.push_string(s); }
  void key(std::string_view s) { st.push_key(s); }
  // The n newest values on the stack are folded into one array; object() does the same with n key
  // and value pairs. Children must therefore be pushed before their container: [1,[2]] arrives as
  // 1, 2, array(1), array(2).
  void array(std::size_t n) { st.push_array(n); }
  void object(std::size_t n) { st.push_object(n); }
};

// Drops everything, so a skipped value passes the same syntax checks as one that is built.
struct NullSink {
  void null() {}
  void boolean(bool) {}
  void number(const Number&) {}
  void chars(std::string_view) {}
  void string(std::string_view) {}
  void key(std::string_view) {}
  void array(std::size_t) {}
  void object(std::size_t) {}
};

}  // namespace

// The opening quote must be eaten already. `out` is set only on success.
bool TextReader::parse_string(std::string& scratch, std::string_view& out) {
  StringCollector sink{&scratch, {}};
  if (!string_body(sink, false)) return false;
  out = sink.result;
  return true;
}

template <class Sink>
bool TextReader::value(Sink& sink) {
  int c = peek_ws();
  switch (c) {
    case -1: return fail_peek(ErrorCode::EofWhileParsingValue);
    case 'n':
      eat();
      if (!parse_ident("ull")) return false;
      sink.null();
      return true;
    case 't':
      eat();
      if (!parse_ident("rue")) return false;
      sink.boolean(true);
      return true;
    case 'f':
      eat();
      if (!parse_ident("alse")) return false;
      sink.boolean(false);
      return true;
    case '"':
      eat();
      return string_body(sink, false);
    case '[': {
      // Taken before the bracket is eaten, so a nesting error points at that bracket.
      if (!enter()) return false;
      eat();
      std::size_t n = 0;
      bool first = true, more = false;
      for (;;) {
        if (!has_next_element(first, more)) return false;
        if (!more) break;
        if (!value(sink)) return false;
        ++n;
      }
      // Pairs with enter(), so siblings do not add up: only containers open at the same time count
      // against the limit.
      leave();
      if (!end_seq()) return false;
      sink.array(n);
      return true;
    }
    case '{': {
      if (!enter()) return false;
      eat();
      std::size_t n = 0;
      bool first = true, more = false;
      for (;;) {
        if (!has_next_key(first, more)) return false;
        if (!more) break;
        // The quote is left unread by has_next_key(), and string_body() starts behind it.
        eat();  // the key's opening quote
        if (!string_body(sink, true)) return false;
        if (!parse_object_colon()) return false;
        if (!value(sink)) return false;
        ++n;
      }
      leave();
      if (!end_map()) return false;
      sink.object(n);
      return true;
    }
    default:
      if (c == '-' || is_digit(c)) {
        Number number;
        // The first byte is still unread here, because parse_number() looks for the sign itself.
        if (!parse_number(number)) return false;
        sink.number(number);
        return true;
      }
      return fail_peek(ErrorCode::ExpectedSomeValue);
  }
}

bool TextReader::parse_value(boost::json::value& out, const boost::json::storage_ptr& sp) {
  // Declared before the sink, which works in this buffer until it is destroyed.
  alignas(boost::json::value) unsigned char temp[2048];
  ValueSink sink(temp, sizeof temp);
  // Must precede the first push: it selects the storage of the finished value, while the stack's
  // own growth uses the default storage given to the constructor.
  sink.st.reset(sp);
  // On failure `out` keeps its old value, and the half-built pieces are discarded with the sink.
  if (!value(sink)) return false;
  // Assigned, the value takes `out`'s storage: moved when it is `sp`.
  out = sink.st.release();
  return true;
}

bool TextReader::ignore_value() {
  // A skipped value does not count against the nesting limit, so it is walked
  // with a stack of its own open containers instead of by recursion: however
  // deep it is, it cannot exhaust the call stack.
  struct Open {
    bool object;
    // The flag the has_next methods need, kept per container so that an outer one resumes
    // correctly after an inner one closes.
    bool first;
  };
  std::vector<Open> open;
  NullSink sink;
  for (;;) {
    int c = peek_ws();
    if (c == '[' || c == '{') {
      eat();
      // Only scalars reach value() below, so it neither recurses nor calls enter(). An empty
      // container needs no special case: the loop below closes it at once.
      open.push_back({c == '{', true});
    } else if (!value(sink)) {
      return false;
    }
    // Close what ends here, up to the container that holds a next value.
    for (;;) {
      if (open.empty()) return true;
      // The reference stays valid because nothing is pushed before this inner loop is left.
      Open& o = open.back();
      bool more = false;
      if (!o.object) {
        if (!has_next_element(o.first, more)) return false;
        if (more) break;
        if (!end_seq()) return false;
      } else {
        if (!has_next_key(o.first, more)) return false;
        if (more) {
          eat();  // the key's opening quote
          if (!string_body(sink, true) || !parse_object_colon()) return false;
          break;
        }
        if (!end_map()) return false;
      }
      // The closed container was itself a value of its parent, so the loop goes on to look for the
      // parent's next one. In [[1]] both brackets close here before the stack is empty.
      open.pop_back();
    }
  }
}

std::expected<boost::json::value, JsonError> parse(std::string_view text, const boost::json::storage_ptr& sp) {
  TextReader reader(text);
  // Built on `sp` so that the assignment in parse_value() moves the result instead of copying it.
  boost::json::value out(sp);
  if (!reader.parse_value(out, sp) || !reader.end()) return std::unexpected(reader.take_error());
  return out;
}

}  // namespace velmora::json
