#pragma once
// The message of a caught exception, for the places that report failures
// which escaped normal error handling.

#include <exception>
#include <optional>
#include <string>

namespace velmora::base {

// what() of a std::exception; none for anything else that was thrown.
inline std::optional<std::string> exception_message(std::exception_ptr error) {
  if (!error) return std::nullopt;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return std::string(e.what());
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace velmora::base
