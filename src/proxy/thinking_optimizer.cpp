/*
 * Edits the thinking settings of a request body in place, picking one of three paths from the
 * lowercased model name: leave alone, adaptive, or a token budget. A switched-off config, a
 * non-object body or a missing model returns before anything is touched. The two editing paths end
 * in add_anthropic_beta, each with its own beta name. Nothing is kept between calls.
 */
#include "proxy/thinking_optimizer.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <array>
#include <cstdint>

#include "base/log.hpp"
#include "base/unicode.hpp"
#include "proxy/providers/json_access.hpp"
#include "proxy/providers/reasoning.hpp"

namespace velmora::proxy {

namespace bj = boost::json;

namespace {

constexpr std::string_view kLongContextBeta = "context-1m-2025-08-07";
constexpr std::string_view kInterleavedThinkingBeta = "interleaved-thinking-2025-05-14";
// The budget when max_tokens does not size it.
constexpr std::uint64_t kDefaultBudget = 16383;

bj::object enabled_thinking(std::uint64_t budget) {
  bj::object t;
  t["type"] = "enabled";
  t["budget_tokens"] = budget;
  return t;
}

}  // namespace

void add_anthropic_beta(bj::object& body, std::string_view beta) {
  // Indexing inserts a null when the key is missing, so absence and a wrong kind both reach the
  // replacement at the end.
  auto& betas = body["anthropic_beta"];
  if (auto* list = betas.if_array()) {
    for (const auto& b : *list) {
      if (b.is_string() && b.get_string() == beta) return;
    }
    list->emplace_back(beta);
    return;
  }
  betas = bj::array{bj::value(beta)};
}

void optimize_thinking(bj::value& body, const records::OptimizerConfig& config) {
  if (!config.thinking_optimizer) return;
  auto* obj = body.if_object();
  if (!obj) return;
  auto model = string_member(body, "model");
  if (!model) return;
  const std::string m = base::unicode_lowercase(*model);

  if (m.find("haiku") != std::string::npos) {
    base::log::info(kThinkingOptimizerTarget, "[OPT] thinking: skip(haiku)");
    return;
  }

  if (is_adaptive_thinking_model(m)) {
    base::log::info(kThinkingOptimizerTarget, "[OPT] thinking: adaptive({})", m);
    (*obj)["thinking"] = bj::object{{"type", "adaptive"}};
    (*obj)["output_config"] = bj::object{{"effort", "max"}};
    add_anthropic_beta(*obj, kLongContextBeta);
    return;
  }

  base::log::info(kThinkingOptimizerTarget, "[OPT] thinking: legacy({})", m);
  std::uint64_t target = kDefaultBudget;
  if (auto max_tokens = count_member(body, "max_tokens")) {
    // The count is unsigned, so 0 is kept at 0 instead of wrapping; 8192 gives a target of 8191.
    target = *max_tokens == 0 ? 0 : *max_tokens - 1;
  }
  auto& thinking = (*obj)["thinking"];
  auto type = string_member(thinking, "type");
  if (type && *type == "enabled") {
    auto& t = thinking.get_object();
    auto budget = count_member(thinking, "budget_tokens").value_or(0);
    // Only raises: with a target of 8191, a budget of 4000 becomes 8191 and one of 10000 stays. A
    // missing budget counts as 0.
    if (budget < target) t["budget_tokens"] = target;
  } else if (!type || *type == "disabled") {
    // Missing, not an object, without a string type, or switched off.
    thinking = enabled_thinking(target);
  }
  // Any other type (adaptive, for one) is the client's choice and stays.
  add_anthropic_beta(*obj, kInterleavedThinkingBeta);
}

}  // namespace velmora::proxy
