/*
 * Turns failures into the JSON error bodies that a Codex client receives.
 * codex_proxy_error_response starts from a ProxyError: it builds a base body, rewrites the message
 * with provider, model and endpoint, and fills in the fields still lacking.
 * convert_codex_error_response starts from an upstream reply instead: it reads and decodes the
 * body, converts its shape and keeps the upstream status. Both write the result through
 * compact_codex_body and return a ProxyError when that or building the response fails.
 */
#include "proxy/handlers/codex_errors.hpp"

#include <boost/json/object.hpp>

#include <exception>

#include "base/log.hpp"
#include "base/messages.hpp"
#include "base/unicode.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "proxy/handlers/common.hpp"
#include "proxy/json_access.hpp"
#include "proxy/messages.hpp"
#include "proxy/responses_error.hpp"
#include "proxy/usage/relay.hpp"

namespace velmora::proxy::handlers {

namespace {

namespace bj = boost::json;
namespace log = base::log;

// Counted in code points after blanks are collapsed, whereas the limit below is in bytes. Neither
// includes the mark, so a cut text ends up longer than its limit by the mark.
constexpr std::size_t kMaxMessageChars = 1800;
constexpr std::size_t kMaxTextBodyBytes = 1024;
constexpr std::string_view kTruncatedMark = "…(truncated)";

constexpr std::string_view kPayloadTooLarge =
    "Upstream provider rejected the request with HTTP 413 (Payload Too Large). The request body exceeds the "
    "upstream gateway's size limit; this is the provider's server-side limit, not a Zembra limit. Provider: {}; "
    "model: {}; endpoint: {}. To recover, shrink the request: run /compact, remove large pasted logs or inline "
    "images, or ask the provider to raise its request body limit (e.g. nginx client_max_body_size).";
// The fourth placeholder follows the model directly: its text brings its own "; " and is empty for
// errors that did not come from upstream. The values passed to fill must keep this order.
constexpr std::string_view kProxyFailed =
    "Zembra local proxy failed while handling Codex endpoint {}. Provider: {}; model: {}{}; cause: {}";

// An upstream body is passed on as parsed JSON when it parses and as a string otherwise, with
// invalid UTF-8 replaced first; a missing body is passed as null. Other errors get a body built
// here.
bj::value base_error_body(const ProxyError& error) {
  if (error.kind() == ProxyErrorKind::UpstreamError) {
    auto body = error.upstream_body();
    if (!body) return upstream_error_to_responses_error(nullptr);
    if (auto parsed = json::parse(*body)) return upstream_error_to_responses_error(&*parsed);
    bj::value text = bj::string(base::utf8_lossy(*body));
    return upstream_error_to_responses_error(&text);
  }
  bj::object inner;
  inner["message"] = proxy_error_message(error);
  inner["type"] = "proxy_error";
  inner["code"] = codex_error_code(error.kind());
  inner["param"] = nullptr;
  bj::object outer;
  outer["error"] = std::move(inner);
  return outer;
}

// `context.provider` must not be null. Status 413 gets advice on shrinking the request, and the
// upstream message is not used. Otherwise the cause is the message already in `inner`, or the
// error's own text when that is missing or blank; a 502 adds "; upstream_status: HTTP 502".
std::string compose_message(const RequestContext& context, std::string_view endpoint, const ProxyError& error,
                            const bj::object& inner) {
  const bool upstream = error.kind() == ProxyErrorKind::UpstreamError;
  if (upstream && error.upstream_status() == 413)
    return base::msg::fill(kPayloadTooLarge, {context.provider->name, context.request_model, std::string(endpoint)});
  std::string cause;
  const auto* message = inner.if_contains("message");
  if (message && message->is_string() && !base::trim(message->get_string()).empty())
    cause = std::string(message->get_string());
  else cause = proxy_error_message(error);
  std::string suffix = upstream ? "; upstream_status: HTTP " + std::to_string(error.upstream_status()) : std::string();
  return base::msg::fill(kProxyFailed,
                         {std::string(endpoint), context.provider->name, context.request_model, suffix, cause});
}

}  // namespace

// Exceptions from writing, such as a failed allocation, come back as text, so callers can log them
// and answer with an error.
std::expected<std::string, std::string> compact_codex_body(const bj::value& body) {
  try {
    std::string text;
    text.reserve(128);
    json::append_compact(text, body);
    return text;
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

// The returned views point to string literals and stay valid for the life of the program.
std::string_view codex_error_code(ProxyErrorKind kind) noexcept {
  using K = ProxyErrorKind;
  switch (kind) {
    case K::AlreadyRunning:
    case K::NotRunning:
    case K::BindFailed:
    case K::StopTimeout:
    case K::StopFailed: return "zembra_proxy_error";
    case K::ForwardFailed: return "zembra_forward_failed";
    case K::NoAvailableProvider: return "zembra_no_available_provider";
    case K::AllProvidersCircuitOpen: return "zembra_all_providers_circuit_open";
    case K::NoProvidersConfigured: return "zembra_no_providers_configured";
    case K::ProviderUnhealthy: return "zembra_provider_unhealthy";
    case K::UpstreamError: return "zembra_upstream_error";
    case K::MaxRetriesExceeded: return "zembra_max_retries_exceeded";
    case K::DatabaseError: return "zembra_database_error";
    case K::ConfigError: return "zembra_config_error";
    case K::TransformError: return "zembra_transform_error";
    case K::InvalidRequest: return "zembra_invalid_request";
    case K::Timeout:
    case K::StreamIdleTimeout: return "zembra_timeout";
    case K::AuthError: return "zembra_auth_error";
    case K::Internal: return "zembra_internal_error";
  }
  // Reached only by a value outside the listed kinds; the switch has no default, so compilers can
  // warn when a new kind lacks a case.
  return "zembra_internal_error";
}

// Runs of whitespace become one space, and those at either end vanish: " a \n b " gives "a b".
// Decoding works on the repaired copy, so the slices appended below are whole characters.
std::string normalize_codex_error_message(std::string_view text) {
  const std::string valid = base::utf8_lossy(text);
  std::string out;
  out.reserve(valid.size());
  std::size_t chars = 0;
  bool pending_blank = false;
  bool cut = false;
  std::size_t pos = 0;
  while (pos < valid.size()) {
    const std::size_t start = pos;
    const char32_t cp = base::utf8_decode(valid, pos);
    if (base::is_unicode_whitespace(cp)) {
      // A gap is only remembered here and written once another character follows, which is why
      // trailing blanks neither appear nor cause a cut.
      pending_blank = !out.empty();
      continue;
    }
    // A waiting blank and the next character must fit together. At 1799 characters that needs
    // 1801, so the text is cut, the blank fills place 1800 and the mark follows.
    const std::size_t needed = pending_blank ? 2 : 1;
    if (chars + needed > kMaxMessageChars) {
      // The blank of a cut-off gap still counts as one character.
      if (pending_blank && chars < kMaxMessageChars) out += ' ';
      cut = true;
      break;
    }
    if (pending_blank) {
      out += ' ';
      ++chars;
      pending_blank = false;
    }
    out.append(valid, start, pos - start);
    ++chars;
  }
  if (cut) out += kTruncatedMark;
  return out;
}

std::string truncate_text_bytes(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  // text[end] is the first byte left out. If a two-byte character occupies bytes 1023 and 1024 and
  // the limit is 1024, that byte is a continuation, so end drops to 1023 and the character is left
  // out whole.
  std::size_t end = max_bytes;
  // Back off continuation bytes to the start of the cut character.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  std::string out(text.substr(0, end));
  out += kTruncatedMark;
  return out;
}

ProxyResult<ProxyResponse> codex_proxy_error_response(const RequestContext& context, std::string_view endpoint,
                                                      const ProxyError& error) {
  unsigned status = proxy_error_status(error);
  // HTTP status codes have three digits; a value outside that range is sent as 500.
  if (status < 100 || status > 999) status = 500;
  bj::value body = base_error_body(error);
  auto* inner = body.is_object() ? json_member(body, "error") : nullptr;
  if (inner && inner->is_object()) {
    auto& obj = inner->get_object();
    // compose_message reads the old message from `obj` before the assignment replaces it, so the
    // original cause ends up inside the new text.
    obj["message"] = normalize_codex_error_message(compose_message(context, endpoint, error, obj));
    const auto* type = obj.if_contains("type");
    if (!type || !type->is_string() || base::trim(type->get_string()).empty()) obj["type"] = "proxy_error";
    // Looked up only after "type" is written, because inserting a key can move the object's
    // storage and invalidate earlier pointers. A code that is already there is kept, even if it is
    // not a string.
    const auto* code = obj.if_contains("code");
    if (!code || code->is_null()) obj["code"] = codex_error_code(error.kind());
    if (!obj.contains("param")) obj["param"] = nullptr;
    obj["provider"] = context.provider->name;
    obj["model"] = context.request_model;
    obj["endpoint"] = endpoint;
    if (error.kind() == ProxyErrorKind::UpstreamError) obj["upstream_status"] = error.upstream_status();
  }
  auto text = compact_codex_body(body);
  if (!text) {
    log::error(kHandlersTarget, "[Codex] 序列化代理错误体失败: {}", text.error());
    return std::unexpected(ProxyError::internal("Failed to serialize proxy error: " + text.error()));
  }
  try {
    ProxyResponse res;
    res.status = status;
    res.headers.set(http::field::content_type, "application/json");
    res.body = std::move(*text);
    return res;
  } catch (const std::exception& e) {
    log::error(kHandlersTarget, "[Codex] 构建代理错误响应失败: {}", e.what());
    return std::unexpected(ProxyError::internal(std::string("Failed to build proxy error response: ") + e.what()));
  }
}

// `context` is held by reference across the co_await, so the caller must keep it alive until the
// coroutine finishes. `response` is consumed.
boost::asio::awaitable<ProxyResult<ProxyResponse>> convert_codex_error_response(UpstreamResponse response,
                                                                                const RequestContext& context) {
  auto read = co_await usage::read_decoded_body(std::move(response), non_streaming_timeout_of(context),
                                                std::string(context.tag));
  if (!read) co_return std::unexpected(std::move(read).error());
  usage::DecodedBody decoded = std::move(*read);

  bj::value upstream;
  if (auto parsed = json::parse(decoded.body)) {
    upstream = std::move(*parsed);
  } else {
    // Invalid bytes are replaced before the cut, so the limit applies to the text actually sent
    // and the cut falls between characters.
    std::string text = truncate_text_bytes(base::utf8_lossy(decoded.body), kMaxTextBodyBytes);
    log::warn(kHandlersTarget, "[Codex] Chat 错误响应不是合法 JSON，按文本透传: {}", text);
    upstream = bj::string(text);
  }
  bj::value body = upstream_error_to_responses_error(&upstream);

  auto text = compact_codex_body(body);
  if (!text) {
    log::error(kHandlersTarget, "[Codex] 序列化 Responses 错误体失败: {}", text.error());
    co_return std::unexpected(ProxyError::transform_error("Failed to serialize responses error: " + text.error()));
  }
  try {
    co_return converted_json_response(decoded.status, std::move(decoded.headers), std::move(*text));
  } catch (const std::exception& e) {
    log::error(kHandlersTarget, "[Codex] 构建 Responses 错误响应失败: {}", e.what());
    co_return std::unexpected(ProxyError::internal(std::string("Failed to build response: ") + e.what()));
  }
}

}  // namespace velmora::proxy::handlers
