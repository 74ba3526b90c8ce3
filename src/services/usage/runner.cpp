/*
 * Takes a usage script from source text to checked usage lines in two engine steps with one HTTP
 * exchange between them. The first step evaluates the script and yields the request as JSON text.
 * The second evaluates the same substituted script again in a new session and hands it the
 * response body, so nothing a script stores in the engine survives from one step to the next. Each
 * stage is checked before the next begins, which means a bad URL, method or header ends the run
 * before anything is sent. Refused headers and failed exchanges leave as errors; the other
 * failures become a result whose `success` is false.
 */
#include "services/usage/runner.hpp"

#include <boost/beast/http/status.hpp>
#include <boost/json/value.hpp>

#include <algorithm>

#include "base/unicode.hpp"
#include "records/io.hpp"
#include "services/outbound/http.hpp"
#include "services/usage_script/contract.hpp"
#include "services/usage_script/messages.hpp"

namespace velmora::services::usage {

namespace {

namespace msg = usage_script::msg;
using msg::localized;
using records::UsageResult;

// Counted in bytes, not characters, and without the "..." that marks a cut.
constexpr std::size_t kHttpErrorBodyBytes = 200;

UsageResult failed(const ScriptRunDeps& deps, const base::AppError& error) {
  UsageResult r;
  r.success = false;
  // Exactly "en" selects the English text; every other setting gets the zh one.
  if (error.kind() == base::AppErrorKind::Localized) r.error = deps.ui_language == "en" ? error.en() : error.zh();
  else r.error = error.to_string();
  return r;
}

// The characters of an HTTP token, which methods and header names share. Plain ranges keep the
// answer independent of the locale.
bool is_tchar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// CR and LF are refused, so a value cannot start a header line of its own. The cast to unsigned
// matters: bytes from 0x80 up would be negative in a signed char and fail the range test. An empty
// value passes.
bool is_header_value(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return c == '\t' || (c >= 0x20 && c != 0x7F);
  });
}

// One fresh engine session for one step, on the blocking pool; the session
// is dropped on the thread that made it.
template <class T, class Step>
boost::asio::awaitable<base::Result<T>> in_engine(const ScriptRunDeps& deps, std::chrono::seconds limit, Step& step) {
  // Stays empty if the pool returns without having run the work, which is reported after the wait.
  std::optional<base::Result<T>> outcome;
  // Captures this coroutine's locals by reference, which holds because the frame stays suspended
  // until the work is done. `step` is a reference too, so callers keep it in a named variable
  // across the co_await.
  std::function<void()> work = [&] {
    usage_script::JsLimits limits;
    limits.deadline = limit;
    limits.heap_bytes = deps.heap_bytes;
    auto session = usage_script::JsSession::create(limits);
    if (!session) {
      const auto& text = session.error().step == usage_script::JsStep::RuntimeCreate ? msg::kRuntimeCreateFailed
                                                                                      : msg::kContextCreateFailed;
      outcome = std::unexpected(localized(text, {session.error().message}));
      return;
    }
    // The session ends with this lambda, so a step has to return data that does not point into the
    // engine.
    outcome = step(**session);
  };
  // Named, not temporaries: g++ 12 destroys some temporaries of co_await
  // expressions twice.
  auto waiting = deps.blocking(std::move(work));
  co_await std::move(waiting);
  if (!outcome) co_return std::unexpected(base::AppError::message("the script engine did not run"));
  co_return std::move(*outcome);
}

}  // namespace

// 0 becomes 2, 10 stays 10 and 300 becomes 30. Clamping comes before the conversion to the signed
// seconds type, so a huge value cannot turn negative.
std::chrono::seconds script_time_limit(std::uint64_t timeout_secs) {
  return std::chrono::seconds(std::clamp<std::uint64_t>(timeout_secs, 2, 30));
}

bool is_method_token(std::string_view method) {
  // all_of is true for an empty range, hence the separate test for emptiness.
  return !method.empty() && std::all_of(method.begin(), method.end(), is_tchar);
}

std::string http_error_body_excerpt(std::string_view body) {
  if (body.size() <= kHttpErrorBodyBytes) return std::string(body);
  // If bytes 199 to 201 form one three-byte character, byte 200 is a continuation byte, the cut
  // moves back to 199 and the whole character is dropped.
  std::size_t cut = kHttpErrorBodyBytes;
  // Back to the start of a character: never split a UTF-8 sequence.
  while (cut > 0 && (static_cast<unsigned char>(body[cut]) & 0xC0) == 0x80) --cut;
  return std::string(body.substr(0, cut)) + "...";
}

