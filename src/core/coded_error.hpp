#pragma once
// An error text that carries a machine-readable code, for failures the
// interface recognises by code: {"code":..,"context":{..},"suggestion":..}.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace velmora::core {

// Compact JSON with exactly "code", "context" (the pairs in order; a key
// given twice keeps its first place and takes the later value) and
// "suggestion" (null when none). Never fails.
std::string build_coded_error_json(std::string_view code,
                                   std::span<const std::pair<std::string_view, std::string_view>> context,
                                   std::optional<std::string_view> suggestion);

}  // namespace velmora::core
