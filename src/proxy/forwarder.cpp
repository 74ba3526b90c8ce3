/*
 * Drives a client request along a chain of providers until one answers, an error is judged final,
 * or the chain or the attempt limit runs out. forward_request counts the request and holds the
 * connection guard; inside FailoverLoop, run admits a provider through its breaker, try_provider
 * sends the body, and succeed or recover settles the turn. A half-open permit taken at admission
 * travels through these calls and has to end in a recorded result or a release. Status figures and
 * serving providers are shared state and change inside update calls.
 */
#include "proxy/forwarder.hpp"

#include <boost/asio/this_coro.hpp>
#include <boost/json/parse.hpp>

#include <functional>
#include <limits>
#include <utility>

#include "adapters/provider_kind.hpp"
#include "base/log.hpp"
#include "base/time.hpp"
#include "proxy/blocking.hpp"
#include "proxy/cache_injector.hpp"
#include "proxy/failover_switch.hpp"
#include "proxy/media_fallback.hpp"
#include "proxy/media_sanitizer.hpp"
#include "proxy/provider_router.hpp"
#include "proxy/providers/json_access.hpp"
#include "proxy/thinking_optimizer.hpp"
#include "proxy/thinking_rectifier.hpp"

namespace velmora::proxy {

namespace asio = boost::asio;
namespace bj = boost::json;
namespace log = base::log;

// ---- the connection guard

ActiveConnectionGuard::ActiveConnectionGuard(std::shared_ptr<Guarded<ProxyStatus>> status) : status_(std::move(status)) {}

// Gives up its own count before taking over the other's. The move leaves other.status_ null, so
// the count is taken back once, by the new holder. Without the self test a guard would release the
// count it is meant to keep.
ActiveConnectionGuard& ActiveConnectionGuard::operator=(ActiveConnectionGuard&& other) noexcept {
  if (this != &other) {
    release();
    status_ = std::move(other.status_);
  }
  return *this;
}

ActiveConnectionGuard::~ActiveConnectionGuard() { release(); }

// Resetting status_ makes a second call do nothing, which lets the destructor run after the count
// was released or moved away.
void ActiveConnectionGuard::release() noexcept {
  if (!status_) return;
  status_->update([](ProxyStatus& s) {
    // The test keeps the count from going below zero.
    if (s.active_connections > 0) --s.active_connections;
  });
  status_.reset();
}

// ---- error texts

namespace {

// Tries the pointers in order and takes the first string. {"error":{"message":"busy"}} hits at
// once, while {"error":"busy"} is reached by the last pointer. A body that is not JSON, or has no
// string in these places, gives nothing.
std::optional<std::string> upstream_error_message(std::string_view body) {
  boost::system::error_code ec;
  bj::value parsed = bj::parse(body, ec);
  if (ec) return std::nullopt;
  for (auto pointer : {"/error/message", "/message", "/detail", "/error"}) {
    boost::system::error_code found;
    const bj::value* at = parsed.find_pointer(pointer, found);
    if (at && at->is_string()) return std::string(at->get_string());
  }
  return std::nullopt;
}

}  // namespace

std::string describe_forward_error(const ProxyError& error) {
  switch (error.kind()) {
    case ProxyErrorKind::ForwardFailed: return "请求转发失败: " + error.text();
    case ProxyErrorKind::ConfigError: return "配置错误: " + error.text();
    case ProxyErrorKind::TransformError: return "响应转换失败: " + error.text();
    case ProxyErrorKind::Timeout: return "请求超时: " + error.text();
    case ProxyErrorKind::AuthError: return "认证失败: " + error.text();
    // The raw body stays out of this text: without a recognised message the result is just the
    // status, such as 上游 HTTP 502.
    case ProxyErrorKind::UpstreamError: {
      std::string text = "上游 HTTP " + std::to_string(error.upstream_status());
      if (auto body = error.upstream_body()) {
        if (auto message = upstream_error_message(*body)) text += ": " + *message;
      }
      return text;
    }
    default: return error.to_string();
  }
}

// The rectifiers match on text, so an upstream error supplies its raw body rather than the
// extracted message. Without a body there is nothing to match and the result is empty.
std::optional<std::string> error_text_for_rectifiers(const ProxyError& error) {
  if (error.kind() == ProxyErrorKind::UpstreamError) {
    auto body = error.upstream_body();
    if (!body) return std::nullopt;
    return std::string(*body);
  }
  return error.to_string();
}

// attempts includes the one that just failed, and chain_length counts skipped providers too: the
// first failure in a chain of three reads 1/3.
ForwardLogRecord provider_failed_error(std::string_view provider_name, std::uint64_t attempts, std::size_t chain_length,
                                       const ProxyError& error) {
  if (chain_length > 1) {
    return {"FWD-001", fmt::format("Provider {} 失败，继续尝试下一个 ({}/{}): {}", provider_name, attempts, chain_length,
                                   describe_forward_error(error))};
  }
  return {"FWD-003", fmt::format("Provider {} 请求失败: {}", provider_name, describe_forward_error(error))};
}

// Empty for a single provider, where a summary would add nothing to the failure already logged.
std::optional<ForwardLogRecord> all_providers_failed_error(std::uint64_t attempts, std::size_t chain_length,
                                                           const std::optional<ProxyError>& last_error) {
  if (chain_length <= 1) return std::nullopt;
  return ForwardLogRecord{"FWD-002", fmt::format("已尝试 {}/{} 个 Provider，均失败。最后错误: {}", attempts, chain_length,
                                                 last_error ? describe_forward_error(*last_error) : "未知错误")};
}

// True sends the error to the client at once, false lets the loop try the next provider: 422
// stops, while 404, 429 and 503 move on. For the official Codex provider 401, 403 and AuthError
// stop as well, and that test must come before the switch, which returns false for them.
bool is_non_retryable_error(const ProxyError& error, const records::Provider& provider) {
  const auto kind = error.kind();
  if (adapters::is_codex_official_provider(provider)) {
    if (kind == ProxyErrorKind::AuthError) return true;
    if (kind == ProxyErrorKind::UpstreamError && (error.upstream_status() == 401 || error.upstream_status() == 403)) {
      return true;
    }
  }
  switch (kind) {
    case ProxyErrorKind::UpstreamError:
      switch (error.upstream_status()) {
        // Taken as a verdict on the request itself, so another provider is not asked to repeat it.
        case 400: case 405: case 406: case 413: case 414: case 415: case 422: case 501: return true;
        default: return false;
      }
    case ProxyErrorKind::ForwardFailed:
    case ProxyErrorKind::ProviderUnhealthy:
    case ProxyErrorKind::ConfigError:
    case ProxyErrorKind::TransformError:
    case ProxyErrorKind::Timeout:
    case ProxyErrorKind::StreamIdleTimeout:
    case ProxyErrorKind::AuthError: return false;
    // Kinds not listed end the request, so a new kind has to be added above if it should fail
    // over.
    default: return true;
  }
}

// ---- the loop

namespace {

// Database work of the router on the blocking pool (inline without one).
asio::awaitable<void> blocking(const RequestForwarder& forwarder, std::function<void()> work) {
  // The caller awaits this, so work may capture locals of the awaiting coroutine by reference;
  // they stay in its frame until the work is done.
  if (forwarder.blocking) {
    co_await run_blocking(*forwarder.blocking, std::move(work));
  } else {
    work();
  }
}

// A breaker outcome of the router: with the writer attached its database
// part is only queued, so it runs here without a wait; else on the pool.
asio::awaitable<void> router_outcome(const RequestForwarder& forwarder, std::function<void()> work) {
  if (forwarder.provider_router->has_writer()) {
    work();
  } else {
    co_await blocking(forwarder, std::move(work));
  }
}

// With 3 successes in 4 requests the rate is 75. Requests still running are already in the total,
// so the rate reads lower while they are in flight.
void recompute_success_rate(ProxyStatus& s) {
  if (s.total_requests == 0) return;
  s.success_rate = static_cast<float>(static_cast<double>(s.success_requests) / static_cast<double>(s.total_requests) * 100.0);
}

// Stops at the maximum instead of wrapping to zero.
std::uint64_t saturating_inc(std::uint64_t v) { return v == std::numeric_limits<std::uint64_t>::max() ? v : v + 1; }

enum class RetryVerdict { Continue, Return };

// Handed to retry as a RetryLog pointer, in the same place as the log functions of the thinking
// rectifiers.
void log_media_retry_succeeded(std::string_view tag) {
  log::info(kForwarderTarget, "[{}] [Media] Unsupported-image retry succeeded", tag);
}

void log_media_retry_failed(std::string_view tag, std::string_view error) {
  log::warn(kForwarderTarget, "[{}] [Media] Unsupported-image retry still failed: {}", tag, error);
}

// One object serves one request and holds references to the caller's arguments, which must outlive
// run. Its coroutines are awaited one after another, so attempts_ and the last-error members need
// no lock.
class FailoverLoop {
 public:
  FailoverLoop(const RequestForwarder& forwarder, records::AppType app, const ForwardRequestItems& items,
               const bj::value& body, const std::vector<SharedProvider>& chain)
      : fw_(forwarder), app_(app), items_(items), body_(body), chain_(chain),
        adapter_(adapter_for_app(app)), tag_(records::as_str(app)), single_(chain.size() == 1) {}

