/*
 * Turns one client request into one upstream request for a given provider, sends it and hands back
 * the reply or an error; retries are the caller's matter. prepare_upstream_request runs first,
 * without suspending: it rewrites the body step by step, lets translate_for_provider choose
 * dialect and URL, and derives body text, headers and client choice from the result. send_prepared
 * then picks one of two HTTP clients and moves headers and body out of the prepared request, while
 * timeout, dialect and model stay behind for the steps after it. The helpers at the end share no
 * state with the attempt.
 */
#include "proxy/forward_once.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json/object.hpp>

#include "adapters/provider_kind.hpp"
#include "base/log.hpp"
#include "base/unicode.hpp"
#include "json/canonical.hpp"
#include "proxy/body_filter.hpp"
#include "proxy/cache_injector.hpp"
#include "proxy/clients/http_client.hpp"
#include "proxy/clients/url.hpp"
#include "proxy/content_encoding.hpp"
#include "proxy/copilot_optimizer.hpp"
#include "proxy/gemini_url.hpp"
#include "proxy/media_fallback.hpp"
#include "proxy/model_mapper.hpp"
#include "proxy/providers/anthropic_transform.hpp"
#include "proxy/providers/claude_adapter.hpp"
#include "proxy/providers/codex_anthropic.hpp"
#include "proxy/providers/codex_chat.hpp"
#include "proxy/providers/codex_reasoning.hpp"
#include "proxy/providers/items.hpp"
#include "proxy/providers/json_access.hpp"
#include "proxy/providers/provider_format.hpp"
#include "proxy/thinking_rectifier.hpp"
#include "services/provider/proxy_takeover.hpp"

