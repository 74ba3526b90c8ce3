#pragma once
// Repairs of a request body that an Anthropic-style upstream refused for
// its extended-thinking content: thinking blocks or signatures that fail
// the upstream's check, or a thinking budget below its minimum. Each repair
// is a detector over the upstream's error text and a rectifier that edits
// the body in place; the forwarding loop retries once with the edited body.

#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "records/proxy_settings.hpp"

namespace velmora::proxy {

struct SignatureRectifyResult {
  std::uint64_t thinking_blocks_removed = 0;
  std::uint64_t redacted_thinking_blocks_removed = 0;
  std::uint64_t signature_fields_removed = 0;
  bool applied = false;
  friend bool operator==(const SignatureRectifyResult&, const SignatureRectifyResult&) = default;
};

// The budget-relevant values of a body; each only when it has the expected
// kind (a non-negative integer, a string).
struct BudgetRectifySnapshot {
  std::optional<std::uint64_t> max_tokens;
  std::optional<std::string> thinking_type;
  std::optional<std::uint64_t> thinking_budget_tokens;
  friend bool operator==(const BudgetRectifySnapshot&, const BudgetRectifySnapshot&) = default;
};

// BudgetRectifySnapshot { max_tokens: Some(4096), thinking_type:
// Some("enabled"), thinking_budget_tokens: None }
std::string snapshot_text(const BudgetRectifySnapshot& snapshot);

struct BudgetRectifyResult {
  BudgetRectifySnapshot before;
  BudgetRectifySnapshot after;
  bool applied = false;
};

bool is_thinking_signature_error(const std::optional<std::string_view>& error_text,
                                 const records::RectifierConfig& config);
bool is_thinking_budget_error(const std::optional<std::string_view>& error_text,
                              const records::RectifierConfig& config);

SignatureRectifyResult rectify_thinking_signature(boost::json::value& body);

BudgetRectifySnapshot snapshot_budget_fields(const boost::json::value& body);
// Gives the request budget 32000 and max_tokens of at least 32001; leaves
// adaptive thinking, and bodies that are neither objects nor null, alone.
BudgetRectifyResult rectify_thinking_budget(boost::json::value& body);

// The forwarding loop's lines about a repair, target
// zembra_lib::proxy::forwarder, opened by the app tag: RECT-001 when the
// signature repair changed the body, else RECT-006; RECT-010 when the
// budget repair did, else RECT-014.
void log_signature_rectify(std::string_view app_tag, const SignatureRectifyResult& result);
void log_budget_rectify(std::string_view app_tag, const BudgetRectifyResult& result);
// The outcome of the retry that followed a repair (RECT-002 / RECT-003 for
// the signature repair, RECT-011 / RECT-012 for the budget repair); a
// failure carries the retry error's display text.
void log_signature_retry_succeeded(std::string_view app_tag);
void log_signature_retry_failed(std::string_view app_tag, std::string_view error);
void log_budget_retry_succeeded(std::string_view app_tag);
void log_budget_retry_failed(std::string_view app_tag, std::string_view error);

inline constexpr std::string_view kForwarderTarget = "zembra_lib::proxy::forwarder";

}  // namespace velmora::proxy
