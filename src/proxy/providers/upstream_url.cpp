/*
 * Builds request URLs by joining two parts with exactly one slash and collapsing repeated version
 * segments.
 */
#include "proxy/providers/upstream_url.hpp"

namespace velmora::proxy {

std::string_view trim_trailing_slashes(std::string_view url) noexcept {
  while (url.ends_with('/')) url.remove_suffix(1);
  return url;
}

std::string join_upstream_url(std::string_view base_url, std::string_view endpoint) {
  while (endpoint.starts_with('/')) endpoint.remove_prefix(1);
  std::string url(trim_trailing_slashes(base_url));
  url += '/';
  url += endpoint;
  for (std::size_t at, from = 0; (at = url.find("/v1/v1", from)) != std::string::npos;) {
    // Only a whole segment: "/v1/v1beta" names another version.
    std::size_t after = at + 6;
    if (after == url.size() || url[after] == '/' || url[after] == '?') {
      url.erase(at, 3);
      // The search resumes at the same place, so longer runs collapse too: "/v1/v1/v1/messages"
      // becomes "/v1/v1/messages", then "/v1/messages".
      from = at;
    } else {
      from = at + 1;
    }
  }
  return url;
}

}  // namespace velmora::proxy
