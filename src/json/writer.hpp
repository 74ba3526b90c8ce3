#pragma once
// JSON writers. Never print with boost::json::serialize: it writes 1.0 as
// 1E0. Strings escape only '"', '\\' and control characters; non-ASCII and
// '/' are written as they are.

#include <boost/json/value.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::json {

// Appends `text` as a JSON string literal, quotes included.
void append_string_literal(std::string& out, std::string_view text);

// Compact form: no white space at all.
void append_compact(std::string& out, const boost::json::value& value);
std::string write_compact(const boost::json::value& value);
// Compact form with every object's members in key order (stable), at every
// depth; the value itself is not reordered.
void append_sorted_compact(std::string& out, const boost::json::value& value);

// Pretty form: one member or element per line, two spaces of indentation
// per level, ": " after a key, {} and [] for empty containers, and no line
// break after the last bracket.
void append_pretty(std::string& out, const boost::json::value& value);
std::string write_pretty(const boost::json::value& value);

// A copy with the members of every object ordered by key bytes (stable),
// at every depth; arrays keep their order.
boost::json::value sort_json_keys(const boost::json::value& value);
// The same, in place.
void sort_json_keys_in_place(boost::json::value& value);

// The pretty form of the value with sorted keys: what JSON files written by
// the system contain.
std::string write_sorted_pretty(const boost::json::value& value);

// Text written into a caller's string through a cursor. Room is made ahead
// of the cursor in growing steps, so that the writers copy through a
// pointer instead of checking capacity per byte; finish() cuts the string
// to the written length. Until then the string holds that room after the
// text.
class OutputBuffer {
 public:
  explicit OutputBuffer(std::string& out) noexcept : s_(&out) {}
  ~OutputBuffer() { finish(); }
  OutputBuffer(const OutputBuffer&) = delete;
  OutputBuffer& operator=(const OutputBuffer&) = delete;

  // Cuts the string to the written text. Writing may go on afterwards.
  void finish();

  // At least `n` bytes of room at the cursor.
  void room(std::size_t n) {
    if (static_cast<std::size_t>(e_ - p_) < n) [[unlikely]] grow(n);
  }
  void put(char c) {
    room(1);
    *p_++ = c;
  }
  void put(std::string_view t);
  // Unchecked writes after room() was made.
  void raw(char c) { *p_++ = c; }
  void raw(const char* t, std::size_t n);
  char*& cursor() { return p_; }
  // The end of the room made.
  char* limit() const { return e_; }

 private:
  void grow(std::size_t n);

  std::string* s_;
  // Both null while no room is made (at the start and after finish()).
  char* p_ = nullptr;
  char* e_ = nullptr;
  // Length of the string when room was first made: growth doubles what
  // this buffer wrote, not what the string held before.
  std::size_t start_ = 0;
};

// A writer driven event by event, for records written field by field. It
// lays out compact or pretty text exactly like the functions above, with
// the same code. One buffer serves the writer's whole life; the string
// holds exactly the text once a top-level value is complete.
class Writer {
 public:
  explicit Writer(std::string& out, bool pretty = false) : out_(out), pretty_(pretty) {}

  void null();
  void boolean(bool b);
  void int64(std::int64_t n);
  void uint64(std::uint64_t n);
  void float64(double d);
  void string(std::string_view s);
  void value(const boost::json::value& v);

  void begin_object();
  void key(std::string_view k);
  void end_object();
  void begin_array();
  void end_array();

 private:
  void before_value();
  void after_value();
  void end_container(char bracket);

  OutputBuffer out_;
  bool pretty_;
  bool after_key_ = false;
  // Per open container: whether it has an entry yet.
  std::vector<char> has_entries_;
};

}  // namespace velmora::json
