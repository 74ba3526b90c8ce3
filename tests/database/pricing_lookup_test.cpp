// Pricing a request: candidate ids, the exact and prefix lookups, the
// strict and lenient loaders and the exact cost.

#include "database/dao/pricing_lookup.hpp"

#include <gtest/gtest.h>

#include "database/db_support.hpp"
#include "proxy/cases.hpp"

namespace velmora::database {
namespace {

using namespace testing;
using base::Decimal;

std::vector<std::string> strings(const boost::json::value* v) {
  std::vector<std::string> out;
  if (v)
    for (const auto& item : v->as_array()) out.emplace_back(item.as_string());
  return out;
}

TEST(PricingCandidates, CaseTable) {
  for (const auto& c : proxy::testing::load_cases("usage_pricing_candidates.jsonl")) {
    const std::string model = proxy::testing::str(c.row, "model");
    SCOPED_TRACE("line " + std::to_string(c.line) + ": " + model);
    const auto candidates = pricing_model_candidates(model);
    EXPECT_EQ(candidates, strings(c.row.if_contains("candidates")));
    if (const auto* prefix = c.row.if_contains("prefix")) {
      std::vector<std::string> allowed;
      for (const auto& candidate : candidates)
        if (allows_prefix_match(candidate)) allowed.push_back(candidate);
      EXPECT_EQ(allowed, strings(prefix));
    }
  }
  for (auto placeholder : {"", " ", "NULL", " None ", "unknown", "UNKNOWN"}) EXPECT_TRUE(is_placeholder_model(placeholder));
  for (auto model : {"gpt-5", "unknown-model", "nul"}) EXPECT_FALSE(is_placeholder_model(model));
}

// A connection holding only the price table, with the given rows.
Connection price_table(std::initializer_list<std::pair<const char*, const char*>> rows) {
  auto conn = Connection::open_memory();
  EXPECT_TRUE(conn);
  exec(*conn,
       "CREATE TABLE model_pricing (model_id TEXT PRIMARY KEY, display_name TEXT NOT NULL, "
       "input_cost_per_million TEXT NOT NULL, output_cost_per_million TEXT NOT NULL, "
       "cache_read_cost_per_million TEXT NOT NULL DEFAULT '0', cache_creation_cost_per_million TEXT NOT NULL "
       "DEFAULT '0')");
  for (const auto& [id, input] : rows)
    exec(*conn, std::string("INSERT INTO model_pricing VALUES ('") + id + "', 'x', '" + input + "', '1', '0', '0')");
  return std::move(*conn);
}

// The input price text of the row that prices `model`, "none" without one.
std::string priced_by(Connection& conn, std::string_view model) {
  auto row = find_model_pricing(conn, model);
  EXPECT_TRUE(row) << (row ? "" : row.error().to_string());
  return row && *row ? (*row)->input : "none";
}

TEST(PricingLookup, ExactBeforePrefixAndShortestPrefix) {
  auto conn = price_table({{"claude-sonnet-4-5-20250929-extra", "1"},
                           {"claude-sonnet-4-5-20250929", "2"},
                           {"claude-sonnet-4-5-latest", "3"},
                           {"glm-4.6", "4"},
                           {"glm-4-6-air", "8"},
                           {"gpt-5-codex-mini", "5"},
                           {"gpt-5-mini", "6"},
                           {"claude-3-5-sonnet", "7"}});
  // Two ids continue claude-sonnet-4-5 with a hyphen: the shorter prices it.
  EXPECT_EQ(priced_by(conn, "claude-sonnet-4-5"), "3");
  EXPECT_EQ(priced_by(conn, "claude-sonnet-4-5-20250929"), "2");
  // An exact match of a later candidate wins over a prefix of an earlier one.
  EXPECT_EQ(priced_by(conn, "claude-glm-4.6"), "4");
  EXPECT_EQ(priced_by(conn, "us.anthropic.claude-3-5-sonnet-20241022-v2:0"), "7");
  // gpt-5 has too few hyphens for a prefix; gpt-5-codex has enough.
  EXPECT_EQ(priced_by(conn, "gpt-5"), "none");
  EXPECT_EQ(priced_by(conn, "gpt-5-codex"), "5");
  EXPECT_EQ(priced_by(conn, "unknown"), "none");
  // The model name cannot widen the pattern: "%" and "_" match only
  // themselves, so neither reaches claude-sonnet-4-5-20250929.
  EXPECT_EQ(priced_by(conn, "claude-sonnet-4-%"), "none");
  EXPECT_EQ(priced_by(conn, "claude-sonnet-4-_"), "none");
  EXPECT_EQ(priced_by(conn, "claude-sonnet-_-5"), "none");
}

TEST(PricingLookup, FailuresOfTheQueriesAreReported) {
  auto conn = Connection::open_memory();
  ASSERT_TRUE(conn);
  auto row = find_model_pricing(*conn, "gpt-5");
  ASSERT_FALSE(row);
  EXPECT_EQ(row.error().to_string(), "数据库错误: 查询模型定价失败: no such table: model_pricing");
  // A placeholder never reaches the database.
  auto none = find_model_pricing(*conn, " null ");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

TEST(PricingCost, TheWorkedExampleToTheLastDigit) {
  ModelPrices prices{*Decimal::parse("3"), *Decimal::parse("15"), *Decimal::parse("0.30"), *Decimal::parse("3.75")};
  auto cost = calculate_cost({1000, 500, 2000, 0}, prices, *Decimal::parse("1.5"), false);
  ASSERT_TRUE(cost);
  EXPECT_EQ(cost->input_cost.to_string(), "0.003");
  EXPECT_EQ(cost->output_cost.to_string(), "0.0075");
  EXPECT_EQ(cost->cache_read_cost.to_string(), "0.0006");
  EXPECT_EQ(cost->cache_creation_cost.to_string(), "0");
  EXPECT_EQ(cost->total_cost.to_string(), "0.01665");

  // Input that includes the cache tokens bills only the rest, never below 0.
  const TokenCounts cached{1000, 0, 800, 300};
  EXPECT_EQ(calculate_cost(cached, prices, Decimal::from_u64(1), true)->input_cost.to_string(), "0");
  EXPECT_EQ(calculate_cost(cached, prices, Decimal::from_u64(1), false)->input_cost.to_string(), "0.003");
  EXPECT_EQ(calculate_cost({1000, 0, 800, 0}, prices, Decimal::from_u64(1), true)->input_cost.to_string(), "0.0006");

  // The largest counts at a real price stay exact.
  auto big = calculate_cost({4294967295, 4294967295, 0, 0}, prices, *Decimal::parse("0.8"), false);
  ASSERT_TRUE(big);
  EXPECT_EQ(big->input_cost.to_string(), "12884.901885");
  EXPECT_EQ(big->total_cost.to_string(), "61847.5290480");
  // A price far outside real values is an error, not a wrapped number.
  ModelPrices absurd{*Decimal::parse("9999999999999999999999999999"), Decimal(), Decimal(), Decimal()};
  EXPECT_FALSE(calculate_cost({4294967295, 0, 0, 0}, absurd, Decimal::from_u64(1), false));
}

class PricingStoreTest : public DataDirTest {};

TEST_F(PricingStoreTest, StrictAndLenientLoaders) {
  auto db = open();
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->with_lock([](Connection& conn) {
    return to_result(conn.exec("DELETE FROM model_pricing; "
                               "INSERT INTO model_pricing VALUES ('good-model-x', 'G', '1.50', '2', '0.1', '0'); "
                               "INSERT INTO model_pricing VALUES ('bad-model-x', 'B', '1', 'abc', '0', '0');"));
  }));
  auto good = PricingStore(*db).load_model_prices("good-model-x");
  ASSERT_TRUE(good && *good);
  EXPECT_EQ((*good)->input.to_string(), "1.50");
  EXPECT_EQ((*good)->cache_read.to_string(), "0.1");
  auto missing = PricingStore(*db).load_model_prices("other");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
  auto bad = PricingStore(*db).load_model_prices("bad-model-x");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(), "数据库错误: 解析定价数据失败: invalid character in decimal");
  (void)db->with_lock([](Connection& conn) -> Result<void> {
    EXPECT_FALSE(lookup_model_prices(conn, "bad-model-x"));
    EXPECT_TRUE(lookup_model_prices(conn, "good-model-x"));
    return {};
  });
}

}  // namespace
}  // namespace velmora::database
