#pragma once
// Adds prompt-caching breakpoints (`cache_control` on a tool, a system
// block or a content part) to an Anthropic Messages body so that the
// provider can reuse the cached prefix of a long conversation. A request
// carries at most four; those already present count, and a request that
// already has more is left as the client sent it.

#include <boost/json/value.hpp>

#include <string_view>

#include "records/proxy_settings.hpp"

namespace velmora::proxy {

inline constexpr std::string_view kCacheInjectorTarget = "zembra_lib::proxy::cache_injector";
inline constexpr std::size_t kMaxCacheBreakpoints = 4;

// Runs when both `enabled` and `cacheInjection` are on; logs one line.
void inject_cache_breakpoints(boost::json::value& body, const records::OptimizerConfig& config);

}  // namespace velmora::proxy
