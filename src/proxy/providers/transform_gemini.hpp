#pragma once
// Anthropic Messages <-> Gemini generateContent: the request, and the whole
// answer. The streamed answer is converted by gemini_stream.hpp.

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "proxy/providers/anthropic_request.hpp"

namespace velmora::proxy {

// The recorded Gemini answers per conversation (gemini_shadow.hpp).
class GeminiShadowStore;

// The Gemini request body for an Anthropic request: "systemInstruction",
// "contents", "generationConfig", "tools", "toolConfig". With a store and a
// session id, the conversation's recorded turns are replayed.
ProxyResult<boost::json::value> anthropic_to_gemini(boost::json::value body, std::shared_ptr<GeminiShadowStore> store,
                                                    std::string_view provider_id,
                                                    std::optional<std::string_view> session_id);

// Appends the texts of an Anthropic "system" (a string, or a list of blocks
// with "text"); anything else is a TransformError.
ProxyResult<void> collect_system_texts(const boost::json::value& system, std::vector<std::string>& texts);

// The Anthropic message of a whole Gemini answer (not converted yet).
ProxyResult<boost::json::value> gemini_response_to_anthropic(boost::json::value response);

}  // namespace velmora::proxy