// 404 gives "404 Not Found"; a code Beast has no name for, such as 799, gives "799 <unknown status
// code>".
std::string status_with_reason(std::uint16_t status) {
  namespace http = boost::beast::http;
  auto known = http::int_to_status(status);
  std::string_view reason = known == http::status::unknown ? std::string_view("<unknown status code>")
                                                            : std::string_view(http::obsolete_reason(known));
  return std::to_string(status) + " " + std::string(reason);
}

boost::asio::awaitable<base::Result<UsageResult>> run_usage_script(const ScriptRunDeps& deps, ScriptRun run) {
  const bool custom = usage_script::is_custom_template(run.template_type);
  // Substituted once and used by both evaluations, so the extractor is built from the same text as
  // the request.
  const std::string code =
      usage_script::substitute_script_variables(run.code, run.api_key, run.base_url, run.access_token, run.user_id);
  if (!custom && !run.base_url.empty()) {
    if (auto checked = usage_script::validate_base_url(run.base_url); !checked)
      co_return failed(deps, checked.error());
  }
  // Counted afresh for each evaluation and for the exchange: with a timeout of 10, a run can take
  // about 30 seconds.
  const auto limit = script_time_limit(run.timeout_secs);

  auto request_step = [&](usage_script::JsSession& s) { return usage_script::eval_request_config(s, code); };
  auto request_eval = in_engine<std::string>(deps, limit, request_step);
  auto request_text = co_await std::move(request_eval);
  if (!request_text) co_return failed(deps, request_text.error());

  auto request = records::from_text<records::RequestConfig>(*request_text);
  if (!request) co_return failed(deps, localized(msg::kRequestFormatInvalid, {request.error().to_string()}));
  // The script may assemble its URL while it runs, so the URL can be judged only after the
  // evaluation.
  if (auto checked = usage_script::validate_request_url(request->url, run.base_url, custom); !checked)
    co_return failed(deps, checked.error());
  if (!is_method_token(request->method))
    co_return failed(deps, localized(msg::kInvalidHttpMethod, {request->method}));

  OutboundRequest out;
  out.method = request->method;
  out.url = request->url;
  out.timeout = limit;
  out.max_body_bytes = deps.max_body_bytes;
  out.body = request->body;
  for (const auto& [name, value] : request->headers) {
    // The client would refuse these before anything is sent.
    if (!is_method_token(name))
      co_return std::unexpected(localized(msg::kRequestFailed, {"invalid HTTP header name: " + name}));
    // The message names the header but not its value, which may hold a substituted credential.
    if (!is_header_value(value))
      co_return std::unexpected(localized(msg::kRequestFailed, {"invalid HTTP header value for " + name}));
    out.headers.emplace_back(name, value);
  }
  auto exchange = deps.http->send(std::move(out));
  auto response = co_await std::move(exchange);
  if (!response) {
    const auto& text = response.error().stage == OutboundError::Stage::Send ? msg::kRequestFailed
                                                                          : msg::kReadResponseFailed;
    co_return std::unexpected(localized(text, {response.error().message}));
  }
  // Only 2xx answers reach the extractor; a redirect status that arrives here is a failure as
  // well.
  if (response->status < 200 || response->status > 299)
    co_return failed(deps, localized(msg::kHttpError,
                                     {status_with_reason(response->status), http_error_body_excerpt(response->body)}));

  auto extract_step = [&](usage_script::JsSession& s) { return usage_script::run_extractor(s, code, response->body); };
  auto extraction = in_engine<boost::json::value>(deps, limit, extract_step);
  auto value = co_await std::move(extraction);
  if (!value) co_return failed(deps, value.error());
  // Comes before the conversion to records, so a member of the wrong type gets its own message
  // instead of the general format error.
  if (auto checked = usage_script::validate_script_array(*value); !checked) co_return failed(deps, checked.error());

  UsageResult result;
  result.success = true;
  std::vector<records::UsageData> lines;
  // One unreadable line fails the whole run: `lines` moves into the result only after every
  // element has been read.
  auto read_line = [&](const boost::json::value& v) -> base::Result<void> {
    auto line = records::from_value<records::UsageData>(v);
    if (!line) return std::unexpected(localized(msg::kDataFormatError, {line.error().to_string()}));
    lines.push_back(std::move(*line));
    return {};
  };
  // An array gives one line per element, in order, and a lone object gives a single line. An empty
  // array was already refused by the validation.
  if (const auto* array = value->if_array()) {
    for (const auto& element : *array)
      if (auto read = read_line(element); !read) co_return failed(deps, read.error());
  } else if (auto read = read_line(*value); !read) {
    co_return failed(deps, read.error());
  }
  result.data = std::move(lines);
  co_return result;
}

}  // namespace velmora::services::usage
