// The one reader and writer of every record, walking its table as data:
// the object form, the positional form, the missing keys and the kept
// members, for both sources and both writers.

#include <bitset>

#include "records/codec.hpp"
#include "records/messages.hpp"

namespace velmora::records {

namespace {

using Filled = std::bitset<kMaxRecordFields>;

// Picks the field's text or value reader at compile time; f.at turns the record's address into the
// member's.
template <class S>
bool read_field(S& s, const FieldInfo& f, void* out) {
  if constexpr (std::is_same_v<S, TextSource>) return f.read_text(s, f.at(out));
  else return f.read_value(s, f.at(out));
}

// Returns the index of the first entry that accepts the key, or -1 for an unknown key.
int find_slot(const RecordInfo& info, std::string_view key) {
  for (std::size_t i = 0; i < info.fields.size(); ++i)
    if (info.fields[i].matches(key)) return static_cast<int>(i);
  return -1;
}

// A missing field: the record's default, the field's default, none, or
// the error.
template <class S>
bool complete_missing(S& s, void* out, const RecordInfo& info, std::size_t index, bool in_array, const void* whole) {
  const FieldInfo& f = info.fields[index];
  // The record's own default outranks the field's rule, so it supplies even a required field. Only
  // this member is copied; members already read stay.
  if (whole) {
    f.copy(f.at(out), f.at(const_cast<void*>(whole)));
    return true;
  }
  switch (f.absent) {
    case Absent::Default:
    case Absent::DefaultNone: f.fill(f.at(out)); return true;
    case Absent::Optional:
      // For GitHubUser, an object without avatar_url reads as none, but the array ["octocat",1]
      // fails with invalid length 2.
      if (!in_array) {
        f.fill(f.at(out));
        return true;
      }
      [[fallthrough]];
    case Absent::Required:
      if (in_array) return s.fail(invalid_length(index, record_length_text(info.name, info.fields.size())));
      return s.fail(missing_field(f.key));
  }
  return false;
}

template <class S>
bool complete_object(S& s, void* out, const RecordInfo& info, const Filled& filled) {
  const std::size_t count = info.fields.size();
  const void* whole = nullptr;
  // The whole default is fetched only if a field is missing. Nothing here frees it, so it must
  // stay valid through the loop below.
  if (info.whole_default && filled.count() < count) whole = info.whole_default();
  for (std::size_t i = 0; i < count; ++i)
    if (!filled[i] && !complete_missing(s, out, info, i, false, whole)) return false;
  return true;
}

template <class S>
bool read_object(S& s, void* out, const RecordInfo& info) {
  typename S::Map map;
  if (!s.begin_object(map)) return false;
  // One bit per table index. The bitset's operator[] does not check bounds, so a table may not
  // exceed kMaxRecordFields entries.
  Filled filled;
  // Values of keys the record does not define, when it keeps them: read
  // after the record's own keys, as buffered content.
  boost::json::object pending;
  for (;;) {
    std::string_view key;
    bool more = false;
    // A false return is an error; the normal end of the object is reported through more.
    if (!s.next_key(map, key, more)) return false;
    if (!more) break;
    int slot = find_slot(info, key);
    if (slot < 0) {
      if (info.rest) {
        // Copied because key is only a view, and reading the value may move the source on.
        std::string name(key);
        boost::json::value v;
        if (!s.before_value() || !s.read_any(v)) return false;
        // A repeated unknown key keeps its last value, while a repeated known key is an error.
        pending[name] = std::move(v);
      } else {
        if (!s.before_value() || !s.skip()) return false;
      }
      continue;
    }
    const auto index = static_cast<std::size_t>(slot);
    // Tested by slot, so two spellings matching one field also count as a duplicate.
    if (filled[index]) return s.fail(duplicate_field(info.fields[index].key));
    filled[index] = true;
    if (!s.before_value()) return false;
    if (!read_field(s, info.fields[index], out)) return false;
  }
  // Missing fields are handled only after the object is closed, as keys may come in any order.
  if (!s.end_object(map)) return false;
  if (!complete_object(s, out, info, filled)) return false;
  if (info.rest) {
    std::string error;
    if (!info.rest->read(info.rest->at(out), pending, error)) return s.fail(std::move(error));
  }
  return true;
}

template <class S>
bool read_array(S& s, void* out, const RecordInfo& info) {
  typename S::Seq seq;
  if (!s.begin_array(seq)) return false;
  bool ended = false;
  const void* whole = nullptr;
  const std::size_t count = info.fields.size();
  for (std::size_t i = 0; i < count; ++i) {
    const FieldInfo& f = info.fields[i];
    // Once the end is seen, next_element is not asked again; the remaining fields are completed
    // from defaults.
    if (!ended) {
      bool more = false;
      if (!s.next_element(seq, more)) return false;
      ended = !more;
    }
    if (!ended) {
      if (!read_field(s, f, out)) return false;
      continue;
    }
    if (info.whole_default && !whole) whole = info.whole_default();
    bool has_default = whole || f.absent == Absent::Default || f.absent == Absent::DefaultNone;
    // The closing bracket is consumed before the short-array error is
    // placed, so that it points past the array.
    if (!has_default && !s.end_array(seq)) return false;
    if (!complete_missing(s, out, info, i, true, whole)) return false;
  }
  // A short array whose tail was defaulted closes here. If every field had an element, the end has
  // not been looked for yet, so end_record_array gets the expected count.
  if (ended) return s.end_array(seq);
  return s.end_record_array(seq, count);
}

template <class S>
bool read_any_form(S& s, void* out, const RecordInfo& info) {
  Kind k;
  if (!s.peek_kind(k)) return false;
  if (k == Kind::Object) return read_object(s, out, info);
  // A record that keeps unknown keys is read from objects only.
  if (!info.rest && k == Kind::Array) return read_array(s, out, info);
  return s.invalid_type(record_name_text(info.name));
}

template <class W>
void write_any(W& w, const void* v, const RecordInfo& info) {
  w.begin_object();
  for (const FieldInfo& f : info.fields) {
    if (f.write == WriteRule::Never) continue;
    const void* member = f.at(const_cast<void*>(v));
    // Always is tested first, so such fields are written even when empty.
    if (f.write != WriteRule::Always && f.skipped(member, f.write)) continue;
    w.key(f.key);
    if constexpr (std::is_same_v<W, json::Writer>) f.write_text(w, member);
    else f.write_value(w, member);
  }
  // Kept unknown members go into the same object after the table's fields, so this must precede
  // end_object.
  if (info.rest) {
    const void* rest = info.rest->at(const_cast<void*>(v));
    if constexpr (std::is_same_v<W, json::Writer>) info.rest->write_text(w, rest);
    else info.rest->write_value(w, rest);
  }
  w.end_object();
}

}  // namespace

// The void pointer carries no type: out must point to a live record of the type info describes.
// After a failure it may be partly filled.
bool read_record(TextSource& s, void* out, const RecordInfo& info) { return read_any_form(s, out, info); }
bool read_record(ValueSource& s, void* out, const RecordInfo& info) { return read_any_form(s, out, info); }
void write_record(json::Writer& w, const void* v, const RecordInfo& info) { write_any(w, v, info); }
void write_record(ValueWriter& w, const void* v, const RecordInfo& info) { write_any(w, v, info); }

}  // namespace velmora::records
