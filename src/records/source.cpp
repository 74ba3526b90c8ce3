/*
 * Implements the larger methods of the two sources, one stepping through JSON text and the other
 * through a parsed boost value. A reader can ask peek_kind what comes next and then call the
 * matching read or begin method; begin, next and end calls bracket a container. The text source
 * only moves forward, so calls must follow the order of the text, while the value source keeps its
 * place in cur_ and in the caller's Seq or Map.
 */
#include "records/source.hpp"

#include "records/messages.hpp"

namespace velmora::records {

namespace {

// The index of `name` among the spellings, for both sources.
bool find_variant(const EnumSpellings& spellings, std::string_view name, int& variant) {
  // The first match wins, and variant is left alone on a miss. Aliases count too: with the
  // spellings a, b, b2, the name b2 gives 2.
  for (std::size_t i = 0; i < spellings.spellings.size(); ++i) {
    if (spellings.spellings[i] == name) {
      variant = static_cast<int>(i);
      return true;
    }
  }
  return false;
}

}  // namespace

// ---------------------------------------------------------------- text

bool TextSource::peek_kind(Kind& kind) {
  // The first character alone decides and only white space is passed, so nope counts as Null here
  // and fails later in read_null.
  int c = r_.peek_ws();
  switch (c) {
    case -1: return r_.fail_peek(json::ErrorCode::EofWhileParsingValue);
    case 'n': kind = Kind::Null; return true;
    case 't':
    case 'f': kind = Kind::Bool; return true;
    case '"': kind = Kind::String; return true;
    case '[': kind = Kind::Array; return true;
    case '{': kind = Kind::Object; return true;
    default:
      if (c == '-' || (c >= '0' && c <= '9')) {
        kind = Kind::Number;
        return true;
      }
      return r_.fail_peek(json::ErrorCode::ExpectedSomeValue);
  }
}

bool TextSource::read_bool(bool& out) {
  int c = r_.peek_ws();
  if (c == 't') {
    r_.eat();
    out = true;
    return r_.parse_ident("rue");
  }
  if (c == 'f') {
    r_.eat();
    out = false;
    return r_.parse_ident("alse");
  }
  return invalid_type("a boolean");
}

bool TextSource::read_str(std::string_view& out) {
  if (r_.peek_ws() != '"') return invalid_type("a string");
  r_.eat();
  return r_.parse_string(scratch_, out);
}

bool TextSource::invalid_type(std::string_view expected) {
  int c = r_.peek_ws();
  std::string found;
  switch (c) {
    case -1: return r_.fail_peek(json::ErrorCode::EofWhileParsingValue);
    case 'n':
      r_.eat();
      // A broken literal such as nul ends with the parser's own error instead of a type error, so
      // the message names only a value that parsed.
      if (!r_.parse_ident("ull")) return false;
      found = kFoundNull;
      break;
    case 't':
      r_.eat();
      if (!r_.parse_ident("rue")) return false;
      found = found_bool(true);
      break;
    case 'f':
      r_.eat();
      if (!r_.parse_ident("alse")) return false;
      found = found_bool(false);
      break;
    case '"': {
      r_.eat();
      std::string_view s;
      if (!r_.parse_string(scratch_, s)) return false;
      found = found_string(s);
      break;
    }
    case '[': found = kFoundSequence; break;
    case '{': found = kFoundMap; break;
    default:
      if (c == '-' || (c >= '0' && c <= '9')) {
        json::Number n;
        if (!r_.parse_number(n)) return false;
        found = found_number(n);
        break;
      }
      return r_.fail_peek(json::ErrorCode::ExpectedSomeValue);
  }
  return r_.fail_message(records::invalid_type(found, expected));
}

// The bracket is eaten unchecked, so the caller must already have seen Kind::Object. end_object
// makes the leave() call that matches enter().
bool TextSource::begin_object(Map&) {
  if (!r_.enter()) return false;
  r_.eat();
  return true;
}

bool TextSource::next_key(Map& map, std::string_view& key, bool& more) {
  if (!r_.has_next_key(map.first, more)) return false;
  if (!more) return true;
  r_.eat();  // the key's opening quote
  // The key is parsed with scratch_, which later string reads reuse, so compare or copy it before
  // reading the value.
  return r_.parse_string(scratch_, key);
}

bool TextSource::begin_array(Seq&) {
  if (!r_.enter()) return false;
  r_.eat();
  return true;
}

bool TextSource::match_variant(std::string_view name, const EnumSpellings& spellings, int& variant) {
  if (find_variant(spellings, name, variant)) return true;
  return r_.fail_message(unknown_variant(name, spellings.spellings));
}

bool TextSource::read_enum(const EnumSpellings& spellings, int& variant) {
  int c = r_.peek_ws();
  if (c == '"') {
    r_.eat();
    std::string_view name;
    return r_.parse_string(scratch_, name) && match_variant(name, spellings, variant);
  }
  if (c < 0) return r_.fail_peek(json::ErrorCode::EofWhileParsingValue);
  // Other kinds give a syntax error here but a type error in the value source: 5 is
  // ExpectedSomeValue in text, and there it fails with "string or map" expected.
  if (c != '{') return r_.fail_peek(json::ErrorCode::ExpectedSomeValue);
  // The single-key object form: {"variant": null}.
  if (!r_.enter()) return false;
  r_.eat();
  if (r_.peek_ws() != '"') return invalid_type("variant identifier");
  r_.eat();
  std::string_view name;
  if (!r_.parse_string(scratch_, name) || !match_variant(name, spellings, variant)) return false;
  if (!r_.parse_object_colon() || !read_null()) return false;
  r_.leave();
  c = r_.peek_ws();
  if (c == '}') {
    r_.eat();
    return true;
  }
  // A second key ends here: in {"a": null, "b": null} the comma stands where only the closing
  // brace is accepted.
  return r_.fail(c < 0 ? json::ErrorCode::EofWhileParsingObject : json::ErrorCode::ExpectedSomeValue);
}

// ---------------------------------------------------------------- value

bool ValueSource::peek_kind(Kind& kind) {
  switch (cur_->kind()) {
    case boost::json::kind::null: kind = Kind::Null; break;
    case boost::json::kind::bool_: kind = Kind::Bool; break;
    case boost::json::kind::int64:
    case boost::json::kind::uint64:
    case boost::json::kind::double_: kind = Kind::Number; break;
    case boost::json::kind::string: kind = Kind::String; break;
    case boost::json::kind::array: kind = Kind::Array; break;
    case boost::json::kind::object: kind = Kind::Object; break;
  }
  return true;
}

bool ValueSource::read_number(json::Number& out) {
  switch (cur_->kind()) {
    case boost::json::kind::int64: {
      std::int64_t i = cur_->get_int64();
      // Zero and positive values become PosInt, so 5 has one form whether it is stored as int64 or
      // uint64; -5 becomes NegInt.
      if (i >= 0) {
        out.kind = json::Number::Kind::PosInt;
        out.u = static_cast<std::uint64_t>(i);
      } else {
        out.kind = json::Number::Kind::NegInt;
        out.i = i;
      }
      return true;
    }
    case boost::json::kind::uint64:
      out.kind = json::Number::Kind::PosInt;
      out.u = cur_->get_uint64();
      return true;
    case boost::json::kind::double_:
      out.kind = json::Number::Kind::Float;
      out.f = cur_->get_double();
      return true;
    default: return invalid_type("a number");
  }
}

bool ValueSource::invalid_type(std::string_view expected) {
  return fail(records::invalid_type(found_value(*cur_), expected));
}

bool ValueSource::next_key(Map& map, std::string_view& key, bool& more) {
  more = map.index < map.object->size();
  if (more) {
    const auto& member = *(map.object->begin() + static_cast<std::ptrdiff_t>(map.index++));
    key = member.key();
    // The next read call finds the member's value through cur_. Nested reads move cur_ as well, so
    // the iteration relies on the object and index held in map.
    cur_ = &member.value();
  }
  return true;
}

bool ValueSource::next_element(Seq& seq, bool& more) {
  more = seq.index < seq.array->size();
  if (more) cur_ = &(*seq.array)[seq.index++];
  return true;
}

bool ValueSource::end_record_array(Seq& seq, std::size_t count) {
  // After two elements of a three-element array, index 2 is below 3, and the error names the full
  // length 3, not the surplus of 1. count matters only for the buffered wording.
  if (seq.index >= seq.array->size()) return true;
  std::size_t length = seq.array->size();
  return fail(invalid_length(length, buffered_ ? elements_in_sequence(count) : "fewer elements in array"));
}

bool ValueSource::read_enum(const EnumSpellings& spellings, int& variant) {
  std::string_view name;
  const boost::json::value* inner = nullptr;
  if (cur_->is_string()) {
    name = cur_->get_string();
  } else if (cur_->is_object()) {
    const auto& obj = cur_->get_object();
    if (obj.size() != 1) return fail(invalid_value(kFoundMap, "map with a single key"));
    name = obj.begin()->key();
    inner = &obj.begin()->value();
  } else {
    return invalid_type("string or map");
  }
  // The name is checked before its payload, so {"bad": 1} reports an unknown variant, not the 1.
  // inner stays null for the string form, which has no payload to check.
  if (!find_variant(spellings, name, variant)) return fail(unknown_variant(name, spellings.spellings));
  if (inner && !inner->is_null()) return fail(records::invalid_type(found_value(*inner), "unit"));
  return true;
}

}  // namespace velmora::records
