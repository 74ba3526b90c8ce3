/*
 * Picks the strings out of a mixed JSON array, copying each into the result.
 */
#include "core/json_elements.hpp"

namespace velmora::core {

std::vector<std::string> string_elements(const boost::json::array& array) {
  std::vector<std::string> out;
  for (const auto& element : array)
    if (element.is_string()) out.emplace_back(element.as_string());
  return out;
}

}  // namespace velmora::core