namespace velmora::proxy {

namespace asio = boost::asio;
namespace bj = boost::json;
namespace log = base::log;

namespace {

constexpr std::string_view kAnthropicVersion = "2023-06-01";
constexpr auto kDefaultRequestTimeout = std::chrono::seconds(600);

// Defined by exclusion: an app type added to the enum later lands here, and so on the Codex path
// of translate_for_provider and on strategy 2, until it is named.
bool is_codex_family(records::AppType app) {
  using records::AppType;
  return app != AppType::Claude && app != AppType::ClaudeDesktop && app != AppType::Gemini;
}

bool is_claude_app(records::AppType app) {
  return app == records::AppType::Claude || app == records::AppType::ClaudeDesktop;
}

// May be null, so both callers test the pointer before reading a member.
const bj::value* settings_env(const records::Provider& provider) { return member(provider.settings_config, "env"); }

bool ends_with_ci(std::string_view text, std::string_view tail) {
  // The size test comes first because the unsigned subtraction would wrap for a text shorter than
  // the tail, and substr would then throw.
  return text.size() >= tail.size() && iequals_ascii(text.substr(text.size() - tail.size()), tail);
}

// The upstream's own endpoint after a translation: a base URL that already
// names it is taken as it stands.
std::string translated_url(const ProviderAdapter& adapter, std::string_view base, std::string_view endpoint,
                           std::string_view tail) {
  // The tail may be shorter than the endpoint: with tail /messages, a base ending in /v1/messages
  // or just /messages is kept whole, in whatever letter case. A base with a trailing slash or a
  // query does not match and goes through build_url.
  if (ends_with_ci(base, tail)) return std::string(base);
  return adapter.build_url(base, endpoint);
}

// The body after the dialect seam: translated for the provider's dialect
// or passed on as the client wrote it.
struct Translated {
  // Set by construction, which keeps the value's storage (the request's
  // arena): assigned into a default value it would be copied whole.
  std::optional<bj::value> body;
  std::string url;
  // Stays empty when a Codex-family body passes unchanged or a Gemini provider is not marked
  // gemini_native.
  std::optional<std::string> api_format;
  // Makes forwardable_client_headers drop the old dialect's headers. It is independent of
  // anthropic_target: a native Claude body sets just the latter, a Responses body turned into
  // Messages sets both.
  bool translated = false;
  // The body that leaves is an Anthropic Messages body.
  bool anthropic_target = false;
};

// Consumes body in one branch, picked by app first and by the provider's format second, and fills
// url to match. An error from a converter ends the attempt before a URL is built.
ProxyResult<Translated> translate_for_provider(const RequestForwarder& forwarder, records::AppType app,
                                               const ForwardRequestItems& items, const records::Provider& provider,
                                               bj::value body, const ProviderAdapter& adapter,
                                               std::string_view base, bool is_stream) {
  Translated out;
  if (is_claude_app(app)) {
    const std::string_view format = get_claude_api_format(provider);
    out.api_format.emplace(format);
    if (!claude_needs_transform(provider)) {
      out.anthropic_target = true;
      out.url = adapter.build_url(base, items.endpoint);
      out.body.emplace(std::move(body));
      return out;
    }
    // The Gemini URL carries the model; the Gemini body does not.
    std::string model;
    // Copied out now, since the conversion below consumes body. A missing model leaves the string
    // empty.
    if (format == "gemini_native") model = string_member(body, "model").value_or("");
    std::optional<std::string_view> session;
    // The converter gets a session id only if the client supplied it, even when
    // forwarder.session_id holds text.
    if (forwarder.session_client_provided) session = forwarder.session_id;
    auto converted = transform_anthropic_request(std::move(body), provider, format, session, forwarder.gemini_shadow);
    if (!converted) return std::unexpected(std::move(converted).error());
    out.body.emplace(std::move(*converted));
    out.translated = true;
    const bool copilot = adapters::is_copilot_provider(provider);
    const bool codex_oauth = adapters::is_codex_oauth_provider(provider);
    if (format == "gemini_native") {
      // Model "m" gives /v1beta/models/m:generateContent, or
      // /v1beta/models/m:streamGenerateContent?alt=sse for a stream.
      std::string endpoint = "/v1beta/models/" + model + (is_stream ? ":streamGenerateContent?alt=sse" : ":generateContent");
      const bool full = provider.meta && provider.meta->is_full_url.value_or(false);
      out.url = build_gemini_url(base, endpoint, full);
    } else if (format == "openai_responses" || codex_oauth) {
      // A Codex sign-in provider comes here whatever its format, gemini_native aside, and its path
      // has no /v1 prefix.
      out.url = translated_url(adapter, base, codex_oauth ? "/responses" : "/v1/responses", "/responses");
    } else {
      // The remaining formats go out as chat completions; Copilot's path likewise has no /v1.
      out.url = translated_url(adapter, base, copilot ? "/chat/completions" : "/v1/chat/completions", "/chat/completions");
    }
    return out;
  }
  if (is_codex_family(app)) {
    // Chat is tested before Anthropic, so a provider that satisfies both tests is sent chat
    // completions.
    if (is_responses_path_for_chat(provider, items.endpoint)) {
      out.body.emplace(responses_to_openai_chat(std::move(body), resolve_codex_chat_reasoning(provider)));
      out.api_format = "openai_chat";
      out.translated = true;
      out.url = translated_url(adapter, base, "/chat/completions", "/chat/completions");
      return out;
    }
    if (is_responses_path_for_anthropic(provider, items.endpoint)) {
      auto converted = responses_to_anthropic(std::move(body), 8192);
      if (!converted) return std::unexpected(std::move(converted).error());
      out.body.emplace(std::move(*converted));
      out.api_format = "anthropic";
      out.translated = true;
      // Together with translated, this asks prepare_upstream_request for cache breakpoints and for
      // the anthropic-version header.
      out.anthropic_target = true;
      out.url = translated_url(adapter, base, "/v1/messages", "/messages");
      return out;
    }
    out.body.emplace(std::move(body));
    out.url = adapter.build_url(base, items.endpoint);
    return out;
  }
  // Gemini speaks its own dialect.
  const bool native = provider.meta && provider.meta->api_format == std::optional<std::string>("gemini_native");
  if (native) {
    out.api_format = "gemini_native";
    const bool full = provider.meta->is_full_url.value_or(false);
    out.url = build_gemini_url(base, items.endpoint, full);
  } else {
    out.url = adapter.build_url(base, items.endpoint);
  }
  out.body.emplace(std::move(body));
  return out;
}

// Hop-by-hop and framing names, and the client's credentials.
bool never_forwarded(std::string_view name) {
  static constexpr std::string_view kDropped[] = {
      "connection",    "keep-alive", "te",        "trailer",   "trailers",       "transfer-encoding",
      "upgrade",       "host",       "content-length", "content-encoding", "authorization", "x-api-key",
      "x-goog-api-key", "api-key",
  };
  for (auto dropped : kDropped) {
    if (iequals_ascii(name, dropped)) return true;
  }
  return name.size() >= 6 && iequals_ascii(name.substr(0, 6), "proxy-");
}

// The names the Connection header lists.
std::vector<std::string> connection_listed(const HeaderMap& headers) {
  std::vector<std::string> names;
  for (auto value : headers.get_all("connection")) {
    std::size_t pos = 0;
    // The bound includes size() so that a value ending in a comma takes one more turn with an
    // empty part, which is skipped before npos ends the loop.
    while (pos <= value.size()) {
      auto comma = value.find(',', pos);
      auto part = base::trim(value.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos));
      if (!part.empty()) names.emplace_back(part);
      if (comma == std::string_view::npos) break;
      pos = comma + 1;
    }
  }
  return names;
}

// Returns a view into url without scheme, path, query, fragment or user info, but with the port:
// user@host:8443 followed by a path gives host:8443. Text without a scheme is read from its start.
std::string_view authority_of(std::string_view url) {
  auto scheme = url.find("://");
  auto start = scheme == std::string_view::npos ? 0 : scheme + 3;
  auto end = start;
  while (end < url.size() && url[end] != '/' && url[end] != '?' && url[end] != '#') ++end;
  auto authority = url.substr(start, end - start);
  // The last @ is the divider, so user info that itself contains an @ is cut off whole.
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
  return authority;
}

// Signed-in account endpoints get their token from the account, never from
// the takeover placeholder.
bool is_managed_account_url(std::string_view url) {
  auto host = authority_of(url);
  // Drops the port. A bracketed IPv6 host is left as it is, because its last colon may belong to
  // the address.
  if (auto colon = host.rfind(':'); colon != std::string_view::npos && host.find(']') == std::string_view::npos) {
    host = host.substr(0, colon);
  }
  // The dot in the suffix limits the match to real subdomains; a longer name that merely ends in
  // the same letters does not pass.
  if (iequals_ascii(host, "api.githubcopilot.com") || ends_with_ci(host, ".githubcopilot.com")) return true;
  // Looked for in the whole URL, so the Codex account path counts on whatever host serves it.
  return url.find("/backend-api/codex") != std::string_view::npos;
}

// A non-empty metadata.user_id wins, then the client's session id. An empty key means that neither
// exists, and it is still passed to prepare_copilot_request.
std::string copilot_session_key(const bj::value& body, const RequestForwarder& forwarder) {
  if (const auto* metadata = member(body, "metadata")) {
    if (auto user = string_member(*metadata, "user_id"); user && !user->empty()) return std::string(*user);
  }
  return forwarder.session_client_provided ? forwarder.session_id : std::string();
}

// A JSON true is required: 1 or "true" does not count as a wish to stream. Gemini requests say it
// in the path instead, hence the second test.
bool body_asks_stream(const bj::value& body, std::string_view endpoint) {
  if (const auto* stream = member(body, "stream"); stream && stream->is_bool() && stream->get_bool()) return true;
  return endpoint.find(":streamGenerateContent") != std::string_view::npos;
}

// Zero means not set. A stream with a first-byte time of 0 and a non-streaming time of 120 s gets
// 120 s; with both at 0 it gets kDefaultRequestTimeout.
std::chrono::milliseconds attempt_timeout(const RequestForwarder& forwarder, bool is_stream) {
  if (is_stream && forwarder.streaming_first_byte_timeout.count() > 0) return forwarder.streaming_first_byte_timeout;
  if (forwarder.non_streaming_timeout.count() > 0) return forwarder.non_streaming_timeout;
  return kDefaultRequestTimeout;
}

}  // namespace

