/*
 * Recognises two kinds of upstream refusal by matching substrings of the error text, and repairs
 * the JSON request body in place. The detectors read only the text and the config switches; the
 * rectifiers take only the body, so the choice of repair is left to the caller. Each rectifier
 * reports through `applied` whether it changed anything, and the two log functions for repairs
 * choose their line from that flag. No state is kept between calls.
 */
#include "proxy/thinking_rectifier.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/unicode.hpp"
#include "proxy/error.hpp"
#include "proxy/providers/json_access.hpp"

namespace velmora::proxy {

namespace bj = boost::json;

namespace {

bool is_thinking_block_type(const bj::value& block) {
  return member_is(block, "type", "thinking") || member_is(block, "type", "redacted_thinking");
}

std::string optional_u64_text(const std::optional<std::uint64_t>& v) {
  return v ? fmt::format("Some({})", *v) : std::string("None");
}

// Both values are written together when max_tokens is too small: 64000 leaves 32000 tokens beyond
// the budget of 32000.
constexpr std::uint64_t kRepairedBudget = 32000;
constexpr std::uint64_t kRepairedMaxTokens = 64000;
// A max_tokens from this value on already leaves room above the budget.
constexpr std::uint64_t kLeastMaxTokens = kRepairedBudget + 1;

}  // namespace

// One matching pattern is enough. The text is lowercased first, so the patterns have to be written
// in lower case; no text, or either switch off, gives false.
bool is_thinking_signature_error(const std::optional<std::string_view>& error_text,
                                 const records::RectifierConfig& config) {
  if (!error_text || !config.enabled || !config.request_thinking_signature) return false;
  const std::string lower = base::unicode_lowercase(*error_text);
  const std::string_view t = lower;
  const bool thinking = t.contains("thinking");  // also covers "redacted_thinking"
  if (t.contains("invalid") && t.contains("signature") && thinking && t.contains("block")) return true;
  if (t.contains("thought signature") && (t.contains("not valid") || t.contains("invalid"))) return true;
  if (t.contains("must start with a thinking block")) return true;
  if (t.contains("expected") && thinking && t.contains("found") && t.contains("tool_use")) return true;
  if (t.contains("signature") && t.contains("field required")) return true;
  if (t.contains("signature") && t.contains("extra inputs are not permitted")) return true;
  if (thinking && t.contains("cannot be modified")) return true;
  // These match without any mention of thinking. The English words need a space between them:
  // "invalid_request_error" alone does not match.
  return t.contains("非法请求") || t.contains("illegal request") || t.contains("invalid request");
}

bool is_thinking_budget_error(const std::optional<std::string_view>& error_text,
                              const records::RectifierConfig& config) {
  if (!error_text || !config.enabled || !config.request_thinking_budget) return false;
  const std::string lower = base::unicode_lowercase(*error_text);
  const std::string_view t = lower;
  // Three parts must be present: the field's name, the word thinking and the minimum.
  // "thinking.budget_tokens: Input should be greater than or equal to 1024" passes; the same text
  // without the number fails.
  if (!(t.contains("budget_tokens") || t.contains("budget tokens")) || !t.contains("thinking")) return false;
  return t.contains("greater than or equal to 1024") || t.contains(">= 1024") ||
         (t.contains("1024") && t.contains("input should be"));
}

// Works through the messages of every role, then decides whether the top-level thinking setting
// can stay. A body without a messages array comes back untouched with `applied` false.
SignatureRectifyResult rectify_thinking_signature(bj::value& body) {
  SignatureRectifyResult result;
  auto* obj = body.if_object();
  if (!obj) return result;
  auto* messages = obj->if_contains("messages");
  if (!messages || !messages->is_array()) return result;

  for (auto& message : messages->get_array()) {
    auto* content = member(message, "content");
    if (!content || !content->is_array()) continue;
    auto& blocks = content->get_array();
    // erase returns the position of the next block, so the iterator is moved forward by hand only
    // when the block is kept.
    for (auto it = blocks.begin(); it != blocks.end();) {
      if (member_is(*it, "type", "thinking")) {
        ++result.thinking_blocks_removed;
        it = blocks.erase(it);
        result.applied = true;
      } else if (member_is(*it, "type", "redacted_thinking")) {
        ++result.redacted_thinking_blocks_removed;
        it = blocks.erase(it);
        result.applied = true;
      } else {
        if (auto* block = it->if_object(); block && block->erase("signature") > 0) {
          ++result.signature_fields_removed;
          result.applied = true;
        }
        ++it;
      }
    }
  }

  // With thinking on, the last assistant turn must open with a thinking
  // block when it calls tools; once its thinking is gone, thinking itself
  // has to go.
  const auto* thinking = obj->if_contains("thinking");
  auto& list = messages->get_array();
  if (thinking && member_is(*thinking, "type", "enabled") && !list.empty()) {
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
      if (!member_is(*it, "role", "assistant")) continue;
      const auto* content = member(*it, "content");
      if (content && content->is_array() && !content->get_array().empty()) {
        const auto& blocks = content->get_array();
        bool calls_tool = false;
        for (const auto& block : blocks) calls_tool = calls_tool || member_is(block, "type", "tool_use");
        // Runs after the removal above: [thinking, text, tool_use] is now [text, tool_use] and
        // loses the setting, while [text] keeps it.
        if (!is_thinking_block_type(blocks.front()) && calls_tool) {
          // Erasing may relocate other members of the object, so `list` and `thinking` must not be
          // used after this; the break below leaves the loop at once.
          obj->erase("thinking");
          result.applied = true;
        }
      }
      // Only the latest assistant message counts, even when its content is empty or plain text.
      break;
    }
  }
  return result;
}

