#pragma once
// Runs a user's usage script: fills the provider's credentials into it, lets
// the engine describe the request, sends it through the outbound client,
// lets the engine turn the answer into usage lines and checks them. The
// engine runs on the blocking pool; the run waits only for that and for the
// HTTP exchange.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/app_error.hpp"
#include "records/usage_quota.hpp"
#include "services/usage_script/js_engine.hpp"

namespace velmora::services {
class OutboundHttp;
}

namespace velmora::services::usage {

// Runs `work` off the I/O threads and resumes the caller when it is done.
using BlockingRunner = std::function<boost::asio::awaitable<void>(std::function<void()> work)>;

inline constexpr std::size_t kMaxUsageBodyBytes = 4u * 1024u * 1024u;

struct ScriptRunDeps {
  OutboundHttp* http = nullptr;
  BlockingRunner blocking;
  // "en" or "zh": the language of a failed result's text.
  std::string ui_language = "zh";
  std::size_t heap_bytes = usage_script::kDefaultScriptHeapBytes;
  std::size_t max_body_bytes = kMaxUsageBodyBytes;
};

struct ScriptRun {
  std::string code;
  std::string api_key;
  std::string base_url;
  std::uint64_t timeout_secs = 10;
  std::optional<std::string> access_token;
  std::optional<std::string> user_id;
  std::optional<std::string> template_type;
};

// The run's limit: the timeout raised to 2 and lowered to 30 seconds. It
// bounds the HTTP exchange and each of the two evaluations.
std::chrono::seconds script_time_limit(std::uint64_t timeout_secs);

// A valid HTTP method token (case matters, so "get" is a method of its own).
bool is_method_token(std::string_view method);

// "HTTP {} : {}" as the failed result shows it: the status with its reason
// phrase and the body cut to 200 bytes at a character boundary.
std::string http_error_body_excerpt(std::string_view body);
std::string status_with_reason(std::uint16_t status);

// The network failures are errors; every other failure is a result with
// `success` false.
boost::asio::awaitable<base::Result<records::UsageResult>> run_usage_script(const ScriptRunDeps& deps, ScriptRun run);

}  // namespace velmora::services::usage
