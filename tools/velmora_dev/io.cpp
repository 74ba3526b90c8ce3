/*
 * Reads a command's whole input into memory and reports wrong usage, with messages going to
 * standard error so that standard output carries only results.
 */
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include "velmora_dev/commands.hpp"

namespace velmora::dev {

std::optional<std::string> read_input(std::optional<std::string_view> file) {
  // A file really named "-" needs a path such as "./-".
  if (!file || *file == "-") {
    std::ostringstream buffer;
    buffer << std::cin.rdbuf();
    return buffer.str();
  }
  std::ifstream in{std::string(*file), std::ios::binary};
  if (!in) {
    std::cerr << "cannot read " << *file << "\n";
    return std::nullopt;
  }
  return std::string(std::istreambuf_iterator<char>(in), {});
}

int usage_error(std::string_view message) {
  std::cerr << message << "\n";
  return kExitUsage;
}

}  // namespace velmora::dev