  asio::awaitable<ForwardOutcome> run();

 private:
  // The attempt's own coroutine, awaited directly: no frame in between.
  asio::awaitable<ProxyResult<ForwardOnceResult>> attempt(const records::Provider& p, bj::value body) {
    return forward_once(fw_, app_, items_, p, std::move(body), adapter_);
  }
  // After a failed first attempt: the corrective retry, or the failure
  // recorded. Apart from run(), so that the frame of every request does not
  // carry the room of the retries.
  // One corrective retry: its success, the failure that goes back to the
  // client, or nothing when the loop goes on to the next provider.
  using RetryLog = void (*)(std::string_view tag);
  using RetryFailureLog = void (*)(std::string_view tag, std::string_view error);
  asio::awaitable<std::optional<ForwardOutcome>> retry(const SharedProvider& shared, bj::value body, bool permit,
                                                       std::string_view label, RetryLog succeeded,
                                                       RetryFailureLog failed);
  asio::awaitable<std::optional<ForwardOutcome>> recover(const SharedProvider& shared,
                                                         std::optional<bj::value> optimized, ProxyError error,
                                                         bool permit);
  // One provider's turn: its attempt, then its success or its recovery.
  // `ended` stays empty when the loop goes on to the next provider; it is
  // the caller's, so that this frame holds no outcome of its own.
  asio::awaitable<void> try_provider(const SharedProvider& shared, std::optional<bj::value>& optimized, bool permit,
                                     std::optional<ForwardOutcome>& ended);
  asio::awaitable<AttemptAdmission> admit(const records::Provider& p);
  asio::awaitable<ForwardOutcome> succeed(const SharedProvider& p, ForwardOnceResult result, bool permit);
  asio::awaitable<ForwardError> return_to_client(const SharedProvider& p, ProxyError error, bool permit);
  asio::awaitable<std::optional<ForwardError>> record_retry_failure(const SharedProvider& p, ProxyError error,
                                                                    std::string_view label, bool permit);
  asio::awaitable<void> record_failure(const records::Provider& p, const ProxyError& error, bool permit);
  // The request ends failed: counted, with this last error.
  void count_failed(std::string last_error) {
    // Reached once per failed request, from return_to_client or from the end of run, so
    // failed_requests counts requests and not attempts.
    fw_.status->update([&](ProxyStatus& s) {
      s.failed_requests = saturating_inc(s.failed_requests);
      s.last_error = std::move(last_error);
      recompute_success_rate(s);
    });
  }

