/*
 * Works out which reasoning parameters a Chat Completions upstream accepts. Explicit provider
 * metadata ends the search at once; otherwise the lowercased base URL host and model name go
 * through a list of checks in which the first match wins. Two small builders make the configs, one
 * for an on/off thinking parameter and one for an effort parameter with its value mode.
 */
#include "proxy/providers/codex_reasoning.hpp"

#include <string>

#include "adapters/provider_kind.hpp"
#include "base/unicode.hpp"
#include "proxy/providers/codex_adapter.hpp"

namespace velmora::proxy {

namespace {

records::CodexChatReasoningConfig thinking_switch(std::string param) {
  records::CodexChatReasoningConfig c;
  c.supports_thinking = true;
  c.thinking_param = std::move(param);
  return c;
}

records::CodexChatReasoningConfig effort_grades(std::string param, std::string mode) {
  records::CodexChatReasoningConfig c;
  c.supports_effort = true;
  c.effort_param = std::move(param);
  c.effort_value_mode = std::move(mode);
  return c;
}

}  // namespace

std::optional<records::CodexChatReasoningConfig> resolve_codex_chat_reasoning(const records::Provider& provider) {
  if (provider.meta && provider.meta->codex_chat_reasoning) return provider.meta->codex_chat_reasoning;
  auto base = codex_extract_base_url(provider);
  std::string url = base ? base::ascii_lowercase(*base) : std::string();
  // The host part only: a path may name anything.
  if (auto scheme = url.find("://"); scheme != std::string::npos) url.erase(0, scheme + 3);
  url = url.substr(0, url.find('/'));
  std::string model = base::ascii_lowercase(adapters::codex_provider_model(provider).value_or(""));
  auto host_has = [&](std::string_view s) { return url.find(s) != std::string::npos; };
  auto model_starts = [&](std::string_view s) { return model.starts_with(s); };

  // Has to precede the model checks: a model named "deepseek/..." served through this host must
  // get the host's effort grades, not DeepSeek's switch.
  if (host_has("openrouter.ai")) return effort_grades("reasoning.effort", "openrouter");
  if (host_has("deepseek.com") || model_starts("deepseek")) {
    // The one upstream here that takes both a thinking switch and an effort value.
    auto c = thinking_switch("thinking");
    c.supports_effort = true;
    c.effort_param = "reasoning_effort";
    c.effort_value_mode = "deepseek";
    return c;
  }
  if (host_has("dashscope") || model_starts("qwen")) return thinking_switch("enable_thinking");
  if (host_has("minimax") || model_starts("minimax")) return thinking_switch("reasoning_split");
  if (host_has("bigmodel.cn") || host_has("z.ai") || model_starts("glm-")) return thinking_switch("thinking");
  if (host_has("moonshot") || model_starts("kimi")) return thinking_switch("thinking");
  if (host_has("x.ai") || model_starts("grok")) return effort_grades("reasoning_effort", "low_high");
  return std::nullopt;
}

}  // namespace velmora::proxy
