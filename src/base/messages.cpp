/*
 * Fills patterns from left to right in a single pass, so an argument that itself contains "{}" is
 * inserted as it is and not filled again.
 */
#include "base/messages.hpp"

namespace velmora::base::msg {

std::string fill(std::string_view pattern, std::span<const std::string_view> args) {
  std::string out;
  out.reserve(pattern.size() + 32);
  auto arg = args.begin();
  std::size_t pos = 0;
  while (pos < pattern.size()) {
    std::size_t at = pattern.find("{}", pos);
    // Covers both ends: no placeholder left, or no argument left.
    if (at == std::string_view::npos || arg == args.end()) {
      out.append(pattern.substr(pos));
      break;
    }
    out.append(pattern.substr(pos, at - pos));
    out.append(*arg++);
    pos = at + 2;
  }
  return out;
}

std::string fill(std::string_view pattern, std::initializer_list<std::string_view> args) {
  return fill(pattern, std::span<const std::string_view>(args.begin(), args.size()));
}

}  // namespace velmora::base::msg