bool is_bedrock_provider(const records::Provider& provider) {
  const auto* env = settings_env(provider);
  return env && member_is(*env, "CLAUDE_CODE_USE_BEDROCK", "1");
}

// The tests overlap and the first match wins: an OpenRouter base URL with auth_mode bearer_only
// gives 5, not 1. The number matters to FailoverLoop::recover, which runs the thinking rectifiers
// for 0 and 1 alone.
int auth_strategy_of(records::AppType app, const records::Provider& provider) {
  if (is_codex_family(app)) return 2;
  // Missing credentials count as the plain key, 3.
  auto google = [&](const ProviderAdapter& adapter) {
    auto auth = adapter.extract_auth(provider);
    return auth && auth->strategy == AuthStrategy::GoogleOAuth ? 4 : 3;
  };
  if (app == records::AppType::Gemini) return google(gemini_adapter());
  if (get_claude_api_format(provider) == "gemini_native") return google(adapter_for_app(app));
  if (adapters::is_codex_oauth_provider(provider)) return 7;
  if (adapters::is_copilot_provider(provider)) return 6;
  // The URL is lowercased before the search, so its case in the settings is irrelevant. A base URL
  // that cannot be extracted just skips this test.
  if (auto base = claude_extract_base_url(provider);
      base && base::ascii_lowercase(*base).find("openrouter.ai") != std::string::npos) {
    return 5;
  }
  const auto* env = settings_env(provider);
  if (member_is(provider.settings_config, "auth_mode", "bearer_only") || (env && member_is(*env, "AUTH_MODE", "bearer_only"))) {
    return 1;
  }
  return 0;
}

