/*
 * Works out the address to check for a provider and sends GET requests to it until one gives a
 * final result. `stream_check_once` takes the caller's target, or else asks `stream_check_target`,
 * which reads the address from the provider's settings in the manner of each tool. Transport
 * failures become a failed result whose message text is then searched by `is_timeout_like` to
 * decide on another attempt, so the wording of those messages steers the control flow. A provider
 * without a usable address ends the check with an error instead of a result.
 */
#include "proxy/service_stream_check.hpp"

#include <algorithm>
#include <chrono>
#include <variant>

#include "adapters/provider_kind.hpp"
#include "base/messages.hpp"
#include "base/time.hpp"
#include "base/unicode.hpp"
#include "proxy/clients/http_client.hpp"
#include "proxy/providers/claude_adapter.hpp"
#include "proxy/providers/codex_adapter.hpp"
#include "proxy/providers/gemini_adapter.hpp"
#include "proxy/service_messages.hpp"
#include "services/provider/provider_meta.hpp"

namespace velmora::proxy {

namespace asio = boost::asio;
using base::AppError;
using base::msg::fill;
using records::AppType;

namespace {

// The public API bases an OpenCode provider falls back to by its SDK package.
constexpr std::string_view kAnthropicApiBase = "https://api.anthropic.com";
// Carries the `/v1` path, unlike the other two bases here.
constexpr std::string_view kOpenAiApiBase = "https://api.openai.com/v1";
constexpr std::string_view kGeminiApiBase = "https://generativelanguage.googleapis.com";
// The Copilot API of the public GitHub domain, for a provider without a
// signed-in account.
constexpr std::string_view kPublicCopilotApiBase = "https://api.githubcopilot.com";

// A member of the settings, by path, when it is a non-blank text.
std::optional<std::string> settings_text(const records::Provider& provider, std::initializer_list<std::string_view> path) {
  // Walks one key at a time: for `{"options", "baseURL"}` first the `options` object, then its
  // `baseURL`. A missing key or a non-object on the way ends in no value, the same as a wrong type
  // or a blank text at the end.
  const boost::json::value* at = &provider.settings_config;
  for (auto key : path) {
    const auto* object = at->if_object();
    if (!object) return std::nullopt;
    at = object->if_contains(key);
    if (!at) return std::nullopt;
  }
  if (!at->is_string()) return std::nullopt;
  auto trimmed = base::trim(std::string_view(at->get_string()));
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Turns the adapters' error type into the application's, with the cause kept in the text.
base::Result<std::string> adapter_target(ProxyResult<std::string> url) {
  if (!url) return std::unexpected(AppError::message(fill(msg::kExtractBaseUrlFailed, {url.error().to_string()})));
  return std::move(*url);
}

// `attempt` counts from 0, so it equals the number of retries made before this result.
records::StreamCheckResult failed_result(std::string message, std::uint64_t elapsed_ms, std::uint32_t attempt) {
  records::StreamCheckResult result;
  result.status = records::StreamCheckStatus::Failed;
  result.success = false;
  result.message = std::move(message);
  result.response_time_ms = elapsed_ms;
  result.tested_at = base::utc_now().seconds;
  result.retry_count = attempt;
  return result;
}

}  // namespace

base::Result<std::string> stream_check_target(AppType app, const records::Provider& provider) {
  if (provider.category && *provider.category == "official")
    return std::unexpected(AppError::message(std::string(msg::kOfficialNoTarget)));
  // There is no default label, so a compiler that warns about unhandled enumerators can point out
  // a new tool. A value that matches no case falls to the error after the switch.
  switch (app) {
    case AppType::Claude:
    case AppType::ClaudeDesktop: return adapter_target(claude_extract_base_url(provider));
    case AppType::Codex:
    case AppType::GrokBuild: return adapter_target(codex_extract_base_url(provider));
    case AppType::Gemini: return adapter_target(gemini_extract_base_url(provider));
    case AppType::OpenCode: {
      // An address in the settings wins over the SDK package's default. A missing `npm` ends in
      // the error below just as an unknown package does.
      if (auto url = settings_text(provider, {"options", "baseURL"})) return *url;
      auto package = settings_text(provider, {"npm"}).value_or("");
      if (package == "@ai-sdk/anthropic") return std::string(kAnthropicApiBase);
      if (package == "@ai-sdk/openai") return std::string(kOpenAiApiBase);
      if (package == "@ai-sdk/google") return std::string(kGeminiApiBase);
      return std::unexpected(AppError::localized("opencode_base_url_missing",
                                                 "OpenCode 供应商缺少 options.baseURL，且当前 SDK 包没有默认端点",
                                                 "OpenCode provider is missing `options.baseURL` and the SDK "
                                                 "package has no default endpoint"));
    }
    case AppType::OpenClaw: {
      if (auto url = settings_text(provider, {"baseUrl"})) return *url;
      return std::unexpected(AppError::localized("openclaw_base_url_missing", "OpenClaw 供应商缺少 baseUrl",
                                                 "OpenClaw provider is missing `baseUrl`"));
    }
    case AppType::Hermes: {
      if (auto url = settings_text(provider, {"base_url"})) return *url;
      return std::unexpected(AppError::localized("hermes_base_url_missing", "Hermes 供应商缺少 base_url",
                                                 "Hermes provider is missing `base_url`"));
    }
  }
  return std::unexpected(AppError::message(std::string(msg::kOfficialNoTarget)));
}

std::optional<std::string> copilot_stream_check_target(const records::Provider& provider) {
  if (!adapters::is_copilot_provider(provider)) return std::nullopt;
  // Missing metadata or a missing flag counts as not marked, so the replacement applies.
  if (provider.meta && provider.meta->is_full_url.value_or(false)) return std::nullopt;
  // Without a signed-in account the public Copilot API stands in.
  return std::string(kPublicCopilotApiBase);
}

bool is_timeout_like(std::string_view message) {
  // The search ignores case, so "Connection aborted" and "Timed out" both match. The lambda takes
  // `unsigned char` because `std::tolower` is undefined for negative values, which bytes of UTF-8
  // text can be where `char` is signed.
  std::string lower(message);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return lower.find("timeout") != std::string::npos || lower.find("abort") != std::string::npos ||
         lower.find("timed out") != std::string::npos;
}

// The provider, configuration and target are taken by value because a coroutine keeps its
// parameters across suspension; `clients` is a reference and must outlive the whole check.
asio::awaitable<base::Result<records::StreamCheckResult>> stream_check_once(const HttpClientHub& clients, AppType app,
                                                                            records::Provider provider,
                                                                            records::StreamCheckConfig config,
                                                                            std::optional<std::string> target) {
  std::optional<std::string> user_agent;
  if (provider.meta && provider.meta->custom_user_agent) {
    // A custom user agent that does not parse to a text is left out, and the check runs without it
    // instead of failing.
    auto parsed = services::provider::parse_custom_user_agent(*provider.meta->custom_user_agent);
    if (auto* text = std::get_if<std::string>(&parsed)) user_agent = *text;
  }
  for (std::uint32_t attempt = 0;; ++attempt) {
    // Restarted for each attempt, so the reported time covers the last attempt and not the sum of
    // them.
    auto start = std::chrono::steady_clock::now();
    std::string url;
    if (target) {
      url = *target;
    } else {
      auto derived = stream_check_target(app, provider);
      if (!derived) co_return std::unexpected(derived.error());
      url = std::move(*derived);
    }
    auto elapsed = [&] {
      return static_cast<std::uint64_t>(
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    };
    records::StreamCheckResult result;
    std::string trimmed(base::trim(url));
    // Reached by a replacement target made of blanks too. This is a failed result, not an error.
    if (trimmed.empty()) {
      result = failed_result(std::string(msg::kEmptyBaseUrl), elapsed(), attempt);
    } else {
      HttpRequest request;
      request.method = "GET";
      request.url = trimmed;
      request.headers.append("accept", "*/*");
      // Asks for an uncompressed reply, as the body is not wanted.
      request.headers.append("accept-encoding", "identity");
      if (user_agent) request.headers.append("user-agent", *user_agent);
      request.timeout = std::chrono::seconds(config.timeout_secs);
      HttpClient client = clients.get_http_client();
      auto sending = client.send(std::move(request));
      auto reply = co_await std::move(sending);
      std::uint64_t ms = elapsed();
      // A reply of any HTTP status is a success here: a 401 or 404 still proves that the endpoint
      // answers, and the status is passed on for display.
      if (reply) {
        result.success = true;
        result.message = std::string(msg::kReachable);
        result.response_time_ms = ms;
        result.http_status = reply->status;
        // The comparison is strict: with a threshold of 6000, a reply after 6000 ms is operational
        // and one after 6001 ms is degraded.
        result.status = ms > config.degraded_threshold_ms ? records::StreamCheckStatus::Degraded
                                                          : records::StreamCheckStatus::Operational;
        result.tested_at = base::utc_now().seconds;
        result.retry_count = attempt;
      } else if (reply.error().is_timeout()) {
        result = failed_result(std::string(msg::kRequestTimeout), ms, attempt);
      } else if (reply.error().kind == HttpError::Kind::Connect) {
        result = failed_result(fill(msg::kConnectionFailed, {reply.error().message}), ms, attempt);
      } else {
        result = failed_result(reply.error().message, ms, attempt);
      }
      // The reply's body is never read: dropping it ends the exchange.
    }
    // With `max_retries` at 2 the attempts are 0, 1 and 2, so at most three requests go out and
    // the last result has a `retry_count` of 2. A failure of another kind is returned at once.
    if (!result.success && is_timeout_like(result.message) && attempt < config.max_retries) continue;
    co_return result;
  }
}

}  // namespace velmora::proxy
