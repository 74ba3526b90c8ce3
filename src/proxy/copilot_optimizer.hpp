#pragma once
// Prepares an Anthropic Messages body for a GitHub Copilot provider: tells
// who started the turn (the user, or an agent continuing), recognises
// compaction, subagent and warm-up requests, repairs and compacts the
// message list, and derives stable ids for the request and the
// conversation. Every operation is a pure function of its arguments.

#include <boost/json/value.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "records/proxy_settings.hpp"

namespace velmora::proxy {

struct CopilotClassification {
  std::string_view initiator = "user";  // "user" or "agent"
  bool is_warmup = false;
  bool is_compact = false;
  bool is_subagent = false;
  friend bool operator==(const CopilotClassification&, const CopilotClassification&) = default;
};

// `warmup_candidate`: the client's request carries an anthropic-beta header.
CopilotClassification classify_copilot_request(const boost::json::value& body, bool warmup_candidate,
                                               bool compact_detection, bool subagent_detection);

// Tool results that do not answer a tool use of the message just before
// become text parts.
boost::json::value convert_orphan_tool_results(boost::json::value body);
// Texts beside tool results go into the results; consecutive messages of
// tool results alone become one message.
boost::json::value merge_copilot_tool_results(boost::json::value body);
// Thinking parts leave the assistant messages.
boost::json::value strip_assistant_thinking(boost::json::value body);

// A UUID-shaped id derived from the session key and the last user turn;
// a random one when the body has no user turn to derive it from.
std::string deterministic_request_id(const boost::json::value& body, std::string_view session_key);
// Nothing for an empty key; otherwise the same id for the same key.
std::optional<std::string> interaction_id_for_session(std::string_view session_key);

std::string copilot_system_text(const boost::json::value& body);
std::string copilot_message_text(const boost::json::value& message);

// What the upstream attempt takes from the optimizer for one request.
struct CopilotPrepared {
  boost::json::value body;
  CopilotClassification classification;
  std::optional<std::string> request_id;
  std::optional<std::string> interaction_id;
};

// The whole sequence the upstream attempt runs for a Copilot provider whose
// optimizer is enabled: classification, orphan conversion, the switched
// steps, warm-up downgrade and the ids. Logs the classification (debug)
// and a downgrade (info) with the forwarder's target.
CopilotPrepared prepare_copilot_request(boost::json::value body, bool has_anthropic_beta, std::string_view session_key,
                                        const records::CopilotOptimizerConfig& config);

}  // namespace velmora::proxy
