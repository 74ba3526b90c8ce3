#pragma once
// Anthropic Messages -> Gemini generateContent. Only the entry point lives
// here for now: the request translation for providers whose API format is
// "gemini_native" calls it, and the Gemini translation defines it (until it
// does, transform_gemini_pending.cpp answers every call with a ConfigError).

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

}  // namespace velmora::proxy
