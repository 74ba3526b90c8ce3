// Stands in for the Gemini translation until it is built: a request for a
// "gemini_native" provider fails before anything is sent upstream. Delete
// this file when the Gemini translation defines these functions.

#include "proxy/providers/transform_gemini.hpp"

namespace velmora::proxy {

ProxyResult<boost::json::value> gemini_response_to_anthropic(boost::json::value) {
  return std::unexpected(ProxyError::transform_error("Gemini responses cannot be converted yet"));
}

}  // namespace velmora::proxy
