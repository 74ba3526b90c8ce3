/*
 * Turns the usage and status of a Responses answer into Anthropic's counts and stop reason. Both
 * functions depend only on their arguments, so a whole answer and a stream get the same result for
 * the same input. Token names are tried in a fixed order, and the cache counts are settled before
 * the input count is written, because the input is reduced by them.
 */
#include "proxy/providers/responses_usage.hpp"

#include "base/log.hpp"
#include "proxy/providers/json_access.hpp"

namespace velmora::proxy {

namespace {

constexpr std::string_view kResponsesUsageTarget = "zembra_lib::proxy::providers::transform_responses";

// The first count found under details[key] of the two details objects, then
// under the usage's own member `direct`.
std::optional<std::uint64_t> reported_cache_count(const boost::json::value& usage, std::string_view key,
                                                  std::string_view direct) {
  // A details object without the key does not end the search; the next object and then the direct
  // member are still tried. A reported 0 does end it.
  for (std::string_view details : {"input_tokens_details", "prompt_tokens_details"}) {
    if (const auto* d = member(usage, details)) {
      if (auto n = count_member(*d, key)) return n;
    }
  }
  return count_member(usage, direct);
}

}  // namespace

boost::json::object responses_usage_to_anthropic(const boost::json::value& usage) {
  boost::json::object out;
  const auto* o = usage.if_object();
  // A usage that is not an object gives the zero defaults silently; only an empty object is
  // logged.
  if (!o || o->empty()) {
    if (o) base::log::warn(kResponsesUsageTarget, "[Responses] Empty usage object received, using defaults");
    out.emplace("input_tokens", 0);
    out.emplace("output_tokens", 0);
    return out;
  }
  std::uint64_t input = 0;
  if (auto n = count_member(usage, "input_tokens")) {
    input = *n;
  } else if (auto m = count_member(usage, "prompt_tokens")) {
    base::log::debug(kResponsesUsageTarget, "[Responses] Using OpenAI field name fallback 'prompt_tokens' for input_tokens");
    input = *m;
  }
  std::uint64_t output = 0;
  if (auto n = count_member(usage, "output_tokens")) {
    output = *n;
  } else if (auto m = count_member(usage, "completion_tokens")) {
    base::log::debug(kResponsesUsageTarget, "[Responses] Using OpenAI field name fallback 'completion_tokens' for output_tokens");
    output = *m;
  }
  // The optionals stay beside the plain numbers so that a reported 0 is still written out, while a
  // missing count leaves its member out.
  auto cache_read = reported_cache_count(usage, "cached_tokens", "cache_read_input_tokens");
  auto cache_creation = reported_cache_count(usage, "cache_write_tokens", "cache_creation_input_tokens");
  std::uint64_t read = cache_read.value_or(0);
  std::uint64_t created = cache_creation.value_or(0);
  // An input of 100 with 60 read and 10 created becomes 30.
  if (read != 0 || created != 0) input = saturating_sub(saturating_sub(input, read), created);
  out.emplace("input_tokens", input);
  out.emplace("output_tokens", output);
  if (cache_read) out.emplace("cache_read_input_tokens", read);
  if (cache_creation) out.emplace("cache_creation_input_tokens", created);
  if (const auto* creation = o->if_contains("cache_creation")) out.emplace("cache_creation", *creation);
  return out;
}

std::optional<std::string_view> responses_status_to_stop_reason(std::optional<std::string_view> status,
                                                                 bool saw_tool_call,
                                                                 std::optional<std::string_view> incomplete_reason) {
  if (!status) return std::nullopt;
  if (*status == "incomplete" &&
      (!incomplete_reason || *incomplete_reason == "max_tokens" || *incomplete_reason == "max_output_tokens")) {
    return "max_tokens";
  }
  // The tool call counts only for "completed": an "incomplete" answer stopped for a reason other
  // than tokens ends as "end_turn" even after one.
  if (*status == "completed" && saw_tool_call) return "tool_use";
  return "end_turn";
}

}  // namespace velmora::proxy
