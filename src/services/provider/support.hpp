#pragma once
// Small helpers shared by the files of the provider layer.

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <expected>
#include <string_view>

#include "base/app_error.hpp"
#include "base/unicode.hpp"

namespace velmora::services::provider::detail {

// The member of an object; none for a missing member or a value that is
// not an object.
inline const boost::json::value* member_of(const boost::json::value& value, std::string_view key) {
  const auto* object = value.if_object();
  return object ? object->if_contains(key) : nullptr;
}

// The error of a failed result, to return from a function of another
// result type.
template <class T>
std::unexpected<base::AppError> error_of(const base::Result<T>& result) {
  return std::unexpected(result.error());
}

// Empty after trimming Unicode white space.
inline bool is_blank(std::string_view text) { return base::trim(text).empty(); }

}  // namespace velmora::services::provider::detail
