#pragma once
// One upstream attempt for one provider: the body translated into the
// provider's dialect and prepared (model mapping, images for text-only
// models, Copilot and cache steps, private members removed, canonical
// member order), the URL and the headers built by the header policy, and
// the request sent through the raw HTTP/1.1 client (client header case
// kept) or the shared client. An error status of the upstream comes back
// as UpstreamError with its body.
//
// Header policy: the client's headers pass in their order and case except
// the hop-by-hop ones (Connection and the names it lists, Keep-Alive,
// Proxy-*, TE, Trailer(s), Transfer-Encoding, Upgrade), Host,
// Content-Length, Content-Encoding (the body is written anew) and the
// client's credentials (Authorization, X-Api-Key, X-Goog-Api-Key,
// Api-Key); the provider's credentials follow its authentication
// strategy. A request translated into another dialect also loses the
// Anthropic headers (anthropic-version, anthropic-beta) and
// Accept-Encoding (the converters read plain bytes), and gets the
// target's required headers (JSON content type; anthropic-version for an
// Anthropic target).

#include <boost/asio/awaitable.hpp>
#include <boost/json/array.hpp>
#include <boost/json/value.hpp>

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "proxy/clients/header_map.hpp"
#include "proxy/clients/hyper_client.hpp"
#include "proxy/error.hpp"
#include "proxy/handler_context.hpp"
#include "proxy/providers/adapter.hpp"

namespace velmora::proxy {

// What forward_request hands unchanged to every attempt of one request.
struct ForwardRequestItems {
  std::string method = "POST";
  // Path and query as the client sent them.
  std::string endpoint;
  // The client's header lines, in its order and case.
  HeaderMap headers;
  // The client's header casing for the raw writer.
  RequestExtensions extensions;
};

// The result of a successful attempt.
struct ForwardOnceResult {
  UpstreamResponse response;
  // The dialect the request was sent in, when the attempt chose one
  // ("anthropic", "openai_chat", "openai_responses", "gemini_native").
  std::optional<std::string> api_format;
  // The model actually sent upstream.
  std::optional<std::string> effective_model;
};

// The request one attempt sends, before it is sent.
struct PreparedUpstream {
  std::string method;
  std::string url;
  HeaderMap headers;
  std::string body;
  std::optional<std::string> api_format;
  std::optional<std::string> effective_model;
  // The raw HTTP/1.1 client (client header case) rather than the shared one.
  bool preserve_case = false;
  bool is_stream = false;
  // From connect to the reply head.
  std::chrono::milliseconds timeout{std::chrono::seconds(600)};
};

// Everything up to the wire; a translation, configuration or credential
// failure ends the attempt before the upstream is contacted.
ProxyResult<PreparedUpstream> prepare_upstream_request(const RequestForwarder& forwarder, records::AppType app,
                                                       const ForwardRequestItems& items,
                                                       const records::Provider& provider, boost::json::value body,
                                                       const ProviderAdapter& adapter);

boost::asio::awaitable<ProxyResult<ForwardOnceResult>> forward_once(const RequestForwarder& forwarder,
                                                                    records::AppType app,
                                                                    const ForwardRequestItems& items,
                                                                    const records::Provider& provider,
                                                                    boost::json::value body,
                                                                    const ProviderAdapter& adapter);

// The client headers that may go upstream (see the header policy above).
HeaderMap forwardable_client_headers(const HeaderMap& client, bool translated);

// The raw client keeps the client's header case unless the provider is a
// signed-in account, the adapter is Codex or Gemini, or the attempt sends
// a dialect other than Anthropic.
bool preserve_exact_header_case(std::string_view adapter_name, const records::Provider& provider,
                                const std::optional<std::string>& api_format, bool is_copilot);

// The provider's settings ask for Bedrock (`env.CLAUDE_CODE_USE_BEDROCK` is "1").
bool is_bedrock_provider(const records::Provider& provider);

// 0 Anthropic key, 1 own bearer token, 2 the OpenAI-dialect apps, 3 Google
// key, 4 Google OAuth, 5 OpenRouter, 6 GitHub Copilot, 7 Codex sign-in.
int auth_strategy_of(records::AppType app, const records::Provider& provider);

// ---- helpers over the request about to be sent

// Adds the call ids of the tool-call items (function_call,
// custom_tool_call, tool_search_call).
void collect_tool_call_ids(const boost::json::array& items, std::set<std::string>& ids);
// Adds the call ids of the tool-output items.
void collect_tool_output_ids(const boost::json::array& items, std::set<std::string>& ids);
// The "&" parts of the queries without "alt=" parts and empty parts.
std::vector<std::string> query_parts_without_alt(const std::vector<std::string_view>& queries);

inline constexpr std::string_view kPlaceholderGuardText =
    "Managed account proxy auth was not resolved; LPDAW_BWBUQZN must not be sent upstream";

}  // namespace velmora::proxy
