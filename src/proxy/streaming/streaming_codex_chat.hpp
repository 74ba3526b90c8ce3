#pragma once
// A Chat Completions event stream as the Responses event stream Codex
// reads: the converter (run by the StreamDriver) and the reading of an
// upstream error payload.

#include <boost/json/value.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "proxy/providers/codex_tools.hpp"
#include "proxy/streaming/driver.hpp"

namespace velmora::proxy::streaming {

inline constexpr std::string_view kStreamingCodexChatTarget = "zembra_lib::proxy::providers::streaming_codex_chat";

// The message and the error type of a Chat Completions error payload (its
// "error" member, else the value itself).
std::pair<std::string, std::optional<std::string>> chat_stream_error_details(const boost::json::value& value);

// The converter of a Chat Completions event stream into a Responses one.
// Failures end the stream with one "response.failed"; an upstream that
// ends without a finish reason is completed as incomplete when it produced
// something, and failed as "stream_truncated" otherwise. Nothing is written
// after "response.completed" or "response.failed".
std::unique_ptr<StreamConverter> openai_chat_sse_to_responses_sse(CodexToolIndex tools);

}  // namespace velmora::proxy::streaming
