#pragma once
// Anthropic Messages <-> Gemini generateContent. Only the entry points the
// other dialects call live here for now; the Gemini translation defines
// them, and until it does transform_gemini_pending.cpp stands in: requests
// for a "gemini_native" provider fail with a ConfigError before anything is
// sent, and Gemini answers cannot be converted.

#include <boost/json/value.hpp>

#include <memory>
#include <optional>
#include <string_view>

#include "proxy/providers/anthropic_request.hpp"

namespace velmora::proxy {

// The recorded Gemini answers per conversation, shared by the server's
// requests; defined by the Gemini translation.
class GeminiShadowStore;

// The Gemini request body for an Anthropic request; the store (when given)
// is read under the provider id and the session id.
ProxyResult<boost::json::value> anthropic_to_gemini(boost::json::value body, std::shared_ptr<GeminiShadowStore> store,
                                                   std::string_view provider_id,
                                                   std::optional<std::string_view> session_id);

// The Anthropic message for a Gemini response, without the shadow store and
// the request's tools (the Claude adapter's whole-answer conversion).
ProxyResult<boost::json::value> gemini_response_to_anthropic(boost::json::value response);

}  // namespace velmora::proxy
