#pragma once
// Reading members of JSON values that may not be objects.

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <string_view>

namespace velmora::proxy {

// The member `key` of `v`; none when `v` is no object or lacks it.
inline const boost::json::value* json_member(const boost::json::value& v, std::string_view key) {
  const auto* obj = v.if_object();
  return obj ? obj->if_contains(key) : nullptr;
}

inline boost::json::value* json_member(boost::json::value& v, std::string_view key) {
  auto* obj = v.if_object();
  return obj ? obj->if_contains(key) : nullptr;
}

}  // namespace velmora::proxy
