#pragma once
// Small readers over request bodies shared by the body rewrites: a member
// of a given kind, or nothing when it is absent or of another kind.

#include <boost/json/object.hpp>
#include <boost/json/string.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>
#include <string_view>

namespace velmora::proxy::jsonx {

// The member `key` of `v` when `v` is an object holding it.
inline const boost::json::value* member(const boost::json::value& v, std::string_view key) {
  const auto* obj = v.if_object();
  return obj ? obj->if_contains(key) : nullptr;
}
inline boost::json::value* member(boost::json::value& v, std::string_view key) {
  auto* obj = v.if_object();
  return obj ? obj->if_contains(key) : nullptr;
}

// The text of the string member `key`.
inline std::optional<std::string_view> string_member(const boost::json::value& v, std::string_view key) {
  const auto* m = member(v, key);
  if (!m || !m->is_string()) return std::nullopt;
  return std::string_view(m->get_string());
}

// A JSON integer from 0 to 2^64-1; floats such as 4096.0 are not integers.
inline std::optional<std::uint64_t> non_negative_integer(const boost::json::value* v) {
  if (!v) return std::nullopt;
  if (v->is_uint64()) return v->get_uint64();
  if (v->is_int64() && v->get_int64() >= 0) return static_cast<std::uint64_t>(v->get_int64());
  return std::nullopt;
}

// Whether `v` is an object whose `type` is the string `type`.
inline bool has_type(const boost::json::value& v, std::string_view type) {
  auto t = string_member(v, "type");
  return t && *t == type;
}

// Whether `v` is an object whose `role` is the string `role`.
inline bool has_role(const boost::json::value& v, std::string_view role) {
  auto r = string_member(v, "role");
  return r && *r == role;
}

}  // namespace velmora::proxy::jsonx
