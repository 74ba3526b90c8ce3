// Pricing a request: candidate ids of a model name, their lookup in
// `model_pricing`, and the exact cost of the tokens.

#include "database/dao/pricing_lookup.hpp"

#include <algorithm>
#include <array>

#include "base/messages.hpp"
#include "base/unicode.hpp"
#include "database/messages_usage.hpp"

namespace velmora::database {

namespace {

using base::Decimal;
using base::DecimalError;

// Turns a model name into a price and a price into a cost. `normalize_model` cleans the name, then
// `pricing_model_candidates` repeatedly strips it through `derive` into a list of possible ids.
// `find_model_pricing` tries these against `model_pricing`, first exactly and then by prefix, and
// yields four texts that `parse_model_prices` makes into decimals for `calculate_cost`. The order
// of candidates matters, since the first one that finds a row decides the price.
// `load_model_prices` reports failures, while `lookup_model_prices` turns them into no price.
constexpr std::array<std::string_view, 7> kVendorPrefixes = {"openai.", "anthropic.", "google.", "moonshot.",
                                                             "moonshotai.", "bedrock.", "global."};
// Families that other vendors sell under a "claude-" name.
constexpr std::array<std::string_view, 36> kClaudeBrandedFamilies = {
    "abab",    "ark-code", "arctic",  "astron", "codex",   "command-r", "deepseek", "doubao",   "ernie",
    "gemini",  "gemma",    "glm",     "gpt",    "grok",    "hermes",    "hy3",      "hunyuan",  "jamba",
    "kimi",    "lfm",      "llama",   "longcat", "mercury", "mimo",     "minimax",  "mistral",  "mixtral",
    "moonshot", "nemotron", "nova-",  "openai", "qianfan", "qwen",      "seed-",    "solar",    "stepfun"};
constexpr std::array<std::string_view, 5> kEffortSuffixes = {"-minimal", "-low", "-medium", "-high", "-xhigh"};

constexpr std::string_view kClaudePrefix = "claude-";

// True for empty text as well, so callers must check the length themselves where an empty run of
// digits would matter.
bool all_digits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Needs digits at `at` and `at + 1`; neither the characters nor the bounds are checked here.
int two_digits(std::string_view text, std::size_t at) { return (text[at] - '0') * 10 + (text[at + 1] - '0'); }

// "-" 4 digits "-" 2 digits "-" 2 digits at the end.
bool ends_with_date(std::string_view t) {
  // Exactly 11 characters would be a date with no name before it, and cutting it would leave
  // nothing. Only the shape is tested, so month and day values are not checked.
  if (t.size() <= 11) return false;
  std::string_view tail = t.substr(t.size() - 11);
  return tail[0] == '-' && tail[5] == '-' && tail[8] == '-' && all_digits(tail.substr(1, 4)) &&
         all_digits(tail.substr(6, 2)) && all_digits(tail.substr(9, 2));
}

std::string normalize_model(std::string_view model) {
  // The path goes before the colon is looked for: "host:1/gpt-5:free" becomes "gpt-5:free" and
  // then "gpt-5", whereas cutting at the first colon first would leave only "host".
  if (auto slash = model.rfind('/'); slash != std::string_view::npos) model.remove_prefix(slash + 1);
  model = model.substr(0, model.find(':'));
  std::string text = base::ascii_lowercase(base::trim(model));
  std::replace(text.begin(), text.end(), '@', '-');
  constexpr std::string_view kContextMark = "[1m]";
  // Loops because the mark can be repeated or followed by spaces: "x[1m] [1m]" loses one mark per
  // round and ends as "x". The text is trimmed again before each test.
  for (;;) {
    std::string_view rest = base::trim(text);
    if (rest.size() < kContextMark.size() || !rest.ends_with(kContextMark)) {
      text = std::string(rest);
      break;
    }
    text = std::string(rest.substr(0, rest.size() - kContextMark.size()));
  }
  return text;
}

// Pushes the texts derived from `t` (the last pushed is examined first).
void derive(const std::string& t, std::vector<std::string>& stack) {
  // `v` views `t`, so `t` must stay alive and unchanged throughout; each pushed text is a copy of
  // its own. The rules below are independent, and one call can push several texts.
  std::string_view v = t;
  // A Claude model inside a routed or vendor name.
  if (auto pos = v.rfind(kClaudePrefix); pos != std::string_view::npos && pos != 0) {
    // Cuts at the last occurrence, which removes whatever routing stands in front in one step; the
    // vendor prefixes are therefore tried only when this does not apply.
    stack.emplace_back(v.substr(pos));
  } else {
    for (auto prefix : kVendorPrefixes) {
      if (v.starts_with(prefix)) {
        stack.emplace_back(v.substr(prefix.size()));
        break;
      }
    }
  }
  // Another family sold under a Claude name.
  if (v.starts_with(kClaudePrefix)) {
    // The family name must follow directly, so "claude-gpt-5" also yields "gpt-5", while
    // "claude-sonnet-4" yields nothing here.
    std::string_view rest = v.substr(kClaudePrefix.size());
    if (std::any_of(kClaudeBrandedFamilies.begin(), kClaudeBrandedFamilies.end(),
                    [&](std::string_view f) { return rest.starts_with(f); }))
      stack.emplace_back(rest);
  }
  // A version suffix "-v<digits>".
  if (auto pos = v.rfind("-v"); pos != std::string_view::npos && pos != 0 && pos + 2 < v.size() &&
                                 all_digits(v.substr(pos + 2)))
    stack.emplace_back(v.substr(0, pos));
  // A date suffix "-YYYY-MM-DD", else a numeric one "-YYYYMMDD" or "-YYMMDD".
  if (ends_with_date(v)) {
    stack.emplace_back(v.substr(0, v.size() - 11));
  } else if (auto pos = v.rfind('-'); pos != std::string_view::npos && pos != 0 && all_digits(v.substr(pos + 1))) {
    std::string_view digits = v.substr(pos + 1);
    // Eight digits are cut without a range check. Other lengths besides six are kept, so the "5"
    // in "claude-sonnet-4-5" stays part of the version.
    if (digits.size() == 8) {
      stack.emplace_back(v.substr(0, pos));
    } else if (digits.size() == 6) {
      // Six digits could be something other than a date, so month and day must be plausible:
      // "-250115" is cut (month 1, day 15), "-123456" is kept (month 34).
      int month = two_digits(digits, 2), day = two_digits(digits, 4);
      if (month >= 1 && month <= 12 && day >= 1 && day <= 31) stack.emplace_back(v.substr(0, pos));
    }
  }
  // A reasoning-effort suffix.
  for (auto suffix : kEffortSuffixes) {
    // The strict size test keeps a name that is nothing but a suffix from becoming empty. No two
    // suffixes can match the same text, as "-xhigh" does not end with "-high".
    if (v.size() > suffix.size() && v.ends_with(suffix)) {
      stack.emplace_back(v.substr(0, v.size() - suffix.size()));
      break;
    }
  }
  // A dotted Claude version as the table writes it.
  if (v.starts_with(kClaudePrefix) && v.find('.') != std::string_view::npos) {
    // Pushed last and so examined first: the dashed spelling comes before the other texts derived
    // from the same name. Dots in other families stay, so "gpt-4.1" is looked up as written.
    std::string dashed(v);
    std::replace(dashed.begin(), dashed.end(), '.', '-');
    stack.push_back(std::move(dashed));
  }
}

// The candidate as a LIKE pattern of ids that continue it with "-": its own
// "%", "_" and "\" match only themselves.
std::string prefix_pattern(std::string_view candidate) {
  // For example, "a_b" becomes "a\_b-%", which matches "a_b-1" but neither "axb-1" nor "a_b"
  // itself.
  std::string pattern;
  for (char c : candidate) {
    if (c == '%' || c == '_' || c == '\\') pattern.push_back('\\');
    pattern.push_back(c);
  }
  pattern += "-%";
  return pattern;
}

constexpr std::string_view kExactSql =
    "SELECT input_cost_per_million, output_cost_per_million, cache_read_cost_per_million, "
    "cache_creation_cost_per_million FROM model_pricing WHERE model_id = ?1";
// The shortest id that continues the candidate with "-"; "\\" escapes the
// candidate's own wildcards.
constexpr std::string_view kPrefixSql =
    "SELECT input_cost_per_million, output_cost_per_million, cache_read_cost_per_million, "
    "cache_creation_cost_per_million FROM model_pricing WHERE model_id LIKE ?1 ESCAPE '\\' "
    "ORDER BY LENGTH(model_id) ASC LIMIT 1";

Result<std::optional<PriceTexts>> first_row(Connection& conn, std::string_view sql, std::string_view param,
                                            std::string_view failure) {
  std::optional<PriceTexts> found;
  const QueryFailureTexts texts{failure, failure, failure, failure};
  auto done = Query(conn, sql, param).each(
      [&](RowReader& row) {
        // Braced initializers are evaluated left to right, so the four reads follow the column
        // order of both selects: input, output, cache read, cache creation.
        found = PriceTexts{row.text(), row.text(), row.text(), row.text()};
        return false;
      },
      texts);
  if (!done) return std::unexpected(std::move(done).error());
  return found;
}

}  // namespace

bool is_placeholder_model(std::string_view model) {
  std::string text = base::ascii_lowercase(base::trim(model));
  return text.empty() || text == "null" || text == "none" || text == "unknown";
}

std::vector<std::string> pricing_model_candidates(std::string_view model) {
  std::vector<std::string> result;
  std::string start = normalize_model(model);
  // Tested after normalizing, so a name such as "openai/" or "vendor/none" also ends without
  // candidates.
  if (is_placeholder_model(start)) return result;
  std::vector<std::string> stack{std::move(start)};
  // Depth first: "claude-sonnet-4.5-20250929" gives itself, "claude-sonnet-4-5-20250929",
  // "claude-sonnet-4-5", then "claude-sonnet-4.5". The loop ends because every derived text is
  // either shorter or the same length with its dots gone.
  while (!stack.empty()) {
    std::string t = std::move(stack.back());
    stack.pop_back();
    // Different routes can reach the same text, and a bare prefix such as "openai." derives an
    // empty one; both are dropped here.
    if (t.empty() || std::find(result.begin(), result.end(), t) != result.end()) continue;
    result.push_back(t);
    derive(t, stack);
  }
  return result;
}

bool allows_prefix_match(std::string_view candidate) {
  const auto hyphens = std::count(candidate.begin(), candidate.end(), '-');
  // The minimum makes sure a version is pinned down: "claude-sonnet-4" has two hyphens and is
  // refused, since it would also match "claude-sonnet-4-5", which has three and is allowed.
  if (candidate.starts_with(kClaudePrefix)) return hyphens >= 3;
  for (auto family : {"o1", "o3", "o4", "o5"})
    if (candidate.starts_with(family)) return hyphens >= 1;
  for (auto family : {"gpt-", "gemini-", "deepseek-", "qwen-", "glm-", "kimi-", "minimax-"})
    if (candidate.starts_with(family)) return hyphens >= 2;
  return false;
}

Result<std::optional<PriceTexts>> find_model_pricing(Connection& conn, std::string_view model) {
  const auto candidates = pricing_model_candidates(model);
  for (const auto& candidate : candidates) {
    auto row = first_row(conn, kExactSql, candidate, msg::kPricingQueryFailed);
    // Returns on a failed query as well as on a hit; only an empty result moves on to the next
    // candidate.
    if (!row || *row) return row;
  }
  // A separate second loop, so an exact match of even the last candidate wins over a prefix match
  // of the first.
  for (const auto& candidate : candidates) {
    if (!allows_prefix_match(candidate)) continue;
    auto row = first_row(conn, kPrefixSql, prefix_pattern(candidate), msg::kPricingPrefixQueryFailed);
    if (!row || *row) return row;
  }
  return std::optional<PriceTexts>{};
}

std::expected<ModelPrices, DecimalError> parse_model_prices(const PriceTexts& texts) {
  ModelPrices prices;
  // The pairs point into `texts` and the local `prices`, so the loop fills the result in place,
  // and their order decides which bad text is reported.
  const std::pair<const std::string*, Decimal*> fields[] = {{&texts.input, &prices.input},
                                                            {&texts.output, &prices.output},
                                                            {&texts.cache_read, &prices.cache_read},
                                                            {&texts.cache_creation, &prices.cache_creation}};
  for (const auto& [text, value] : fields) {
    auto parsed = Decimal::parse(*text);
    if (!parsed) return std::unexpected(parsed.error());
    *value = *parsed;
  }
  return prices;
}

std::optional<ModelPrices> lookup_model_prices(Connection& conn, std::string_view model) {
  auto row = find_model_pricing(conn, model);
  if (!row || !*row) return std::nullopt;
  auto prices = parse_model_prices(**row);
  if (!prices) return std::nullopt;
  return *prices;
}

std::expected<CostBreakdown, DecimalError> calculate_cost(const TokenCounts& usage, const ModelPrices& prices,
                                                          const Decimal& multiplier, bool input_includes_cache) {
  std::uint32_t billable = usage.input_tokens;
  if (input_includes_cache) {
    // Comparing before subtracting keeps the unsigned count from wrapping. Input 1000 with 300
    // read and 200 created bills 500; with 1200 read it bills 0.
    billable = billable > usage.cache_read_tokens ? billable - usage.cache_read_tokens : 0;
    billable = billable > usage.cache_creation_tokens ? billable - usage.cache_creation_tokens : 0;
  }
  auto component = [](std::uint32_t tokens, const Decimal& price) {
    // Multiplies before scaling down: 500 tokens at a price of 3 give 1500, then 0.0015.
    return base::then(Decimal::from_u64(tokens).mul(price), [](Decimal v) { return v.div_pow10(6); });
  };
  CostBreakdown cost;
  const std::pair<std::uint32_t, const Decimal*> parts[] = {{billable, &prices.input},
                                                            {usage.output_tokens, &prices.output},
                                                            {usage.cache_read_tokens, &prices.cache_read},
                                                            {usage.cache_creation_tokens, &prices.cache_creation}};
  // Must list the targets in the same order as `parts`, as the loop pairs them by index.
  Decimal* out[] = {&cost.input_cost, &cost.output_cost, &cost.cache_read_cost, &cost.cache_creation_cost};
  Decimal sum;
  for (std::size_t i = 0; i < 4; ++i) {
    auto value = component(parts[i].first, *parts[i].second);
    if (!value) return std::unexpected(value.error());
    *out[i] = *value;
    auto next = sum.add(*value);
    if (!next) return std::unexpected(next.error());
    sum = *next;
  }
  // The multiplier is applied once to the sum, so the four components stay at list price and need
  // not add up to the total.
  auto total = sum.mul(multiplier);
  if (!total) return std::unexpected(total.error());
  cost.total_cost = *total;
  return cost;
}

Result<std::optional<ModelPrices>> PricingStore::load_model_prices(std::string_view model) const {
  return with_lock([&](Connection& conn) -> Result<std::optional<ModelPrices>> {
    auto row = find_model_pricing(conn, model);
    if (!row) return std::unexpected(std::move(row).error());
    // The outer result tells whether the query ran and the inner optional whether a row matched,
    // so an unpriced model is a success without a value.
    if (!*row) return std::optional<ModelPrices>{};
    auto prices = parse_model_prices(**row);
    if (!prices)
      return std::unexpected(
          AppError::database(msg::fill(msg::kPricingParseFailed, {base::decimal_error_text(prices.error())})));
    return std::optional<ModelPrices>{*prices};
  });
}

}  // namespace velmora::database
