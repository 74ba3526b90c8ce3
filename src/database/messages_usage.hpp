#pragma once
// The texts of the model-price lookup and of the request-log writes, byte
// for byte. "{}" marks a value filled in by `base::msg::fill`, in order.

#include <string_view>

#include "base/messages.hpp"

namespace velmora::database::msg {

using base::msg::fill;

// ---- model prices
inline constexpr std::string_view kPricingQueryFailed = "查询模型定价失败: {}";
inline constexpr std::string_view kPricingPrefixQueryFailed = "查询模型前缀定价失败: {}";
inline constexpr std::string_view kPricingParseFailed = "解析定价数据失败: {}";

// ---- request log
inline constexpr std::string_view kRequestLogInsertFailed = "记录请求日志失败: {}";
inline constexpr std::string_view kRequestIdQueryFailed = "查询 request_id 失败: {}";
inline constexpr std::string_view kDuplicateProxyLogQueryFailed = "查询重复代理用量日志失败: {}";

}  // namespace velmora::database::msg
