#pragma once
// The texts of the usage statistics, the price table and the cost backfill,
// byte for byte. "{}" marks a value filled in by `base::msg::fill`, in order.

#include <string_view>

#include "base/messages.hpp"

namespace velmora::database::usage_msg {

using base::msg::fill;

inline constexpr std::string_view kStatsTarget = "zembra_lib::services::usage_stats";

// ---- statistics
inline constexpr std::string_view kNoLocalTime = "无法解析本地时间戳: {}";
inline constexpr std::string_view kTrendDayUnreadable = "解析趋势日期失败: {}";
inline constexpr std::string_view kRollupTrendDayUnreadable = "解析 rollup 趋势日期失败: {}";
// The offset of a page is computed in 64 bits; one SQLite cannot skip is
// refused instead of wrapping round to an earlier page.
inline constexpr std::string_view kPageOutOfRange =
    "Request log page out of range: page {} with page size {} skips more rows than a query can";

// ---- price table
inline constexpr std::string_view kPricingTableMissing = "model_pricing 表不存在,可能需要重启应用以触发数据库迁移";
inline constexpr std::string_view kUpdatePricingFailed = "更新模型定价失败: {}";
inline constexpr std::string_view kDeletePricingFailed = "删除模型定价失败: {}";

// ---- cost backfill
inline constexpr std::string_view kUpdateRequestCostFailed = "更新请求成本失败: {}";
inline constexpr std::string_view kBackfillBeginFailed = "启动用量成本回填事务失败: {}";
inline constexpr std::string_view kBackfillCommitFailed = "提交用量成本回填事务失败: {}";

}  // namespace velmora::database::usage_msg
