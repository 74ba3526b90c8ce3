/*
 * Chooses one of three request translators by comparing the API format text, then moves the body
 * into it and returns that translator's result or error unchanged.
 */
#include "proxy/providers/anthropic_transform.hpp"

#include "proxy/providers/transform.hpp"
#include "proxy/providers/transform_gemini.hpp"
#include "proxy/providers/transform_responses.hpp"

namespace velmora::proxy {

ProxyResult<boost::json::value> transform_anthropic_request(boost::json::value body, const records::Provider& provider,
                                                           std::string_view api_format,
                                                           std::optional<std::string_view> session_id,
                                                           std::shared_ptr<GeminiShadowStore> store) {
  if (api_format == "gemini_native") {
    // The store, the provider's id and the session id matter to this branch alone; the other two
    // translators get only the body.
    return anthropic_to_gemini(std::move(body), std::move(store), provider.id, session_id);
  }
  if (api_format == "openai_responses") return anthropic_to_responses(std::move(body));
  return anthropic_to_openai_chat(std::move(body));
}

}  // namespace velmora::proxy
