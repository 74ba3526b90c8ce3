/*
 * Assembles the error text as a Boost.JSON object, which keeps its keys in insertion order, and
 * prints it compactly.
 */
#include "core/coded_error.hpp"

#include <boost/json/object.hpp>

#include "json/writer.hpp"

namespace velmora::core {

std::string build_coded_error_json(std::string_view code,
                                   std::span<const std::pair<std::string_view, std::string_view>> context,
                                   std::optional<std::string_view> suggestion) {
  boost::json::object pairs;
  // Indexing finds or inserts: a=1, b=2, a=3 gives {"a":"3","b":"2"}.
  for (const auto& [key, value] : context) pairs[key] = boost::json::string(value);
  boost::json::object top;
  top["code"] = boost::json::string(code);
  top["context"] = std::move(pairs);
  // An explicit null keeps the key present for readers.
  if (suggestion) top["suggestion"] = boost::json::string(*suggestion);
  else top["suggestion"] = nullptr;
  std::string out;
  out.reserve(128);
  json::append_compact(out, top);
  return out;
}

}  // namespace velmora::core
