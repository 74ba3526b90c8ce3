// Stands in for the Gemini translation until it is built: a request for a
// "gemini_native" provider fails before anything is sent upstream. Delete
// this file when transform_gemini.cpp defines anthropic_to_gemini.

#include "proxy/providers/transform_gemini.hpp"

namespace velmora::proxy {

ProxyResult<boost::json::value> anthropic_to_gemini(boost::json::value, std::shared_ptr<GeminiShadowStore>,
                                                   std::string_view, std::optional<std::string_view>) {
  return std::unexpected(ProxyError::config_error("Gemini 原生格式转换尚未支持"));
}

}  // namespace velmora::proxy
