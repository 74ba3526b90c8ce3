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

// The parameters a client declared for one tool, in declared order.
struct DeclaredToolParams {
  std::vector<std::string> properties;  // never empty
  std::vector<std::string> required;
};
// Tool name -> its parameters, for the tools with at least one property.
using DeclaredTools = std::unordered_map<std::string, DeclaredToolParams>;

// The tools of an Anthropic request that declare properties; a later tool
// of the same name replaces an earlier one.
DeclaredTools request_tools(const boost::json::value& body);

// Repairs call arguments that miss the declared parameters: "name" given
// for a declared "skill", the arguments wrapped in "parameters", or a
// single undeclared argument standing for a missing required one.
void rectify_gemini_function_call_args(boost::json::array& parts, const DeclaredTools* declared_tools);

// "refusal", "max_tokens", "tool_use" or "end_turn".
std::string_view gemini_finish_reason_to_stop_reason(std::optional<std::string_view> finish_reason, bool has_tool_use,
                                                     bool blocked) noexcept;

// {"input_tokens", "output_tokens"[, "cache_read_input_tokens"]} of a
// "usageMetadata" value (null: none given).
boost::json::object gemini_usage_to_anthropic(const boost::json::value* usage_metadata);

// "Request blocked by Gemini safety filters: REASON".
std::string gemini_blocked_text(std::string_view reason);

// The Anthropic message of a whole Gemini answer. With a store, a provider
// id and a session id, the answer is recorded for the next request; the
// declared tools (when given) let call arguments be repaired.
ProxyResult<boost::json::value> gemini_response_to_anthropic(boost::json::value response,
                                                             std::shared_ptr<GeminiShadowStore> store,
                                                             std::optional<std::string_view> provider_id,
                                                             std::optional<std::string_view> session_id,
                                                             const DeclaredTools* declared_tools);

// The same without store and tools (the Claude adapter's conversion).
ProxyResult<boost::json::value> gemini_response_to_anthropic(boost::json::value response);

}  // namespace velmora::proxy
