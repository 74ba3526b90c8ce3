#pragma once
// Token usage of a relayed reply in each API dialect: from a whole JSON
// body, or from the JSON payloads of a streamed reply's events in arrival
// order. Parsing never fails: a reply without usable counts gives none.
//
// A count is a member holding a non-negative integer literal (12.0, -1,
// "12" and null are not counts); a count of 2^32 or more reads as
// 4294967295 rather than wrapping around.
//
// The per-dialect profiles tie a route to its parsers, its model picker
// and the cheap filter that decides which stream events are parsed at all.

#include <boost/json/fwd.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "database/dao/pricing_lookup.hpp"

namespace velmora::proxy::usage {

// The usage of one reply: the four counts, the model the reply names and
// (Anthropic replies only) its message id.
struct TokenUsage : database::TokenCounts {
  std::optional<std::string> model;
  std::optional<std::string> message_id;
};

using Events = std::span<const boost::json::value>;

// The member as a count; none when it is not one.
std::optional<std::uint32_t> json_count(const boost::json::value* member);

std::uint32_t cache_read_tokens_of(const boost::json::value& usage);
std::uint32_t cache_creation_tokens_of(const boost::json::value& usage);

std::optional<TokenUsage> parse_claude_usage(const boost::json::value& body);
std::optional<TokenUsage> parse_openai_usage(const boost::json::value& body);
std::optional<TokenUsage> parse_codex_usage_object(const boost::json::value& body);
std::optional<TokenUsage> parse_codex_response_usage(const boost::json::value& body);
std::optional<TokenUsage> parse_gemini_usage(const boost::json::value& body);

std::optional<TokenUsage> parse_claude_stream_usage(Events events);
std::optional<TokenUsage> parse_openai_stream_usage(Events events);
std::optional<TokenUsage> parse_codex_stream_usage(Events events);
std::optional<TokenUsage> parse_gemini_stream_usage(Events chunks);

// ---- the per-dialect profiles

// The model to log for a streamed reply; `fallback` when the events name none.
std::string claude_stream_model(Events events, std::string_view fallback);
std::string gemini_stream_model(Events events, std::string_view fallback);
std::string chat_stream_model(Events events, std::string_view fallback);
std::string responses_stream_model(Events events, std::string_view fallback);

// Whether an event's data text can carry usage (a substring test of the
// quoted key, so a bare word in a text does not count).
bool is_claude_usage_event(std::string_view data);
bool is_gemini_usage_event(std::string_view data);
bool is_chat_usage_event(std::string_view data);
bool is_responses_usage_event(std::string_view data);

using EventFilter = bool (*)(std::string_view);

struct UsageParserProfile {
  std::optional<TokenUsage> (*stream_parser)(Events);
  std::optional<TokenUsage> (*response_parser)(const boost::json::value&);
  std::string (*stream_model)(Events, std::string_view);
  std::string_view app_type;
  EventFilter event_filter;  // null: every payload
};

extern const UsageParserProfile kClaudeProfile;
extern const UsageParserProfile kGeminiProfile;
extern const UsageParserProfile kChatCompletionsProfile;
extern const UsageParserProfile kResponsesProfile;

}  // namespace velmora::proxy::usage