bool preserve_exact_header_case(std::string_view adapter_name, const records::Provider& provider,
                                const std::optional<std::string>& api_format, bool is_copilot) {
  // Account and adapter tests precede the dialect test, so Copilot is refused even when api_format
  // is "anthropic".
  if (is_copilot || adapter_name == "Codex" || adapter_name == "Gemini") return false;
  if (adapters::is_codex_oauth_provider(provider)) return false;
  return !api_format || *api_format == "anthropic";
}

// Copies line by line with append, so repeated names keep their separate lines and their order.
// Content type, credentials, length and host are the caller's to set afterwards.
HeaderMap forwardable_client_headers(const HeaderMap& client, bool translated) {
  const auto listed = connection_listed(client);
  HeaderMap out;
  // The client's lines, and the few the attempt adds (type, version,
  // credentials, length, host) without growing again.
  out.reserve(client.size() + 6, client.text_size() + 256);
  for (const auto& entry : client.entries()) {
    if (never_forwarded(entry.name)) continue;
    bool dropped = false;
    for (const auto& name : listed) dropped = dropped || iequals_ascii(name, entry.name);
    if (dropped) continue;
    if (translated && (iequals_ascii(entry.name, "anthropic-version") || iequals_ascii(entry.name, "anthropic-beta") ||
                       iequals_ascii(entry.name, "accept-encoding"))) {
      continue;
    }
    out.append(entry.name, entry.value);
  }
  return out;
}

