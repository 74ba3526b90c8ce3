#pragma once
// The JSON text reader. It builds boost::json values and reports every
// syntax error with the system's fixed texts and a " at line L column C"
// position. Its cursor primitives are public so that the record readers can
// walk JSON text directly, with the same texts and positions.

#include <boost/json/storage_ptr.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "json/error.hpp"

namespace velmora::json {

// Objects and arrays may nest 127 deep; opening the 128th fails.
inline constexpr int kMaxDepth = 128;

// A JSON number as read from text.
struct Number {
  enum class Kind { PosInt, NegInt, Float } kind = Kind::PosInt;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
};

struct Position {
  std::size_t line = 1;
  std::size_t column = 0;
};

class TextReader {
 public:
  explicit TextReader(std::string_view text) noexcept
      : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

  // ---- cursor ----
  // The next byte, or -1 at the end of the text.
  int peek() const noexcept { return p_ < end_ ? static_cast<unsigned char>(*p_) : -1; }
  void eat() noexcept { ++p_; }
  int next() noexcept { return p_ < end_ ? static_cast<unsigned char>(*p_++) : -1; }
  // Skips JSON white space, then peeks.
  int peek_ws() noexcept {
    while (p_ < end_) {
      char c = *p_;
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return static_cast<unsigned char>(c);
      ++p_;
    }
    return -1;
  }
  std::size_t offset() const noexcept { return static_cast<std::size_t>(p_ - begin_); }
  std::string_view text() const noexcept { return {begin_, static_cast<std::size_t>(end_ - begin_)}; }
  // Position after the bytes consumed so far.
  Position position() const noexcept { return position_of(offset()); }
  // Position that includes the byte under the cursor.
  Position peek_position() const noexcept;
  Position position_of(std::size_t index) const noexcept;

  // ---- errors: each records the error and returns false ----
  bool fail(ErrorCode code);       // at position()
  bool fail_peek(ErrorCode code);  // at peek_position()
  bool fail_message(std::string message);  // a record-level text, at position()
  bool failed() const noexcept { return !error_.message.empty(); }
  const JsonError& error() const noexcept { return error_; }
  JsonError take_error() noexcept { return std::move(error_); }

  // ---- tokens ----
  // Reads a string whose opening quote was already eaten. `out` views either
  // the text itself (no escapes) or `scratch`.
  bool parse_string(std::string& scratch, std::string_view& out);
  // Reads a number starting at the cursor ('-' or a digit, not yet eaten).
  bool parse_number(Number& out);
  // Checks the rest of a literal whose first letter was eaten ("ull" after n).
  bool parse_ident(std::string_view rest);
  // Counts one nesting level before a '[' or '{' is eaten; false (with the
  // recursion error recorded) when the limit is reached.
  bool enter();
  void leave() noexcept { ++remaining_depth_; }

  // ---- containers, with the texts of each situation ----
  // Before each element of an array: `more` tells whether one follows.
  bool has_next_element(bool& first, bool& more);
  // Before each key of an object; a following key starts at its quote.
  bool has_next_key(bool& first, bool& more);
  bool parse_object_colon();
  // After the last element or member: the closing bracket.
  bool end_seq();
  bool end_map();

  // ---- whole values ----
  // Reads one value of any kind into `out`, built in `sp`; `out` keeps its
  // own storage, so one in another storage gets a copy.
  bool parse_value(boost::json::value& out, const boost::json::storage_ptr& sp = {});
  // Reads one value of any kind and discards it: still checked in full, but
  // its depth does not count against the nesting limit.
  bool ignore_value();
  // After the top-level value: only white space may follow.
  bool end();

 private:
  template <class Sink>
  bool value(Sink& sink);
  template <class Sink>
  bool string_body(Sink& sink, bool is_key);
  bool parse_escape(std::string& out);
  bool hex4(std::uint32_t& out);

  const char* begin_;
  const char* p_;
  const char* end_;
  int remaining_depth_ = kMaxDepth;
  JsonError error_;
  std::string scratch_;
};

// Parses a whole JSON text into a value.
std::expected<boost::json::value, JsonError> parse(std::string_view text,
                                                   const boost::json::storage_ptr& sp = {});

}  // namespace velmora::json