  const RequestForwarder& fw_;
  records::AppType app_;
  const ForwardRequestItems& items_;
  // The client's body, left unchanged so that the next provider starts from the original.
  const bj::value& body_;
  const std::vector<SharedProvider>& chain_;
  const ProviderAdapter& adapter_;
  std::string_view tag_;
  // A single provider bypasses the breaker's admission, so its permit stays false.
  bool single_;
  // Providers tried, not requests sent: a corrective retry does not raise it, nor does a provider
  // refused at admission.
  std::uint64_t attempts_ = 0;
  // Written together with last_provider_ when the loop goes on to the next provider. run hands the
  // pair to the client if the chain runs out.
  std::optional<ProxyError> last_error_;
  SharedProvider last_provider_;
};

// Looks for an existing breaker first and takes the blocking path only when one must be created.
// The lambda may write breaker by reference because it is awaited before the pointer is used.
asio::awaitable<AttemptAdmission> FailoverLoop::admit(const records::Provider& p) {
  auto& router = *fw_.provider_router;
  const auto key = breaker_key(tag_, p.id);
  auto breaker = router.find_breaker(key);
  if (!breaker) co_await blocking(fw_, [&] { breaker = router.get_or_create_breaker(key); });
  // This may use up a half-open permit, and from here on the caller owes the router a result or a
  // release.
  co_return breaker->try_acquire_attempt();
}

asio::awaitable<void> FailoverLoop::record_failure(const records::Provider& p, const ProxyError& error, bool permit) {
  // Kept in this frame because the recording may run on the pool while this coroutine waits. Its
  // own result is dropped, so a failed recording does not stop the failover.
  std::optional<std::string> text = error.to_string();
  auto record = [&] { (void)fw_.provider_router->record_provider_result(p.id, tag_, permit, false, text); };
  co_await router_outcome(fw_, record);
}

// The failure is not held against the provider: the breaker gets back its permit, if one was
// taken, and no verdict. The request itself is counted as failed.
asio::awaitable<ForwardError> FailoverLoop::return_to_client(const SharedProvider& p, ProxyError error, bool permit) {
  if (permit) {
    auto release = [&] { fw_.provider_router->release_half_open_permit(p->id, tag_, permit); };
    co_await router_outcome(fw_, release);
  }
  count_failed(error.to_string());
  co_return ForwardError{std::move(error), p};
}

asio::awaitable<std::optional<ForwardError>> FailoverLoop::record_retry_failure(const SharedProvider& p,
                                                                                ProxyError error,
                                                                                std::string_view label, bool permit) {
  const auto kind = error.kind();
  // Narrower than the rule for first attempts. A 503 after a corrective retry counts against the
  // provider and moves the loop on, but a 429 goes back to the client here, where on a first
  // attempt it would lead to the next provider.
  const bool provider_fault = kind == ProxyErrorKind::ForwardFailed || kind == ProxyErrorKind::Timeout ||
                              (kind == ProxyErrorKind::UpstreamError && error.upstream_status() >= 500);
  if (!provider_fault) co_return co_await return_to_client(p, std::move(error), permit);
  co_await record_failure(*p, error, permit);
  fw_.status->update([&](ProxyStatus& s) {
    s.last_error = fmt::format("Provider {} {}重试失败: {}", p->name, label, error.to_string());
  });
  // Moved last, since the recording and the status text above still read error.
  last_error_ = std::move(error);
  last_provider_ = p;
  co_return std::nullopt;
}

// Settles a success in a fixed order: breaker result, serving provider, status figures, then the
// provider switch if one is due. A recording that fails is at most logged, so the client gets its
// reply regardless.
asio::awaitable<ForwardOutcome> FailoverLoop::succeed(const SharedProvider& shared, ForwardOnceResult result,
                                                      bool permit) {
  const records::Provider& p = *shared;
  const auto& router = fw_.provider_router;
  // The tool's name is a static text: work that outlives the request may
  // keep the view, and the provider is kept alive by its shared pointer.
  const std::string_view tag = tag_;
  if (permit) {
    // A half-open probe is awaited, so the breaker learns the outcome before the reply goes to the
    // client. Awaiting is also what permits the captures by reference.
    auto record = [&] {
      if (auto recorded = router->record_provider_result(p.id, tag, true, true, std::nullopt); !recorded) {
        log::warn(kForwarderTarget, "[{}] 记录 Provider 成功结果失败: provider_id={}, error={}", tag, p.id,
                  recorded.error().to_string());
      }
    };
    co_await router_outcome(fw_, record);
  } else if (router->has_writer()) {
    // Only queued for the writer: nothing to wait for.
    (void)router->record_provider_result(p.id, tag, false, true, std::nullopt);
  } else {
    // Recording the success need not delay the client.
    auto pool = fw_.blocking;
    // Captures by value, since a posted job may run after this coroutine and the loop object are
    // gone.
    auto record = [router, shared, tag] {
      if (auto recorded = router->record_provider_result(shared->id, tag, false, true, std::nullopt); !recorded) {
        log::warn(kForwarderTarget, "[{}] 异步记录 Provider 成功结果失败: provider_id={}, error={}", tag, shared->id,
                  recorded.error().to_string());
      }
    };
    if (pool) {
      pool->post(record);
    } else {
      record();
    }
  }
  fw_.current_providers->update([&](ServingProviders& map) {
    // Assigned in place: the entry's strings keep their room.
    auto& serving = map[std::string(tag)];
    serving.first = p.id;
    serving.second = p.name;
  });
  bool switch_needed = false;
  fw_.status->update([&](ProxyStatus& s) {
    s.success_requests = saturating_inc(s.success_requests);
    s.last_error.reset();
    // Compared with the provider the forwarder holds as current, so a success elsewhere counts as
    // a failover. The flag carries the decision out of the update, and the switch does not run
    // inside it.
    if (p.id != fw_.current_provider_id) {
      s.failover_count = saturating_inc(s.failover_count);
      switch_needed = true;
    }
    recompute_success_rate(s);
  });
  if (switch_needed && fw_.failover_manager) {
    auto manager = fw_.failover_manager;
    auto host = fw_.app_handle;
    auto pool = fw_.blocking;
    // By value for the same reason as the recording job: the switch may outlive the request.
    auto run = [manager, host, tag, shared] {
      (void)manager->switch_provider_on_failover(host.get(), tag, shared->id, shared->name);
    };
    if (pool) {
      pool->post(run);
    } else {
      run();
    }
  }
  // The last member, the connection guard, stays empty until forward_request fills it.
  co_return ForwardResult{shared, std::move(result), std::nullopt};
}

// Sends the corrected body to the same provider once. If that fails too, record_retry_failure
// decides between the client and the next provider, and no further correction is tried.
asio::awaitable<std::optional<ForwardOutcome>> FailoverLoop::retry(const SharedProvider& shared, bj::value body,
                                                                   bool permit, std::string_view label,
                                                                   RetryLog succeeded, RetryFailureLog failed) {
  auto again = co_await attempt(*shared, std::move(body));
  if (again) {
    succeeded(tag_);
    co_return ForwardOutcome(co_await succeed(shared, std::move(*again), permit));
  }
  failed(tag_, again.error().to_string());
  if (auto back = co_await record_retry_failure(shared, std::move(again).error(), label, permit)) {
    co_return ForwardOutcome(std::unexpect, std::move(*back));
  }
  co_return std::nullopt;
}

// Goes from the specific to the general: a cause that can be corrected gets one resend, a final
// error goes to the client, and the rest is recorded against the provider. An empty result means
// the next provider.
asio::awaitable<std::optional<ForwardOutcome>> FailoverLoop::recover(const SharedProvider& shared,
                                                                     std::optional<bj::value> optimized,
                                                                     ProxyError error, bool permit) {
  const records::Provider& provider = *shared;
  const auto& rect = fw_.rectifier_config;
  bj::value attempt_body;
  // Starts from the body that was really sent, Bedrock changes included.
  if (optimized) {
    attempt_body = std::move(*optimized);
  } else {
    attempt_body = body_;
  }

  // One corrective retry at most: images, then signature, then budget.
  if (is_image_unsupported_error(rect, adapter_.name(), attempt_body, error)) {
    // Works on a copy, so attempt_body still names the model for the log and, at a count of zero,
    // reaches the checks below as it was sent.
    bj::value replaced = attempt_body;
    const auto count = count_image_blocks(replaced);
    // Without image blocks a resend would repeat the same body, so the error passes on to the
    // other checks.
    if (count > 0) {
      log::info(kForwarderTarget,
                "[{}] [Media] Upstream rejected image input; retrying provider={} model={} with {} image block(s) "
                "replaced by {}",
                tag_, provider.id, string_member(attempt_body, "model").value_or(""), count, "[Unsupported Image]");
      co_return co_await retry(shared, std::move(replaced), permit, "media 降级", log_media_retry_succeeded,
                               log_media_retry_failed);
    }
  }

  const int strategy = auth_strategy_of(app_, provider);
  // Just the Anthropic key and own bearer token cases; the thinking corrections are not tried for
  // the other strategies.
  if (strategy == 0 || strategy == 1) {
    const auto text = error_text_for_rectifiers(error);
    // The view points into text, which therefore has to live through both checks.
    const std::optional<std::string_view> view = text ? std::optional<std::string_view>(*text) : std::nullopt;
    bool signature_matched = false;
    if (is_thinking_signature_error(view, rect)) {
      signature_matched = true;
      // Changes attempt_body in place. If nothing was applied there is nothing new to send, and
      // the budget check gets its turn.
      auto result = rectify_thinking_signature(attempt_body);
      log_signature_rectify(tag_, result);
      if (result.applied) {
        co_return co_await retry(shared, attempt_body, permit, "整流", log_signature_retry_succeeded,
                                 log_signature_retry_failed);
      }
    }
    if (is_thinking_budget_error(view, rect)) {
      auto result = rectify_thinking_budget(attempt_body);
      log_budget_rectify(tag_, result);
      // A budget error that cannot be corrected goes to the client instead of the next provider.
      if (!result.applied) co_return ForwardOutcome(std::unexpect, co_await return_to_client(shared, std::move(error), permit));
      co_return co_await retry(shared, attempt_body, permit, "budget 整流", log_budget_retry_succeeded,
                               log_budget_retry_failed);
    }
    // Placed after the budget test, so an error that matches both can still be corrected there.
    // Otherwise an uncorrected signature error ends the request.
    if (signature_matched) co_return ForwardOutcome(std::unexpect, co_await return_to_client(shared, std::move(error), permit));
  }

  if (is_non_retryable_error(error, provider)) {
    co_return ForwardOutcome(std::unexpect, co_await return_to_client(shared, std::move(error), permit));
  }

  co_await record_failure(provider, error, permit);
  fw_.status->update([&](ProxyStatus& s) { s.last_error = fmt::format("Provider {} 失败: {}", provider.name, error.to_string()); });
  auto record = provider_failed_error(provider.name, attempts_, chain_.size(), error);
  log::warn(kForwarderTarget, "[{}] [{}] {}", tag_, record.code, record.message);
  // Moved only after the status text and the log record have read it.
  last_error_ = std::move(error);
  last_provider_ = shared;
  co_return std::nullopt;
}

// attempt takes its body by value, so the call passes a copy. optimized and body_ stay whole for
// recover, which needs the body as it was sent.
asio::awaitable<void> FailoverLoop::try_provider(const SharedProvider& shared, std::optional<bj::value>& optimized,
                                                 bool permit, std::optional<ForwardOutcome>& ended) {
  // The client's body, or its copy optimized for the provider.
  auto first = co_await attempt(*shared, optimized ? std::as_const(*optimized) : body_);
  if (first) {
    ended.emplace(co_await succeed(shared, std::move(*first), permit));
    co_return;
  }
  ended = co_await recover(shared, std::move(optimized), std::move(first).error(), permit);
}

asio::awaitable<ForwardOutcome> FailoverLoop::run() {
  if (chain_.empty()) co_return std::unexpected(ForwardError{ProxyError::no_available_provider(), nullptr});

  for (const auto& shared : chain_) {
    const records::Provider& provider = *shared;
    // Checked before admission, so no half-open permit is taken for an attempt that will not be
    // made. Refused providers do not use up the limit: with a limit of 2 and the second of three
    // refused, the first and third are tried.
    if (attempts_ >= fw_.max_attempts) {
      log::warn(kForwarderTarget, "[{}] 已达最大尝试次数上限 ({}/{}), 停止故障转移", tag_, attempts_, fw_.max_attempts);
      break;
    }
    bool permit = false;
    if (!single_) {
      auto admission = co_await admit(provider);
      if (!admission.allowed) continue;
      permit = admission.used_half_open_permit;
    }
    // The client's body, optimized for Bedrock; copied for the attempt,
    // which consumes its own. A failed attempt's corrective retries work
    // on a copy of their own, made only then.
    std::optional<bj::value> optimized;
    const auto& opt = fw_.optimizer_config;
    // Made anew for each Bedrock provider from body_, so these changes do not spread to the next
    // provider in the chain.
    if (opt.enabled && is_bedrock_provider(provider)) {
      optimized.emplace(body_);
      if (opt.thinking_optimizer) optimize_thinking(*optimized, opt);
      // Runs second, so the breakpoints are placed in the body as the thinking step left it.
      if (opt.cache_injection) inject_cache_breakpoints(*optimized, opt);
    }
    ++attempts_;
    // Set before the attempt starts, so the status names the provider being tried, not the last
    // one that succeeded.
    fw_.status->update([&](ProxyStatus& s) {
      s.current_provider = provider.name;
      s.current_provider_id = provider.id;
    });

    std::optional<ForwardOutcome> ended;
    co_await try_provider(shared, optimized, permit, ended);
    if (ended) co_return std::move(*ended);
  }

  // Nothing was sent: admission refused the providers, or the limit was zero. No last error exists
  // in this case.
  if (attempts_ == 0) {
    count_failed("所有供应商暂时不可用（熔断器限制）");
    co_return std::unexpected(ForwardError{ProxyError::no_available_provider(), nullptr});
  }
  count_failed("所有供应商都失败");
  if (auto record = all_providers_failed_error(attempts_, chain_.size(), last_error_)) {
    log::warn(kForwarderTarget, "[{}] [{}] {}", tag_, record->code, record->message);
  }
  // The stored error comes from the last provider tried, and that provider goes with it.
  co_return std::unexpected(
      ForwardError{last_error_ ? std::move(*last_error_) : ProxyError::max_retries_exceeded(), std::move(last_provider_)});
}

}  // namespace

// Awaits run instead of returning its awaitable, because the loop's coroutines use the object that
// lives in this frame.
asio::awaitable<ForwardOutcome> forward_with_failover(const RequestForwarder& forwarder, records::AppType app,
                                                      const ForwardRequestItems& items, const bj::value& body,
                                                      const std::vector<SharedProvider>& chain) {
  FailoverLoop loop(forwarder, app, items, body, chain);
  co_return co_await loop.run();
}

asio::awaitable<ForwardOutcome> forward_request(const RequestForwarder& forwarder, records::AppType app,
                                                const ForwardRequestItems& items, const bj::value& body,
                                                const std::vector<SharedProvider>& chain) {
  // The increment comes before the guard, whose sole task is to take it back.
  forwarder.status->update([](ProxyStatus& s) { s.active_connections = saturating_inc(s.active_connections); });
  ActiveConnectionGuard guard(forwarder.status);
  // Formatted here so that the work does not happen inside the status update.
  auto now = base::format_rfc3339(base::utc_now());
  forwarder.status->update([&](ProxyStatus& s) {
    s.total_requests = saturating_inc(s.total_requests);
    s.last_request_at = std::move(now);
  });
  auto outcome = co_await forward_with_failover(forwarder, app, items, body, chain);
  // On success the guard moves into the outcome, and the connection counts as active for as long
  // as the outcome keeps it, a streamed reply included. On failure the guard gives the count back
  // when this coroutine ends.
  if (outcome) outcome->guard.emplace(std::move(guard));
  co_return outcome;
}

}  // namespace velmora::proxy
