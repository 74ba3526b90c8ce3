/*
 * Defines plain result records and, for each, a `Record` specialisation that ties its members to
 * the key names used outside C++. The structs carry defaults, so a record that nobody filled reads
 * as off, failed or empty. A new member needs an entry in the field list of its specialisation as
 * well, or the codec does not know of it.
 */
#pragma once
// The small records the proxy service answers the pages with: which tools
// are taken over, the upstream proxy in force, the outcome of a proxy test
// and the local proxies a scan found.

#include <cstdint>
#include <optional>
#include <string>

#include "records/codec.hpp"

namespace velmora::proxy {

// The false defaults stand for a tool whose flag was not read. The takeover code rewrites the
// files of Claude, Codex and Gemini; for another tool its rewriting step answers with an error.
struct ProxyTakeoverStatus {
  bool claude = false;
  bool codex = false;
  bool gemini = false;
  bool opencode = false;
  bool openclaw = false;
  friend bool operator==(const ProxyTakeoverStatus&, const ProxyTakeoverStatus&) = default;
};

struct UpstreamProxyStatus {
  bool enabled = false;
  // Empty when there is no address to show, which is distinct from an empty text.
  std::optional<std::string> proxy_url;
};

struct ProxyTestResult {
  bool success = false;
  std::uint64_t latency_ms = 0;
  // Empty when there is no error text to report; `success` carries the verdict.
  std::optional<std::string> error;
};

struct DetectedLocalProxy {
  std::string url;
  std::string proxy_type;
  std::uint16_t port = 0;
  friend bool operator==(const DetectedLocalProxy&, const DetectedLocalProxy&) = default;
};

}  // namespace velmora::proxy

template <>
struct velmora::records::Record<velmora::proxy::ProxyTakeoverStatus> {
  using T = velmora::proxy::ProxyTakeoverStatus;
  static constexpr std::string_view name = "ProxyTakeoverStatus";
  // The key texts are what readers of the record depend on, so renaming a C++ member must leave
  // them as they are. The optional member is marked `write_always`, as is the one in
  // `ProxyTestResult`.
  static constexpr auto fields = std::tuple{
      field("claude", &T::claude), field("codex", &T::codex),       field("gemini", &T::gemini),
      field("opencode", &T::opencode), field("openclaw", &T::openclaw),
  };
};

template <>
struct velmora::records::Record<velmora::proxy::UpstreamProxyStatus> {
  using T = velmora::proxy::UpstreamProxyStatus;
  static constexpr std::string_view name = "UpstreamProxyStatus";
  static constexpr auto fields = std::tuple{
      field("enabled", &T::enabled),
      field("proxyUrl", &T::proxy_url).write_always(),
  };
};

template <>
struct velmora::records::Record<velmora::proxy::ProxyTestResult> {
  using T = velmora::proxy::ProxyTestResult;
  static constexpr std::string_view name = "ProxyTestResult";
  static constexpr auto fields = std::tuple{
      field("success", &T::success),
      field("latencyMs", &T::latency_ms),
      field("error", &T::error).write_always(),
  };
};

template <>
struct velmora::records::Record<velmora::proxy::DetectedLocalProxy> {
  using T = velmora::proxy::DetectedLocalProxy;
  static constexpr std::string_view name = "DetectedLocalProxy";
  static constexpr auto fields = std::tuple{
      field("url", &T::url),
      field("proxyType", &T::proxy_type),
      field("port", &T::port),
  };
};
