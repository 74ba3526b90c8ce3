#pragma once
// How a Chat Completions upstream serving Codex takes reasoning settings.

#include <optional>

#include "records/provider.hpp"

namespace velmora::proxy {

// The provider's own `codexChatReasoning` metadata; else the settings known
// for its upstream, recognised by its base URL host or its model name:
// OpenRouter (the "reasoning.effort" parameter in its own grades),
// DeepSeek (the "thinking" switch and its own grades), Qwen / DashScope
// ("enable_thinking"), MiniMax ("reasoning_split"), Zhipu GLM and Moonshot
// Kimi (the "thinking" switch), xAI Grok (efforts "low" and "high" only);
// none for any other upstream.
std::optional<records::CodexChatReasoningConfig> resolve_codex_chat_reasoning(const records::Provider& provider);

}  // namespace velmora::proxy
