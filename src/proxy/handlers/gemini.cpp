// The Gemini endpoint: every call under the Gemini API prefixes relayed
// unchanged to the Gemini CLI's provider.

#include "proxy/handlers/common.hpp"
#include "proxy/handlers/endpoints.hpp"

namespace velmora::proxy::handlers {

namespace asio = boost::asio;
namespace bj = boost::json;

namespace {

// The `stream` member when it is a JSON boolean; only the failed row reads it.
bool gemini_stream_flag(const bj::value& body) {
  const auto* obj = body.if_object();
  const auto* stream = obj ? obj->if_contains("stream") : nullptr;
  return stream && stream->is_bool() && stream->get_bool();
}

}  // namespace

asio::awaitable<ProxyResult<ProxyResponse>> handle_gemini(const ProxyServerState& state, ProxyRequest request) {
  // The body is taken as received (a content-encoding is not undone); an
  // empty one stands for null.
  bj::value body;
  if (!request.message.body().empty()) {
    auto parsed = parse_request_body(request.message.body());
    if (!parsed) co_return std::unexpected(std::move(parsed.error()));
    body = std::move(*parsed);
  }
  HeaderMap headers = client_header_map(request.message);
  auto made = co_await make_request_context(state, body, headers, records::AppType::Gemini, "Gemini", "gemini");
  if (!made) co_return std::unexpected(std::move(made.error()));
  const std::string uri(request.target());
  RequestContext context = with_model_from_path(std::move(*made), uri);

  const std::string endpoint = uri.empty() || uri.front() == '?' ? "/" + uri : uri;
  const bool stream = gemini_stream_flag(body);
  auto items = forward_items(request, std::move(headers), endpoint);
  const RequestForwarder forwarder = build_forwarder(context, state);
  auto forwarded =
      co_await forward_and_track(state, forwarder, context, records::AppType::Gemini, items, body, stream);
  if (!forwarded) co_return std::unexpected(std::move(forwarded.error()));
  co_return co_await build_passthrough_response(std::move(forwarded->response.response), context, state,
                                                usage::kGeminiProfile, std::move(forwarded->guard));
}

}  // namespace velmora::proxy::handlers
