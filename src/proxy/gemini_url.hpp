#pragma once
// The request URL for a provider that speaks the Gemini API natively,
// from the base URL the user configured (bare host, host with a version
// path, a copied endpoint naming a model and method, an OpenAI-compatible
// path, a relay, or a complete Vertex AI endpoint) and the endpoint the
// upstream attempt wants to call (path and optional query).

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace velmora::proxy {

// With `full_url` the base URL may itself be the endpoint to call.
std::string build_gemini_url(std::string_view base_url, std::string_view endpoint, bool full_url);

// The text before the first "?" and the text after it, when there is one.
std::pair<std::string_view, std::optional<std::string_view>> split_query(std::string_view url);

// The non-empty "&" parts of both queries in order, joined by "&";
// nothing when none remains.
std::optional<std::string> merge_query(std::optional<std::string_view> first, std::optional<std::string_view> second);

// Origin (scheme and authority) and path (from its first "/"); a text
// without "://" or without a path is all origin.
std::pair<std::string_view, std::string_view> split_origin(std::string_view url);

}  // namespace velmora::proxy
