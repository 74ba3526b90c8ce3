#pragma once
// Reading records from the three sources and writing them out.

#include <boost/json/value.hpp>

#include <expected>
#include <string>
#include <string_view>

#include "json/error.hpp"
#include "json/writer.hpp"
#include "records/codec.hpp"

namespace velmora::records {

// From JSON text: the whole text must be one value, with white space around
// it at most. Errors end with " at line L column C".
template <class T>
std::expected<T, json::JsonError> from_text(std::string_view text) {
  TextSource s(text);
  T out{};
  if (!Codec<T>::read(s, out) || !s.finish()) return std::unexpected(s.take_error());
  return out;
}

// From an already parsed value; errors carry no position.
template <class T>
std::expected<T, json::JsonError> from_value(const boost::json::value& value) {
  ValueSource s(value);
  T out{};
  if (!Codec<T>::read(s, out)) return std::unexpected(s.take_error());
  return out;
}

// From buffered content: a value a record kept aside while reading its own
// keys.
template <class T>
std::expected<T, json::JsonError> from_buffered(const boost::json::value& value) {
  ValueSource s(value, /*buffered=*/true);
  T out{};
  if (!Codec<T>::read(s, out)) return std::unexpected(s.take_error());
  return out;
}

template <class T>
void append_compact(std::string& out, const T& value) {
  json::Writer w(out, false);
  Codec<T>::write(w, value);
}

template <class T>
std::string to_compact(const T& value) {
  std::string out;
  append_compact(out, value);
  return out;
}

template <class T>
std::string to_pretty(const T& value) {
  std::string out;
  json::Writer w(out, true);
  Codec<T>::write(w, value);
  return out;
}

template <class T>
boost::json::value to_value(const T& value) {
  ValueWriter w;
  Codec<T>::write(w, value);
  return w.release();
}

// The pretty form with the keys of every object sorted: JSON files written
// through the system's file writer.
template <class T>
std::string to_sorted_pretty(const T& value) {
  return json::write_sorted_pretty(to_value(value));
}

}  // namespace velmora::records
