/*
 * Turns a configured base URL and a wanted endpoint into the final request URL. build_gemini_url
 * chooses between two builders: standard_build reduces the base path and appends the endpoint
 * path, while full_url_use keeps the base path and takes only the query from the endpoint. Both
 * drop the base's fragment and put its query before the endpoint's. With full_url set, the path's
 * shape is tested before the host, and the order of those tests decides the outcome.
 */
#include "proxy/gemini_url.hpp"

#include <array>
#include <span>

#include "base/unicode.hpp"
#include "proxy/providers/upstream_url.hpp"

namespace velmora::proxy {

namespace {

// Documented public service hosts of the Gemini API and of Vertex AI;
// regional Vertex AI hosts are the global name preceded by "<region>-".
constexpr std::string_view kGeminiApiHost = "generativelanguage.googleapis.com";
constexpr std::string_view kVertexHost = "aiplatform.googleapis.com";

// Versioned forms come first because reduce_base_path cuts at the first marker that matches: with
// "/models/" in front, "/v1beta/models/x" would leave "/v1beta" and the version would appear twice
// once the endpoint is appended.
constexpr std::array<std::string_view, 3> kModelMarkers = {"/v1beta/models/", "/v1/models/", "/models/"};

// clang-format off
constexpr std::array<std::string_view, 14> kKnownSuffixes = {
    "/v1beta/openai/chat/completions", "/v1/openai/chat/completions", "/openai/chat/completions",
    "/v1beta/openai/responses",        "/v1/openai/responses",        "/openai/responses",
    "/v1beta/openai",                  "/v1/openai",                  "/openai",
    "/v1beta/models",                  "/v1/models",                  "/models",
    "/v1beta",                         "/v1",
};

// Checked before the host is known, so these endings cause a rebuild on custom hosts too.
constexpr std::array<std::string_view, 6> kOpenAiCompatibleEnds = {
    "/v1beta/openai/chat/completions", "/v1beta/openai/responses", "/openai/chat/completions",
    "/openai/responses",               "/v1/openai/chat/completions", "/v1/openai/responses",
};

// Consulted only for Google hosts; a custom base ending in "/v1" is kept as it stands.
constexpr std::array<std::string_view, 8> kVersionEnds = {
    "/v1beta", "/v1beta/models", "/v1beta/openai", "/v1", "/v1/models", "/models", "/v1/openai", "/openai",
};
// clang-format on

constexpr std::array<std::string_view, 2> kMethodMarkers = {":generateContent", ":streamGenerateContent"};

std::string_view without_fragment(std::string_view url) { return url.substr(0, url.find('#')); }

bool ends_with_any(std::string_view text, std::span<const std::string_view> suffixes) {
  for (auto s : suffixes) {
    if (text.ends_with(s)) return true;
  }
  return false;
}

bool has_method_marker_from(std::string_view path, std::size_t from) {
  // substr throws when the start lies past the end; a start equal to the size is fine and finds
  // nothing.
  if (from > path.size()) return false;
  std::string_view rest = path.substr(from);
  for (auto m : kMethodMarkers) {
    if (rest.find(m) != std::string_view::npos) return true;
  }
  return false;
}

// What remains of the base path once a copied endpoint or a known suffix
// is cut off.
std::string_view reduce_base_path(std::string_view path) {
  if (path.empty()) return {};
  for (auto marker : kModelMarkers) {
    if (auto at = path.find(marker); at != std::string_view::npos) return trim_trailing_slashes(path.substr(0, at));
  }
  // Longer suffixes must stay ahead of their own tails, since only one is cut:
  // "/relay/v1beta/openai" has to match "/v1beta/openai" and give "/relay", not match "/openai"
  // and give "/relay/v1beta".
  for (auto suffix : kKnownSuffixes) {
    if (path == suffix) return {};
    if (path.ends_with(suffix)) return trim_trailing_slashes(path.substr(0, path.size() - suffix.size()));
  }
  return path;
}

std::string with_query(std::string url, std::optional<std::string_view> base_query,
                       std::optional<std::string_view> endpoint_query) {
  if (auto q = merge_query(base_query, endpoint_query)) {
    url += '?';
    url += *q;
  }
  return url;
}

std::string standard_build(std::string_view base_url, std::string_view endpoint) {
  auto [base, base_query] = split_query(trim_trailing_slashes(without_fragment(base_url)));
  auto [endpoint_path, endpoint_query] = split_query(endpoint);
  while (endpoint_path.starts_with('/')) endpoint_path.remove_prefix(1);
  auto [origin, base_path] = split_origin(base);
  std::string url(origin);
  url += reduce_base_path(trim_trailing_slashes(base_path));
  url += '/';
  url += endpoint_path;
  return with_query(std::move(url), base_query, endpoint_query);
}

std::string full_url_use(std::string_view base_url, std::string_view endpoint) {
  auto [base, base_query] = split_query(trim_trailing_slashes(without_fragment(base_url)));
  return with_query(std::string(base), base_query, split_query(endpoint).second);
}

enum class HostKind { GeminiApi, Vertex, Custom };

HostKind host_kind(std::string_view origin) {
  if (auto at = origin.find("://"); at != std::string_view::npos) origin.remove_prefix(at + 3);
  // User info goes before the port is cut, because it may hold a colon itself: in
  // "user:pw@host:443" the first colon is not the port's.
  if (auto at = origin.rfind('@'); at != std::string_view::npos) origin.remove_prefix(at + 1);
  origin = origin.substr(0, origin.find(':'));
  const std::string host = base::ascii_lowercase(trim_trailing_slashes(origin));
  if (host == kGeminiApiHost) return HostKind::GeminiApi;
  if (host == kVertexHost) return HostKind::Vertex;
  // The size test keeps the index below from wrapping, and the dash keeps out names that merely
  // end alike: "us-central1-aiplatform.googleapis.com" passes, "myaiplatform.googleapis.com" does
  // not.
  if (host.size() > kVertexHost.size() && host.ends_with(kVertexHost) &&
      host[host.size() - kVertexHost.size() - 1] == '-') {
    return HostKind::Vertex;
  }
  return HostKind::Custom;
}

// projects/.../locations/.../publishers/google/models/...:method
bool is_complete_vertex_endpoint(std::string_view path) {
  constexpr std::string_view kProjects = "/projects/", kLocations = "/locations/",
                             kPublisherModels = "/publishers/google/models/";
  auto p = path.find(kProjects);
  if (p == std::string_view::npos) return false;
  auto after_projects = p + kProjects.size();
  auto m = path.find(kPublisherModels, after_projects);
  if (m == std::string_view::npos) return false;
  auto l = path.find(kLocations, after_projects);
  // The locations segment must end before the publisher part begins, so the two may not share a
  // slash.
  if (l == std::string_view::npos || l + kLocations.size() > m) return false;
  return has_method_marker_from(path, m + kPublisherModels.size());
}

}  // namespace

// Both views point into the argument, which must outlive them. A trailing "?" yields an empty
// query, not a missing one.
std::pair<std::string_view, std::optional<std::string_view>> split_query(std::string_view url) {
  auto at = url.find('?');
  if (at == std::string_view::npos) return {url, std::nullopt};
  return {url.substr(0, at), url.substr(at + 1)};
}

// "a=1&&b=2" and "&c=3" give "a=1&b=2&c=3"; repeated keys are kept, not merged.
std::optional<std::string> merge_query(std::optional<std::string_view> first, std::optional<std::string_view> second) {
  std::string out;
  for (auto query : {first, second}) {
    if (!query) continue;
    std::string_view rest = *query;
    while (true) {
      auto amp = rest.find('&');
      std::string_view part = rest.substr(0, amp);
      if (!part.empty()) {
        if (!out.empty()) out += '&';
        out += part;
      }
      // Tested after the append so that the last part, which has no "&" behind it, is still taken.
      if (amp == std::string_view::npos) break;
      rest.remove_prefix(amp + 1);
    }
  }
  if (out.empty()) return std::nullopt;
  return out;
}

std::pair<std::string_view, std::string_view> split_origin(std::string_view url) {
  auto scheme = url.find("://");
  if (scheme == std::string_view::npos) return {url, {}};
  // Starts past "://" so the scheme's own slashes are not taken for the path. Callers strip the
  // query first, as a slash inside it would otherwise split a URL that has no path.
  auto slash = url.find('/', scheme + 3);
  if (slash == std::string_view::npos) return {url, {}};
  return {url.substr(0, slash), url.substr(slash)};
}

std::string build_gemini_url(std::string_view base_url, std::string_view endpoint, bool full_url) {
  if (!full_url) return standard_build(base_url, endpoint);
  auto base = split_query(trim_trailing_slashes(without_fragment(base_url))).first;
  auto [origin, raw_path] = split_origin(base);
  // A path of slashes alone (left when a query followed them) is no path.
  std::string_view path = trim_trailing_slashes(raw_path);
  if (path.empty()) return standard_build(base_url, endpoint);

  // Must precede the "/models/" test: a complete Vertex endpoint also contains "/models/" and a
  // method, and would be rebuilt without its project and location.
  if (is_complete_vertex_endpoint(path)) return full_url_use(base_url, endpoint);
  if (auto models = path.find("/models/");
      models != std::string_view::npos && has_method_marker_from(path, models + 8)) {
    // A copied endpoint: the attempt's own model and method replace it.
    return standard_build(base_url, endpoint);
  }
  if (ends_with_any(path, kOpenAiCompatibleEnds)) return standard_build(base_url, endpoint);
  const HostKind kind = host_kind(origin);
  if (kind == HostKind::Custom) return full_url_use(base_url, endpoint);
  if (ends_with_any(path, kVersionEnds)) return standard_build(base_url, endpoint);
  return full_url_use(base_url, endpoint);
}

}  // namespace velmora::proxy
