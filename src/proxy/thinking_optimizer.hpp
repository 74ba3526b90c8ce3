#pragma once
// Rewrites the extended-thinking settings of an Anthropic Messages body so
// that the model thinks as generously as the request allows: adaptive
// thinking with maximum effort and the long-context beta for the newer
// model families, a budget sized from max_tokens with the
// interleaved-thinking beta for the others, nothing for Haiku models.

#include <boost/json/value.hpp>

#include <string>
#include <string_view>

#include "records/proxy_settings.hpp"

#include "proxy/providers/reasoning.hpp"

namespace velmora::proxy {

inline constexpr std::string_view kThinkingOptimizerTarget = "zembra_lib::proxy::thinking_optimizer";

// normalize_model_for_family and is_adaptive_thinking_model are the
// reasoning helpers' (proxy/providers/reasoning.hpp).

// Appends `beta` to the body's `anthropic_beta` array unless it is there;
// anything but an array becomes a one-element array.
void add_anthropic_beta(boost::json::object& body, std::string_view beta);

// Reads only `thinkingOptimizer`; the caller tests `enabled`.
void optimize_thinking(boost::json::value& body, const records::OptimizerConfig& config);

}  // namespace velmora::proxy
