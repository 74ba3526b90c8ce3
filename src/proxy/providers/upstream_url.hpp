#pragma once
// Joining a provider's base URL and the endpoint a request goes to.

#include <string>
#include <string_view>

namespace velmora::proxy {

// The base URL without its trailing "/", then "/", then the endpoint without
// its leading "/"; a doubled version segment ("/v1/v1") that the joint makes
// is written once.
std::string join_upstream_url(std::string_view base_url, std::string_view endpoint);

// Every trailing "/" removed.
std::string_view trim_trailing_slashes(std::string_view url) noexcept;

}  // namespace velmora::proxy
