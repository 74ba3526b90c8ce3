#pragma once
// The three sources a record is read from, behind one interface that the
// record readers are written against:
//  - TextSource walks JSON text; its errors carry " at line L column C".
//  - ValueSource walks an already parsed value; errors carry no position.
//  - a buffered ValueSource reads values that a record kept aside while it
//    read its own keys; it differs only in the text for surplus elements.
//
// Every reading method returns false after recording exactly one error.

#include <boost/json/value.hpp>

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "json/reader.hpp"

namespace velmora::records {

enum class Kind { Null, Bool, Number, String, Array, Object };

// What an enumeration reader needs: the accepted spellings, aliases
// included, in the order its unknown-variant error lists them. Reading
// gives the index of the spelling met.
struct EnumSpellings {
  std::span<const std::string_view> spellings;
};

class TextSource {
 public:
  static constexpr bool kHasPosition = true;
  struct Seq {
    bool first = true;
  };
  struct Map {
    bool first = true;
  };

  explicit TextSource(std::string_view text) : r_(text) {}

  bool peek_kind(Kind& kind);
  bool read_null() { return r_.peek_ws() == 'n' ? (r_.eat(), r_.parse_ident("ull")) : invalid_type("unit"); }
  bool read_bool(bool& out);
  bool read_number(json::Number& out) { return r_.parse_number(out); }
  // The view stays valid until the next read.
  bool read_str(std::string_view& out);
  bool read_any(boost::json::value& out) { return r_.parse_value(out); }
  bool skip() { return r_.ignore_value(); }

  // "invalid type: {found}, expected {expected}"; a scalar is consumed to
  // name it, a bracket is not.
  bool invalid_type(std::string_view expected);
  // A record-level error, at the position reached.
  bool fail(std::string message) { return r_.fail_message(std::move(message)); }

  bool begin_object(Map& map);
  bool next_key(Map& map, std::string_view& key, bool& more);
  bool before_value() { return r_.parse_object_colon(); }
  bool end_object(Map&) { return r_.leave(), r_.end_map(); }

  bool begin_array(Seq& seq);
  bool next_element(Seq& seq, bool& more) { return r_.has_next_element(seq.first, more); }
  bool end_array(Seq&) { return r_.leave(), r_.end_seq(); }
  // After a record's K elements: anything more is "trailing characters".
  bool end_record_array(Seq& seq, std::size_t) { return end_array(seq); }

  bool read_enum(const EnumSpellings& spellings, int& variant);

  // After the top-level value.
  bool finish() { return r_.end(); }
  json::JsonError take_error() { return r_.take_error(); }
  const json::JsonError& error() const { return r_.error(); }

 private:
  bool match_variant(std::string_view name, const EnumSpellings& spellings, int& variant);

  json::TextReader r_;
  std::string scratch_;
};

class ValueSource {
 public:
  static constexpr bool kHasPosition = false;
  struct Seq {
    const boost::json::array* array = nullptr;
    std::size_t index = 0;
  };
  struct Map {
    const boost::json::object* object = nullptr;
    std::size_t index = 0;
  };

  explicit ValueSource(const boost::json::value& root, bool buffered = false) : cur_(&root), buffered_(buffered) {}

  bool peek_kind(Kind& kind);
  bool read_null() { return cur_->is_null() ? true : invalid_type("unit"); }
  bool read_bool(bool& out) {
    if (!cur_->is_bool()) return invalid_type("a boolean");
    out = cur_->get_bool();
    return true;
  }
  bool read_number(json::Number& out);
  bool read_str(std::string_view& out) {
    if (!cur_->is_string()) return invalid_type("a string");
    out = cur_->get_string();
    return true;
  }
  bool read_any(boost::json::value& out) {
    out = *cur_;
    return true;
  }
  bool skip() { return true; }

  bool invalid_type(std::string_view expected);
  bool fail(std::string message) {
    error_.message = std::move(message);
    return false;
  }

  bool begin_object(Map& map) {
    map.object = &cur_->get_object();
    return true;
  }
  bool next_key(Map& map, std::string_view& key, bool& more);
  bool before_value() { return true; }
  bool end_object(Map&) { return true; }

  bool begin_array(Seq& seq) {
    seq.array = &cur_->get_array();
    return true;
  }
  bool next_element(Seq& seq, bool& more);
  bool end_array(Seq&) { return true; }
  bool end_record_array(Seq& seq, std::size_t count);

  bool read_enum(const EnumSpellings& spellings, int& variant);

  bool finish() { return true; }
  json::JsonError take_error() { return std::move(error_); }
  const json::JsonError& error() const { return error_; }

 private:
  const boost::json::value* cur_;
  bool buffered_;
  json::JsonError error_;
};

}  // namespace velmora::records
