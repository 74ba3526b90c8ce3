// The default model prices: the shipped list, the seed and the guarded
// corrections.

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>

#include "database/db_support.hpp"
#include "database/pricing.hpp"
#include "database/schema.hpp"

namespace velmora::database {
namespace {

using namespace testing;

TEST(PricingList, IsWellFormed) {
  std::set<std::string_view> ids;
  std::map<std::string_view, const ModelPricingRow*> by_id;
  const std::regex decimal("0|[1-9][0-9]*|[0-9]+\\.[0-9]+");
  for (const auto& row : DEFAULT_MODEL_PRICING) {
    EXPECT_TRUE(ids.insert(row.model_id).second) << "duplicate " << row.model_id;
    by_id[row.model_id] = &row;
    EXPECT_FALSE(row.display_name.empty()) << row.model_id;
    for (std::string_view price : {row.input, row.output, row.cache_read, row.cache_creation})
      EXPECT_TRUE(std::regex_match(std::string(price), decimal)) << row.model_id << ": " << price;
  }
  EXPECT_EQ(ids.size(), 174u);
  EXPECT_EQ(DEFAULT_MODEL_PRICING.front().model_id, "claude-fable-5");
  EXPECT_EQ(DEFAULT_MODEL_PRICING.back().model_id, "gpt-5-nano");

  // A correction's new values are the model's default row.
  for (const auto& fix : MODEL_PRICING_FIXES) {
    const auto* row = by_id.at(fix.model_id);
    EXPECT_EQ(row->display_name, fix.display_name) << fix.model_id;
    EXPECT_EQ(row->input, fix.new_prices.input) << fix.model_id;
    EXPECT_EQ(row->output, fix.new_prices.output) << fix.model_id;
    EXPECT_EQ(row->cache_read, fix.new_prices.cache_read) << fix.model_id;
    EXPECT_EQ(row->cache_creation, fix.new_prices.cache_creation) << fix.model_id;
  }

  // An effort suffix repeats the row without it.
  for (const auto& row : DEFAULT_MODEL_PRICING) {
    for (std::string_view suffix : {"-low", "-medium", "-high", "-xhigh", "-minimal"}) {
      if (!row.model_id.ends_with(suffix)) continue;
      auto base = by_id.find(row.model_id.substr(0, row.model_id.size() - suffix.size()));
      if (base == by_id.end()) continue;
      EXPECT_EQ(row.display_name, base->second->display_name) << row.model_id;
      EXPECT_EQ(row.input, base->second->input) << row.model_id;
      EXPECT_EQ(row.output, base->second->output) << row.model_id;
      EXPECT_EQ(row.cache_read, base->second->cache_read) << row.model_id;
      EXPECT_EQ(row.cache_creation, base->second->cache_creation) << row.model_id;
    }
  }
  const auto* hy3 = by_id.at("hy3");
  const auto* alias = by_id.at("hunyuan-hy3");
  EXPECT_EQ(std::tie(alias->display_name, alias->input, alias->output, alias->cache_read, alias->cache_creation),
            std::tie(hy3->display_name, hy3->input, hy3->output, hy3->cache_read, hy3->cache_creation));
}

class PricingTest : public OpenDbTest {
 protected:
  std::string row(const std::string& id) {
    return one_of(db_->lock()->conn(),
                  "SELECT display_name, input_cost_per_million, output_cost_per_million, "
                  "cache_read_cost_per_million, cache_creation_cost_per_million FROM model_pricing WHERE model_id = '" +
                      id + "'");
  }
};

TEST_F(PricingTest, PricesAreStoredExactlyAsWritten) {
  EXPECT_EQ(int_of(db_->lock()->conn(), "SELECT COUNT(*) FROM model_pricing"), 174);
  EXPECT_EQ(row("claude-fable-5"), "Claude Fable 5|10|50|1.00|12.50");
  EXPECT_EQ(row("claude-sonnet-4-5-20250929"), "Claude Sonnet 4.5|3|15|0.30|3.75");
  EXPECT_EQ(row("deepseek-v4-pro"), "DeepSeek V4 Pro|0.435|0.87|0.003625|0");
  EXPECT_EQ(row("gpt-5.6-high"), "GPT-5.6 Sol|5|30|0.50|6.25");
  EXPECT_EQ(row("grok-code-fast-1"), "Grok Build 0.1 (Code Fast Alias)|1|2|0.20|0");
  // Stored as text, never as numbers.
  EXPECT_EQ(int_of(db_->lock()->conn(),
                   "SELECT COUNT(*) FROM model_pricing WHERE typeof(input_cost_per_million) <> 'text' OR "
                   "typeof(cache_read_cost_per_million) <> 'text'"),
            0);
}

TEST_F(PricingTest, CorrectionsTouchOnlyRowsHoldingTheExactOldPrices) {
  struct Case {
    std::string stored;    // display, input, output, cache read, cache creation
    std::string expected;  // after ensuring the defaults
  };
  const Case cases[] = {
      {"'GLM 4.7 old', '0.39', '1.75', '0.04', '0'", "GLM-4.7|0.6|2.2|0.11|0"},          // superseded: corrected
      {"'Mine', '0.40', '1.75', '0.04', '0'", "Mine|0.40|1.75|0.04|0"},                  // edited by the user
      {"'Mine', '0.390', '1.75', '0.04', '0'", "Mine|0.390|1.75|0.04|0"},                // same number, other text
      {"'GLM-4.7', '0.6', '2.2', '0.11', '0'", "GLM-4.7|0.6|2.2|0.11|0"},                // already current
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    run("DELETE FROM model_pricing WHERE model_id = 'glm-4.7';"
        "INSERT INTO model_pricing VALUES ('glm-4.7', " +
        c.stored + ")");
    ASSERT_TRUE(db_->ensure_model_pricing_defaults());
    EXPECT_EQ(row("glm-4.7"), c.expected);
  }
}

TEST_F(PricingTest, UserEditsSurviveAndDeletedDefaultsReturn) {
  run("UPDATE model_pricing SET input_cost_per_million = '4.20' WHERE model_id = 'claude-haiku-4-5-20251001';"
      "INSERT INTO model_pricing VALUES ('my-model', 'Mine', '1', '2', '0', '0');"
      "DELETE FROM model_pricing WHERE model_id = 'claude-opus-4-7'");
  auto conn_changes = [&] { return sqlite3_total_changes64(db_->lock()->conn().raw()); };
  ASSERT_TRUE(db_->ensure_model_pricing_defaults());
  EXPECT_EQ(row("claude-haiku-4-5-20251001"), "Claude Haiku 4.5|4.20|5|0.10|1.25");
  EXPECT_EQ(row("my-model"), "Mine|1|2|0|0");
  EXPECT_EQ(row("claude-opus-4-7"), "Claude Opus 4.7|5|25|0.50|6.25");
  // A second run changes nothing.
  auto before = conn_changes();
  ASSERT_TRUE(db_->ensure_model_pricing_defaults());
  EXPECT_EQ(conn_changes(), before);
}

TEST(PricingSeed, AFailedInsertKeepsTheRowsBeforeIt) {
  auto conn = Connection::open_memory();
  ASSERT_TRUE(conn);
  exec(*conn,
       "CREATE TABLE model_pricing (model_id TEXT PRIMARY KEY, display_name TEXT NOT NULL, "
       "input_cost_per_million TEXT NOT NULL, output_cost_per_million TEXT NOT NULL, "
       "cache_read_cost_per_million TEXT NOT NULL DEFAULT '0', cache_creation_cost_per_million TEXT NOT NULL "
       "DEFAULT '0');"
       "CREATE TRIGGER refuse BEFORE INSERT ON model_pricing WHEN NEW.model_id = 'claude-opus-4-7' "
       "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  auto seeded = seed_model_pricing(*conn);
  ASSERT_FALSE(seeded);
  EXPECT_EQ(seeded.error().to_string(), "数据库错误: 插入模型定价失败: refused");
  EXPECT_EQ(int_of(*conn, "SELECT COUNT(*) FROM model_pricing"), 4);
}

}  // namespace
}  // namespace velmora::database
