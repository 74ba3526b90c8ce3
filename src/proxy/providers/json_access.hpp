#pragma once
// Small readers of JSON members shared across the proxy: a member of the
// wrong kind reads as absent.

#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>
#include <string_view>

namespace velmora::proxy {

// The member `key` of an object value, or null.
inline const boost::json::value* member(const boost::json::value& v, std::string_view key) noexcept {
  const auto* o = v.if_object();
  return o ? o->if_contains(key) : nullptr;
}

inline boost::json::value* member(boost::json::value& v, std::string_view key) noexcept {
  auto* o = v.if_object();
  return o ? o->if_contains(key) : nullptr;
}

// The member `key` when it is a string.
inline std::optional<std::string_view> string_member(const boost::json::value& v, std::string_view key) noexcept {
  const auto* m = member(v, key);
  if (!m || !m->is_string()) return std::nullopt;
  return std::string_view(m->get_string());
}

// The member `key` when it is a string that is not empty.
inline std::optional<std::string_view> nonempty_string_member(const boost::json::value& v,
                                                              std::string_view key) noexcept {
  auto s = string_member(v, key);
  if (!s || s->empty()) return std::nullopt;
  return s;
}

// A JSON integer from 0 to 2^64-1; any other value (negative, fractional,
// a string, null) is not a token count.
inline std::optional<std::uint64_t> as_count(const boost::json::value& v) noexcept {
  if (v.is_uint64()) return v.get_uint64();
  if (v.is_int64() && v.get_int64() >= 0) return static_cast<std::uint64_t>(v.get_int64());
  return std::nullopt;
}

inline std::optional<std::uint64_t> count_member(const boost::json::value& v, std::string_view key) noexcept {
  const auto* m = member(v, key);
  return m ? as_count(*m) : std::nullopt;
}

inline std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) noexcept {
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

inline std::uint64_t saturating_sub(std::uint64_t a, std::uint64_t b) noexcept { return a > b ? a - b : 0; }

}  // namespace velmora::proxy
