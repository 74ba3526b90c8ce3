#pragma once
// The request of a Claude client in the dialect of the provider serving it.

#include <boost/json/value.hpp>

#include <memory>
#include <optional>
#include <string_view>

#include "proxy/providers/anthropic_request.hpp"
#include "records/provider.hpp"

namespace velmora::proxy {

class GeminiShadowStore;

// By the provider's API format (`get_claude_api_format`): "gemini_native"
// hands the body, the store, the provider's id and the session id to
// anthropic_to_gemini unchanged; "openai_responses" gives the Responses
// request; every other format the Chat Completions request (the providers
// that need a translation while speaking "anthropic" are the Chat
// Completions accounts, such as GitHub Copilot).
ProxyResult<boost::json::value> transform_anthropic_request(boost::json::value body, const records::Provider& provider,
                                                           std::string_view api_format,
                                                           std::optional<std::string_view> session_id,
                                                           std::shared_ptr<GeminiShadowStore> store);

}  // namespace velmora::proxy
