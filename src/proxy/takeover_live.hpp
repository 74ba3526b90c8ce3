#pragma once
// The taken-over form of the tools' own files (Claude Code's settings,
// Codex's auth.json and config.toml, Gemini CLI's .env): reading them into
// one JSON snapshot per tool, the placeholder tests that tell a taken-over
// file from the user's own, the proxy form of each tool, the writers, and
// the cleaning of takeover marks when no saved copy is left.
//
// A snapshot has the shape of the tool's provider settings: Claude, the
// settings object; Codex, {"auth": object, "config": text}; Gemini,
// {"env": {KEY: value}}. Errors are the user's texts. Nothing here keeps
// state or takes a lock: callers hold the tool's switch lock. Every file is
// replaced atomically, so a crash leaves each one old or new, never torn.

#include <boost/json/value.hpp>

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "records/enums.hpp"
#include "records/provider.hpp"

namespace velmora::proxy {

template <class T>
using TextResult = std::expected<T, std::string>;

// The tools the proxy can take over: Claude Code, Codex, Gemini CLI.
bool is_takeover_app(records::AppType app);
// "Claude", "Codex", "Gemini", ... as messages name a tool.
std::string_view app_display_name(records::AppType app);

// ---- placeholder tests (read only, never fail)
bool claude_env_has_placeholder(const boost::json::value& settings);
bool codex_config_has_placeholder(const boost::json::value& snapshot);
bool gemini_env_has_placeholder(const boost::json::value& snapshot);
// The tool's test; false for tools that cannot be taken over.
bool config_has_placeholder(records::AppType app, const boost::json::value& snapshot);
// An object whose `OPENAI_API_KEY` is exactly the placeholder.
bool codex_auth_has_placeholder(const boost::json::value& auth);
// Reads the tool's files; unreadable files carry no mark.
bool live_files_have_placeholder(records::AppType app);
// Claude, then Codex, then Gemini; stops at the first mark.
bool any_live_takeover_residue();

// Equal after trimming white space and then trailing "/".
bool base_urls_match(std::string_view a, std::string_view b);
// The active provider table's `base_url`, else the top-level one, matches.
bool codex_config_uses_base_url(std::string_view config_text, std::string_view url);
// "http://" followed by a loopback or wildcard host (a prefix test).
bool is_local_proxy_url(std::string_view url);

// ---- readers and writers
TextResult<boost::json::value> read_live_claude_settings();
TextResult<boost::json::value> read_live_codex_config();
TextResult<boost::json::value> read_live_gemini_env();
// The reader of the tool; "该应用不支持代理功能" for other tools.
TextResult<boost::json::value> read_live_snapshot(records::AppType app);

TextResult<void> write_live_claude_settings(const boost::json::value& settings);
TextResult<void> write_live_gemini_env(const boost::json::value& snapshot);
TextResult<void> write_live_codex_snapshot(const boost::json::value& snapshot);
TextResult<void> write_live_snapshot(records::AppType app, const boost::json::value& snapshot);

// ---- proxy forms
using ModelEnvMapping = std::vector<std::pair<std::string, std::string>>;
// The provider's models presented to Claude Code as its four standard ids
// with display names, and the subagent model.
ModelEnvMapping claude_model_env_mapping(const boost::json::value& settings);

enum class SubscriptionKind { None, Copilot, Other };
void apply_claude_proxy_env(boost::json::value& settings, std::string_view base_url, SubscriptionKind kind,
                            const ModelEnvMapping& mapping);
void build_claude_takeover_settings(boost::json::value& settings, std::string_view base_url,
                                    const records::Provider& provider);
// A Copilot account, a ChatGPT sign-in, or a provider on the ChatGPT Codex
// back end.
bool is_official_subscription_provider(const records::Provider& provider);

// Puts the snapshot into the proxy form in memory (nothing is written).
TextResult<void> prepare_codex_takeover(boost::json::value& snapshot, std::string_view codex_url,
                                        const records::Provider& provider);
// Writes config.toml in the proxy form (auth.json is left alone), or the
// snapshot the ordinary way when it carries no mark.
TextResult<void> write_codex_takeover(const boost::json::value& snapshot, const records::Provider* provider);

// Removes the placeholder credential, local proxy addresses and the
// official Codex route from the tool's files.
TextResult<void> clean_takeover_placeholders(records::AppType app);

}  // namespace velmora::proxy
