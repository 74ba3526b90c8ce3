#pragma once
// Small helpers on JSON objects.

#include <boost/json/object.hpp>

#include <string_view>

namespace velmora::json {

// The member under `key`; when there is none, an empty object is appended
// under it first.
inline boost::json::value& json_entry_or_insert_object(boost::json::object& object, std::string_view key) {
  if (auto* found = object.if_contains(key)) return *found;
  return object.emplace(key, boost::json::object()).first->value();
}

}  // namespace velmora::json
