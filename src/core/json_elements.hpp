#pragma once
// Elements of JSON arrays taken by kind.

#include <boost/json/array.hpp>

#include <string>
#include <vector>

namespace velmora::core {

// The string elements of a JSON array, in order; other elements are skipped.
std::vector<std::string> string_elements(const boost::json::array& array);

}  // namespace velmora::core
