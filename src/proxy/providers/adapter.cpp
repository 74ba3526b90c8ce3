/*
 * Picks the dialect adapter of an app; the Claude and Codex adapters are built on the first call
 * and then shared by reference with every caller.
 */
#include "proxy/providers/adapter.hpp"

#include "proxy/providers/claude_adapter.hpp"
#include "proxy/providers/codex_adapter.hpp"

namespace velmora::proxy {

const ProviderAdapter& adapter_for_app(records::AppType app) {
  static const ClaudeAdapter claude;
  static const CodexAdapter codex;
  switch (app) {
    case records::AppType::Claude:
    case records::AppType::ClaudeDesktop: return claude;
    case records::AppType::Gemini: return gemini_adapter();
    default: return codex;
  }
}

}  // namespace velmora::proxy
