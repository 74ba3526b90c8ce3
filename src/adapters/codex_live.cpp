/*
 * Turns a provider's auth and configuration text into Codex's live files. The order matters: the
 * model catalog is applied first, the unified routing is injected into its result, and the choice
 * between both files and `config.toml` alone comes last. Each step works on the text the step
 * before returned, and a failed step returns before the live writers are reached.
 */
#include "adapters/codex_live.hpp"

#include <string>

#include "adapters/codex_catalog.hpp"
#include "adapters/codex_config.hpp"
#include "adapters/codex_routing.hpp"
#include "core/settings_store.hpp"

namespace velmora::adapters {

namespace {

// `auth.json` stays as it is; the key goes into `config.toml` as bearer
// token.
base::Result<void> write_bearer_path(const boost::json::value& auth, const std::optional<std::string>& text) {
  // An absent text counts as empty here. If `auth` holds a key, the blank text is refused and
  // `config.toml` is not written.
  auto with_token = write_codex_bearer_token(auth, text.value_or(std::string()));
  if (!with_token) return std::unexpected(with_token.error());
  return write_codex_config_toml(*with_token);
}

}  // namespace

base::Result<void> write_codex_live(const boost::json::value& settings, std::optional<std::string_view> category,
                                    const boost::json::value& auth, std::optional<std::string_view> config_text,
                                    CodexUpstreamKind kind) {
  std::optional<std::string> text;
  if (config_text) {
    auto applied = apply_codex_model_catalog(settings, *config_text, kind);
    if (!applied) return std::unexpected(applied.error());
    text = std::move(*applied);
  }
  if (category == std::optional<std::string_view>("official")) {
    if (core::is_unify_codex_session_history()) {
      // Even without a text the injection runs, on an empty document, so `text` holds a value from
      // here on.
      auto routed = inject_codex_unified_routing(text.value_or(std::string()));
      if (!routed) return std::unexpected(routed.error());
      text = std::move(*routed);
    }
    if (has_codex_auth_credentials(auth)) return write_codex_live_atomic(auth, text);
    return write_bearer_path(auth, text);
  }
  if (core::is_preserve_codex_official_auth_on_switch()) return write_bearer_path(auth, text);
  return write_codex_live_atomic(auth, text);
}

}  // namespace velmora::adapters
