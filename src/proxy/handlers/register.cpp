// Where the route table gets its dialect handlers: one line per endpoint.

#include "proxy/handlers/codex_routes.hpp"
#include "proxy/handlers/endpoints.hpp"

namespace velmora::proxy::handlers {

RouteHandlers endpoint_route_handlers() {
  RouteHandlers handlers;
  handlers.claude_messages = handle_claude_messages_route;
  handlers.claude_desktop_models = handle_claude_desktop_models;
  handlers.claude_desktop_messages = handle_claude_desktop_messages;
  handlers.gemini = handle_gemini;
  handlers.chat_completions = handle_chat_completions;
  handlers.responses = handle_responses;
  handlers.responses_compact = handle_responses_compact;
  return handlers;
}

}  // namespace velmora::proxy::handlers