BudgetRectifySnapshot snapshot_budget_fields(const bj::value& body) {
  BudgetRectifySnapshot s;
  if (!body.is_object()) return s;
  s.max_tokens = count_member(body, "max_tokens");
  if (const auto* thinking = member(body, "thinking"); thinking && thinking->is_object()) {
    // Copied into an owned string, because the body is edited while the earlier snapshot is still
    // needed.
    if (auto type = string_member(*thinking, "type")) s.thinking_type = std::string(*type);
    s.thinking_budget_tokens = count_member(*thinking, "budget_tokens");
  }
  return s;
}

BudgetRectifyResult rectify_thinking_budget(bj::value& body) {
  BudgetRectifyResult result;
  result.before = snapshot_budget_fields(body);
  result.after = result.before;
  // Checked before any edit, so an adaptive body keeps its max_tokens as well.
  if (result.before.thinking_type == "adaptive") return result;
  if (body.is_null()) body.emplace_object();
  auto* obj = body.if_object();
  if (!obj) return result;

  // A missing or non-object value is replaced by an empty object; an existing object keeps its
  // other members.
  auto& thinking = (*obj)["thinking"];
  if (!thinking.is_object()) thinking.emplace_object();
  auto& t = thinking.get_object();
  t["type"] = "enabled";
  t["budget_tokens"] = kRepairedBudget;
  // The budget has to stay below max_tokens: 4096 becomes 64000, while 40000 stays.
  if (!result.before.max_tokens || *result.before.max_tokens < kLeastMaxTokens) {
    (*obj)["max_tokens"] = kRepairedMaxTokens;
  }
  result.after = snapshot_budget_fields(body);
  // A body that already had type enabled, budget 32000 and a large enough max_tokens gives false,
  // which tells the caller that a retry would send the same values.
  result.applied = result.before != result.after;
  return result;
}

std::string snapshot_text(const BudgetRectifySnapshot& s) {
  return fmt::format(
      "BudgetRectifySnapshot {{ max_tokens: {}, thinking_type: {}, thinking_budget_tokens: {} }}",
      optional_u64_text(s.max_tokens),
      debug_optional_text(s.thinking_type ? std::optional<std::string_view>(*s.thinking_type) : std::nullopt),
      optional_u64_text(s.thinking_budget_tokens));
}

// `applied` can be true with all three counts at 0, when only the top-level thinking setting was
// erased.
void log_signature_rectify(std::string_view app_tag, const SignatureRectifyResult& r) {
  if (r.applied) {
    base::log::info(kForwarderTarget,
                    "[{}] [RECT-001] thinking 签名整流器触发, 移除 {} thinking blocks, {} redacted_thinking blocks, {} "
                    "signature fields",
                    app_tag, r.thinking_blocks_removed, r.redacted_thinking_blocks_removed, r.signature_fields_removed);
  } else {
    base::log::warn(kForwarderTarget,
                    "[{}] [RECT-006] thinking 签名整流器触发但无可整流内容，继续检查 budget；若 budget "
                    "也未命中则按客户端错误返回",
                    app_tag);
  }
}

void log_budget_rectify(std::string_view app_tag, const BudgetRectifyResult& r) {
  if (r.applied) {
    base::log::info(kForwarderTarget, "[{}] [RECT-010] thinking budget 整流器触发, before={}, after={}", app_tag,
                    snapshot_text(r.before), snapshot_text(r.after));
  } else {
    base::log::warn(kForwarderTarget, "[{}] [RECT-014] budget 整流器触发但无可整流内容，不做无意义重试", app_tag);
  }
}

void log_signature_retry_succeeded(std::string_view app_tag) {
  base::log::info(kForwarderTarget, "[{}] [RECT-002] 整流重试成功", app_tag);
}

void log_signature_retry_failed(std::string_view app_tag, std::string_view error) {
  base::log::warn(kForwarderTarget, "[{}] [RECT-003] 整流重试仍失败: {}", app_tag, error);
}

void log_budget_retry_succeeded(std::string_view app_tag) {
  base::log::info(kForwarderTarget, "[{}] [RECT-011] budget 整流重试成功", app_tag);
}

void log_budget_retry_failed(std::string_view app_tag, std::string_view error) {
  base::log::warn(kForwarderTarget, "[{}] [RECT-012] budget 整流重试仍失败: {}", app_tag, error);
}

}  // namespace velmora::proxy