// Each rewriting step takes the body that the one before it left, and the headers come last
// because they depend on the final body, URL and dialect. The body parameter is consumed on the
// way.
ProxyResult<PreparedUpstream> prepare_upstream_request(const RequestForwarder& forwarder, records::AppType app,
                                                       const ForwardRequestItems& items,
                                                       const records::Provider& provider, bj::value body,
                                                       const ProviderAdapter& adapter) {
  auto base = adapter.extract_base_url(provider);
  if (!base) return std::unexpected(std::move(base).error());
  // Read before the body is rewritten; the Gemini URL, the timeout and send_shared rely on this
  // one answer.
  const bool is_stream = body_asks_stream(body, items.endpoint);

  if (app != records::AppType::ClaudeDesktop) body = map_request_model(std::move(body), provider).body;
  // Runs after the mapping, so a marker that the mapped name brings along is removed too.
  body = strip_local_1m_marker(std::move(body));
  if (adapter.name() == "Claude" || app == records::AppType::Codex) {
    replace_images_for_text_only(forwarder.rectifier_config, body, provider);
  }

  const bool copilot = adapters::is_copilot_provider(provider);
  std::optional<CopilotPrepared> copilot_prepared;
  // This step sees the body of the Claude apps before translate_for_provider turns it into another
  // dialect. Its classification and ids are kept until the headers are built.
  if (copilot && is_claude_app(app) && forwarder.copilot_optimizer_config.enabled) {
    const bool has_beta = items.headers.contains("anthropic-beta");
    // Taken out first, since the call below consumes body and the evaluation order of its
    // arguments is not fixed.
    const std::string session_key = copilot_session_key(body, forwarder);
    copilot_prepared = prepare_copilot_request(std::move(body), has_beta, session_key,
                                               forwarder.copilot_optimizer_config);
    body = std::move(copilot_prepared->body);
  }

  auto translated = translate_for_provider(forwarder, app, items, provider, std::move(body), adapter, *base, is_stream);
  if (!translated) return std::unexpected(std::move(translated).error());
  // Both flags are needed: a native Claude body is an Anthropic target too, but it was not
  // translated and keeps its client's breakpoints.
  if (translated->anthropic_target && translated->translated) {
    // Requests translated into Anthropic Messages carry no breakpoints of
    // their client; the upstream's prompt cache needs them.
    records::OptimizerConfig cache{true, false, forwarder.optimizer_config.cache_injection};
    inject_cache_breakpoints(*translated->body, cache);
  }

  PreparedUpstream out;
  out.method = items.method;
  out.url = std::move(translated->url);
  out.api_format = std::move(translated->api_format);
  out.is_stream = is_stream;
  out.timeout = attempt_timeout(forwarder, is_stream);
  // Read after the last change to the model and before the filter consumes the body. A body
  // without a model, such as a converted Gemini one, leaves effective_model empty.
  if (auto model = string_member(*translated->body, "model")) out.effective_model = std::string(*model);

  bj::value filtered = filter_private_params(std::move(*translated->body));
  // The digest walks the whole body, so it is computed only if the line will be written.
  if (log::enabled(log::Level::Debug)) {
    log::debug(kForwarderTarget, "[{}] cache trace: body digest {}", records::as_str(app),
               json::canonical_json_digest_or_absent(&filtered));
  }
  // With a canonical member order, two bodies of equal content give the same text whatever order
  // their clients used.
  out.body = json::canonical_json_text(filtered);

  out.headers = forwardable_client_headers(items.headers, translated->translated);
  // A translated request is labelled JSON even if the client named another type; otherwise the
  // client's own type stands.
  if (translated->translated || !out.headers.contains("content-type")) out.headers.insert("content-type", "application/json");
  // A translated request has just lost the client's version and so gets the constant; an
  // untranslated one keeps the version it came with.
  if (translated->anthropic_target && !out.headers.contains("anthropic-version")) {
    out.headers.insert("anthropic-version", std::string(kAnthropicVersion));
  }
  if (auto auth = adapter.extract_auth(provider)) {
    const bool account = auth->strategy == AuthStrategy::GitHubCopilot || auth->strategy == AuthStrategy::CodexOAuth;
    // An account strategy without a token stops here, before the upstream is contacted. Other
    // strategies go on to add_auth_headers even with an empty key.
    if (account && auth->api_key.empty()) {
      return std::unexpected(ProxyError::auth_error("signed-in account token is not available for provider " + provider.id));
    }
    auto auth_headers = adapter.add_auth_headers(*auth);
    if (!auth_headers) return std::unexpected(std::move(auth_headers).error());
    for (auto& [name, value] : *auth_headers) out.headers.insert(std::move(name), std::move(value));
  }
  if (copilot_prepared) {
    const auto& config = forwarder.copilot_optimizer_config;
    const auto& c = copilot_prepared->classification;
    // This switch governs x-initiator alone; the ids and the subagent type below are set without
    // asking it.
    if (config.request_classification) out.headers.insert("x-initiator", std::string(c.initiator));
    if (copilot_prepared->request_id) {
      out.headers.insert("x-request-id", *copilot_prepared->request_id);
      out.headers.insert("x-agent-task-id", *copilot_prepared->request_id);
    }
    if (copilot_prepared->interaction_id) out.headers.insert("x-interaction-id", *copilot_prepared->interaction_id);
    if (c.is_subagent) {
      out.headers.insert("x-interaction-type", "conversation-subagent");
      log::info(kForwarderTarget, "[Copilot] 子代理请求: x-initiator=agent, x-interaction-type=conversation-subagent");
    }
  }
  // Must follow the last header that can carry a credential; after it come just length and host.
  // It looks at values rather than names, so the placeholder is found in whatever header it ended
  // up.
  if (is_managed_account_url(out.url)) {
    for (const auto& entry : out.headers.entries()) {
      if (entry.value.find(services::provider::kTakeoverPlaceholder) != std::string::npos) {
        return std::unexpected(ProxyError::auth_error(std::string(kPlaceholderGuardText)));
      }
    }
  }
  // The length of the body written here takes the place of the client's.
  if (items.headers.contains("content-length")) out.headers.insert("content-length", std::to_string(out.body.size()));
  out.headers.insert("host", std::string(authority_of(out.url)));
  // Reads out.api_format because translated->api_format has been moved from by now.
  out.preserve_case = preserve_exact_header_case(adapter.name(), provider, out.api_format, copilot);
  return out;
}

namespace {

// The whole error body within the attempt's time, decoded when the
// upstream compressed it.
asio::awaitable<std::optional<std::string>> read_error_body(UpstreamResponse response, std::chrono::milliseconds timeout) {
  using namespace asio::experimental::awaitable_operators;
  // The coding is copied into a string, since a view of the header would not outlive the move of
  // response into the reader.
  auto coding = response.headers().get("content-encoding");
  std::string coding_text(coding.value_or(""));
  asio::steady_timer timer(co_await asio::this_coro::executor, timeout);
  // The first to finish wins and the other is cancelled: index 0 is the body, index 1 the timer. A
  // body that stalls gives no text, and upstream_failure still reports the status.
  auto read = co_await (read_response_body(std::move(response)) || timer.async_wait(asio::use_awaitable));
  if (read.index() != 0) co_return std::nullopt;
  auto body = std::move(std::get<0>(read));
  if (!body || body->empty()) co_return std::nullopt;
  if (!coding_text.empty()) {
    // If decoding yields nothing, control falls through to the raw bytes, so the body is not lost.
    if (auto decoded = decompress_body(coding_text, *body); decoded && *decoded) co_return std::move(**decoded);
  }
  co_return std::move(*body);
}

// Keeps a timeout apart from other transport failures. The failover loop moves on after both but
// words them differently in the log.
ProxyError shared_client_error(const HttpError& error) {
  if (error.is_timeout()) return ProxyError::timeout(error.message);
  return ProxyError::forward_failed(error.message);
}

}  // namespace

namespace {

// The request through the shared pooled client, its reply and errors in
// the attempt's terms.
asio::awaitable<ProxyResult<UpstreamResponse>> send_shared(const RequestForwarder& forwarder, records::AppType app,
                                                           PreparedUpstream& request) {
  log::debug(kForwarderTarget, "[{}] 使用共享 HTTP 客户端发送请求 (保留大小写: {})", records::as_str(app),
             request.preserve_case);
  if (!forwarder.http_clients) co_return std::unexpected(ProxyError::internal("no upstream HTTP client"));
  HttpRequest shared;
  shared.method = request.method;
  shared.url = request.url;
  // Must happen before the headers are moved out. Host and length are left to the shared client,
  // which has the URL and the body.
  request.headers.erase("host");
  request.headers.erase("content-length");
  shared.headers = std::move(request.headers);
  shared.body = std::move(request.body);
  // A stream's body may run long after its head: only whole answers are
  // bounded by the attempt's time.
  if (!request.is_stream) shared.timeout = request.timeout;
  auto sent = co_await forwarder.http_clients->get_http_client().send(std::move(shared));
  if (!sent) co_return std::unexpected(shared_client_error(sent.error()));
  co_return shared_response(std::move(*sent));
}

// The prepared request on its road: the raw client when the header case
// is kept (and no SOCKS proxy stands between), the shared client else. Not
// a coroutine: the attempt awaits the client's own work directly.
asio::awaitable<ProxyResult<UpstreamResponse>> send_prepared(const RequestForwarder& forwarder, records::AppType app,
                                                             const ForwardRequestItems& items,
                                                             PreparedUpstream& request) {
  // Read once per attempt, so a changed proxy setting applies from the next attempt, and the raw
  // client gets the same value that the choice was based on.
  std::optional<std::string> proxy_url = forwarder.http_clients ? forwarder.http_clients->current_proxy_url() : std::nullopt;
  // The prefix also covers socks5h. When a condition fails the request still goes out, but without
  // its original header case.
  const bool raw = request.preserve_case && forwarder.hyper_client &&
                   !(proxy_url && proxy_url->starts_with("socks5"));
  // The awaitable from send_shared refers to request, so the caller must keep it alive until the
  // await ends, as forward_once does.
  if (!raw) return send_shared(forwarder, app, request);
  return forwarder.hyper_client->send(request.method, request.url, std::move(request.headers), items.extensions,
                                      std::move(request.body), request.timeout, std::move(proxy_url));
}

// An error reply as the attempt's error, its body read within the time.
asio::awaitable<ProxyError> upstream_failure(UpstreamResponse response, std::chrono::milliseconds timeout) {
  // Read before response is moved into the body reader.
  const auto status = response.status();
  auto error_body = co_await read_error_body(std::move(response), timeout);
  co_return ProxyError::upstream_error(status, std::move(error_body));
}

}  // namespace

asio::awaitable<ProxyResult<ForwardOnceResult>> forward_once(const RequestForwarder& forwarder, records::AppType app,
                                                             const ForwardRequestItems& items,
                                                             const records::Provider& provider, bj::value body,
                                                             const ProviderAdapter& adapter) {
  auto prepared = prepare_upstream_request(forwarder, app, items, provider, std::move(body), adapter);
  if (!prepared) co_return std::unexpected(std::move(prepared).error());
  auto& request = *prepared;
  auto response = co_await send_prepared(forwarder, app, items, request);
  if (!response) co_return std::unexpected(std::move(response).error());
  // Replies below 400, redirects included, count as success here. Reading the error body gets the
  // full request.timeout again, not the rest of the first wait.
  if (response->status() >= 400) co_return std::unexpected(co_await upstream_failure(std::move(*response), request.timeout));
  // Sending moved out headers and body, so these two members still hold their values.
  co_return ForwardOnceResult{std::move(*response), std::move(request.api_format), std::move(request.effective_model)};
}

// ---- helpers over the request about to be sent

namespace {

// Adds to ids without clearing it, and the set folds duplicates. Items without a type, of another
// type or without a call id are passed over rather than reported.
template <class Test>
void collect_ids(const bj::array& items, std::set<std::string>& ids, Test test) {
  for (const auto& item : items) {
    auto type = string_member(item, "type");
    if (!item.is_object() || !type || !test(*type)) continue;
    if (auto id = item_call_id(item)) ids.insert(std::move(*id));
  }
}

}  // namespace

void collect_tool_call_ids(const bj::array& items, std::set<std::string>& ids) {
  collect_ids(items, ids, [](std::string_view type) { return is_tool_call_item_type(type); });
}

void collect_tool_output_ids(const bj::array& items, std::set<std::string>& ids) {
  collect_ids(items, ids, [](std::string_view type) { return is_tool_output_item_type(type); });
}

// Splits each query at "&" and keeps the order. From "alt=sse&key=1&&alt" it keeps key=1 and alt:
// the empty part goes, and alt without "=" is no "alt=" part. The comparison is case-sensitive.
std::vector<std::string> query_parts_without_alt(const std::vector<std::string_view>& queries) {
  std::vector<std::string> kept;
  for (auto query : queries) {
    std::size_t pos = 0;
    while (pos <= query.size()) {
      auto amp = query.find('&', pos);
      auto part = query.substr(pos, amp == std::string_view::npos ? std::string_view::npos : amp - pos);
      if (!part.empty() && (part.size() < 4 || !part.starts_with("alt="))) kept.emplace_back(part);
      if (amp == std::string_view::npos) break;
      pos = amp + 1;
    }
  }
  return kept;
}

}  // namespace velmora::proxy
