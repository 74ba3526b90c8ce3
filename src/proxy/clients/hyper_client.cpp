/*
 * Sends one HTTP request to an upstream over a fresh connection and hands back the reply with its
 * body still to be pulled. send() splits the URI, builds the whole request as one buffer and races
 * exchange() against a timer. exchange() connects, adds TLS for https, writes the buffer and lets
 * read_reply() parse the head; the stream then moves into a RawBody, which reads the rest on
 * demand and closes the connection. The error of a failed exchange carries a flag saying whether
 * bytes may have gone out, and send() consults it before trying the fallback. The TLS contexts are
 * shared state, each built on first use.
 */
#include "proxy/clients/hyper_client.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <mutex>
#include <variant>

#include "base/log.hpp"
#include "base/unicode.hpp"
#include "proxy/clients/byte_stream.hpp"
#include "proxy/clients/http_client.hpp"
#include "proxy/clients/reply_parser.hpp"
#include "proxy/clients/url.hpp"

namespace asio = boost::asio;
namespace http = boost::beast::http;
using boost::system::error_code;

namespace velmora::proxy {

namespace {

constexpr std::string_view kHyperLog = "zembra_lib::proxy::hyper_client";
// Completions come back as a tuple with the error code in it, so a failed read or write is handled
// in line instead of being thrown.
constexpr auto kRawTuple = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t kReadSize = 64 * 1024;

// Both request builders drop these names from the map, because they frame the body with a length
// they compute themselves.
bool is_framing_header(std::string_view name) {
  return iequals_ascii(name, "content-length") || iequals_ascii(name, "transfer-encoding");
}

// Where one upstream request goes.
struct Target {
  std::string scheme;
  std::string host;  // URL form
  std::uint16_t port = 0;
  std::string request_target;
  bool tls() const { return scheme == "https"; }
};

std::expected<Target, std::string> resolve_target(std::string_view uri) {
  std::string text(uri);
  // A URI without a scheme is an https address.
  if (text.find("://") == std::string::npos && !text.starts_with("/")) text = "https://" + text;
  auto url = parse_url(text);
  if (!url || url->host.empty()) return std::unexpected(std::string("URI has no host"));
  Target t;
  t.scheme = url->scheme;
  t.host = url->host;
  // parse_url() leaves out a port that is the scheme's default, so an explicit ":443" on https
  // also arrives here as no value.
  t.port = url->port.value_or(t.scheme == "https" ? 443 : 80);
  // The request line needs a target even when the URI stops after the host, hence "/".
  t.request_target = url->path.empty() ? "/" : url->path;
  if (url->query) t.request_target += "?" + *url->query;
  return t;
}

void append_line(std::string& out, std::string_view name, std::string_view value) {
  out.append(name).append(": ").append(value).append("\r\n");
}

using detail::ReplyParser;
using detail::feed;

// One connection's read room, taken once for the head and kept for the
// body: left uninitialised, as the socket fills it.
using ReadBuffer = std::unique_ptr<char[]>;

ReadBuffer new_read_buffer() { return ReadBuffer(new char[kReadSize]); }

// The body of a raw reply, read off its connection as the caller pulls.
// The connection serves this one reply and closes with the body.
class RawBody final : public ChunkSource {
 public:
  RawBody(detail::ByteStream stream, std::unique_ptr<ReplyParser> parser, std::string in, ReadBuffer buffer)
      : stream_(std::move(stream)), parser_(std::move(parser)), in_(std::move(in)), buffer_(std::move(buffer)) {
    // read_reply() ran the parser non-eagerly so that it stopped behind the head; from here one
    // feed may run through as much of the body as is buffered.
    parser_->eager(true);
  }
  // A caller may drop the body before its end, so the connection is closed here as well as at the
  // end of next().
  ~RawBody() override { stream_.close(); }

  // Each turn hands out parsed bytes first, then checks for the end, then parses what is buffered,
  // and only reads the socket when the parser can get no further. The result is a piece, an error,
  // or nullopt at the end.
  asio::awaitable<std::optional<Chunk>> next() override {
    while (true) {
      if (failed_) co_return std::nullopt;
      if (!parser_->pending.empty()) {
        std::string piece = std::move(parser_->pending);
        // A moved-from string has no guaranteed content, and the parser appends to this one, so it
        // is emptied explicitly.
        parser_->pending.clear();
        co_return Chunk(std::move(piece));
      }
      if (parser_->is_done()) {
        stream_.close();
        co_return std::nullopt;
      }
      error_code ec;
      // True means the parser moved on, so the loop goes back to hand out what it produced before
      // reading again.
      if (feed(*parser_, in_, ec)) continue;
      if (ec) co_return fail(ec.message());
      auto [read_ec, n] = co_await stream_.async_read_some(asio::buffer(buffer_.get(), kReadSize), kRawTuple);
      // The bytes are kept before the error is looked at, since a read may report both.
      in_.append(buffer_.get(), n);
      if (read_ec == asio::error::eof) {
        if (!in_.empty()) {
          feed(*parser_, in_, ec);
          if (ec) co_return fail(ec.message());
          // Parsed bytes go to the caller first; the end of the stream is then dealt with on a
          // later pull.
          if (!parser_->pending.empty()) continue;
        }
        // A body with neither a length nor chunks ends properly at this point. One that is cut
        // short, say 60 bytes of a Content-Length of 100, makes the parser report an error, so the
        // caller does not take it for a whole body.
        parser_->put_eof(ec);
        if (ec) co_return fail(ec.message());
      } else if (read_ec) {
        co_return fail(read_ec.message());
      }
    }
  }

 private:
  // The error is handed out once as a chunk; failed_ then makes the following calls return
  // nullopt, so a caller that keeps pulling comes to an end.
  std::optional<Chunk> fail(std::string text) {
    base::log::debug(kHyperLog, "[HyperClient] raw conn driver error: {}", text);
    failed_ = true;
    stream_.close();
    return Chunk(std::unexpected(std::move(text)));
  }

  detail::ByteStream stream_;
  std::unique_ptr<ReplyParser> parser_;
  // Bytes read but not yet parsed, starting with whatever came in behind the head.
  std::string in_;
  ReadBuffer buffer_;
  bool failed_ = false;
};

// The reply to the request just written, parsed straight off the stream.
asio::awaitable<std::expected<UpstreamResponse, std::string>> read_reply(detail::ByteStream stream, bool head_request) {
  std::string in;
  ReadBuffer buffer = new_read_buffer();
  auto parser = std::make_unique<ReplyParser>();
  // The reply to a HEAD request may state a Content-Length yet has no body; without this the
  // parser would wait for one.
  parser->skip(head_request);
  while (true) {
    error_code ec;
    // feed() returns false both when it needs more bytes and when it fails, so the code is tested
    // too.
    if (feed(*parser, in, ec) || ec) {
      if (ec) co_return std::unexpected(ec.message());
      if (!parser->is_header_done()) continue;
      // Interim replies (100 Continue and the like) precede the real one.
      if (parser->status >= 100 && parser->status < 200 && parser->status != 101) {
        // A parser reads a single message, so the next head needs a new one with the HEAD setting
        // applied again. `in` is kept, because the real reply may already be in it. With 103
        // followed by 200, the 103 is dropped here and the 200 leaves the loop. A 101 counts as
        // the final reply.
        parser = std::make_unique<ReplyParser>();
        parser->skip(head_request);
        continue;
      }
      break;
    }
    auto [read_ec, n] = co_await stream.async_read_some(asio::buffer(buffer.get(), kReadSize), kRawTuple);
    in.append(buffer.get(), n);
    // Bytes that arrive together with the end of the stream are still parsed; the reply is given
    // up only when a read brings nothing more.
    if (read_ec == asio::error::eof && n == 0) {
      co_return std::unexpected(std::string("connection closed before message completed"));
    }
    if (read_ec && read_ec != asio::error::eof) co_return std::unexpected(read_ec.message());
  }
  auto status = parser->status;
  auto version = parser->version;
  HeaderMap headers = std::move(parser->headers);
  // The parser lives on inside the body, so its moved-from map is put back to a known empty state.
  parser->headers = HeaderMap();
  ChunkStream body = std::make_unique<RawBody>(std::move(stream), std::move(parser), std::move(in), std::move(buffer));
  co_return UpstreamResponse(UpstreamForm::Raw, status, version, std::move(headers), std::move(body));
}

// A failure of one exchange, and whether any byte of the request had
// been handed to the connection by then.
struct ExchangeError {
  ProxyError error;
  bool written;
};

using ExchangeResult = std::expected<UpstreamResponse, ExchangeError>;

// Connects, writes and reads the reply head; the body is left to be pulled later. `target` is held
// by reference across the awaits, so the caller's object must outlive the call. Failures up to the
// TLS handshake report written as false, those from the write onwards as true.
asio::awaitable<ExchangeResult> exchange(const Target& target, std::string bytes, std::optional<std::string> proxy_url,
                                         std::shared_ptr<asio::ssl::context> tls, bool head_request) {
  auto before = [](std::string text) { return std::unexpected(ExchangeError{ProxyError::forward_failed(std::move(text)), false}); };
  detail::ByteStream stream;
  if (proxy_url) {
    // The context is passed without being moved, as the handshake with the target below needs it
    // again.
    auto tunnel = co_await detail::connect_via_proxy(*proxy_url, target.host, target.port, tls);
    if (!tunnel) co_return std::unexpected(ExchangeError{tunnel.error(), false});
    stream = std::move(*tunnel);
  } else {
    auto tcp = co_await detail::tcp_connect(target.host, target.port);
    if (!tcp) co_return before("TCP connect failed: " + tcp.error());
    stream = std::move(*tcp);
  }
  // This handshake is with the target itself, on top of the direct connection or the tunnel,
  // whichever was opened above.
  if (target.tls()) {
    auto tls_stream = co_await detail::tls_connect(std::move(stream), std::move(tls), target.host);
    if (!tls_stream) {
      const auto& e = tls_stream.error();
      co_return before((e.failure == detail::TlsFailure::ServerName ? "Invalid server name: " : "TLS handshake failed: ") +
                       e.text);
    }
    stream = std::move(*tls_stream);
  }
  auto [write_ec, n] = co_await asio::async_write(stream, asio::buffer(bytes), kRawTuple);
  if (write_ec) {
    stream.close();
    // Written is true whatever n says: a failed write may still have sent part of the request, and
    // that rules out a second attempt.
    co_return std::unexpected(ExchangeError{ProxyError::forward_failed("Write failed: " + write_ec.message()), true});
  }
  auto reply = co_await read_reply(std::move(stream), head_request);
  if (!reply) {
    co_return std::unexpected(ExchangeError{ProxyError::forward_failed("Response parse failed: " + reply.error()), true});
  }
  co_return std::move(*reply);
}

// The exchange, or nothing when the time ran out first.
asio::awaitable<std::optional<ExchangeResult>> within(asio::awaitable<ExchangeResult> op,
                                                      std::chrono::milliseconds timeout) {
  using namespace asio::experimental::awaitable_operators;
  // The `||` operator waits for the first success, so an exception from the exchange would leave
  // it waiting for the timer and look like a timeout. Turned into a value, the failure ends the
  // race at once. How far the exchange got is unknown here, so written is set to true and no
  // second attempt follows.
  auto guarded = [](asio::awaitable<ExchangeResult> inner) -> asio::awaitable<ExchangeResult> {
    try {
      co_return co_await std::move(inner);
    } catch (const boost::system::system_error& e) {
      co_return std::unexpected(ExchangeError{ProxyError::forward_failed(e.code().message()), true});
    }
  };
  // The exchange only starts running at the co_await below, so it and the clock begin together.
  // The clock covers connecting, writing and the reply head; the body is pulled after this
  // function has returned.
  asio::steady_timer timer(co_await asio::this_coro::executor, timeout);
  // Whichever side finishes first cancels the other; index 0 is the exchange, index 1 the timer.
  auto result = co_await (guarded(std::move(op)) || timer.async_wait(kRawTuple));
  if (result.index() == 0) co_return std::move(std::get<0>(result));
  co_return std::nullopt;
}

// The fallback's head: the map's names in its order, in the client's case
// where the client wrote the name, title case otherwise; a Host line when
// the map has none; the computed length.
std::string build_fallback_request(std::string_view method, const Target& target, const HeaderMap& headers,
                                   const OriginalHeaderCases* cases, std::string_view body) {
  std::string out;
  // The extra 4096 bytes leave room for the head, so that a usual request is built in one
  // allocation.
  out.reserve(body.size() + 4096);
  out.append(method).append(" ").append(target.request_target).append(" HTTP/1.1\r\n");
  for (const auto& e : headers.entries()) {
    if (is_framing_header(e.name)) continue;
    std::string name = title_case_header(base::ascii_lowercase(e.name));
    if (cases) {
      for (const auto& [lower, cased] : *cases) {
        // The client's spelling must also match the map's name, so it can change nothing but
        // letter case. The first matching pair wins, even for a name that occurs several times.
        if (iequals_ascii(lower, e.name) && iequals_ascii(cased, e.name)) {
          name = cased;
          break;
        }
      }
    }
    append_line(out, name, e.value);
  }
  if (!headers.contains("host")) {
    std::string host = target.host;
    // The port is named only when it differs from the scheme's default: https on 8443 gives
    // "host:8443", https on 443 just "host".
    if (target.port != (target.tls() ? 443 : 80)) host += ":" + std::to_string(target.port);
    append_line(out, "Host", host);
  }
  append_line(out, "Content-Length", std::to_string(body.size()));
  out.append("\r\n").append(body);
  return out;
}

// The cast cuts off fractions of a second, so 1500 ms is reported as "1s".
ProxyError timeout_error(std::chrono::milliseconds timeout) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout).count();
  return ProxyError::timeout("请求超时: " + std::to_string(seconds) + "s");
}

// The URI and the proxy address pass through their masking functions, and of the headers only the
// count and the presence of a host are logged.
void log_sending(const std::string& uri, const HeaderMap& headers, bool has_cases,
                 const std::optional<std::string>& proxy_url) {
  base::log::debug(kHyperLog,
                   "[HyperClient] Sending request: uri={}, header_count={}, has_host={}, has_original_cases={}, proxy={}",
                   redact_url_for_log(uri), headers.size(), headers.contains("host"), has_cases,
                   proxy_url ? mask_proxy_url(*proxy_url) : std::string("none"));
}

// The exchange of the case-preserving fallback, which always connects
// directly. Apart from send(), so that the frame of every raw request does
// not carry the room of this rare road.
asio::awaitable<std::expected<UpstreamResponse, ProxyError>> send_fallback(const Target& target, std::string bytes,
                                                                         std::shared_ptr<asio::ssl::context> tls,
                                                                         bool head_request,
                                                                         std::chrono::milliseconds timeout) {
  auto result = co_await within(exchange(target, std::move(bytes), std::nullopt, std::move(tls), head_request), timeout);
  if (!result) co_return std::unexpected(timeout_error(timeout));
  // There is no further attempt after this one, so the written flag is dropped and only the text
  // is kept.
  if (!*result) co_return std::unexpected(ProxyError::forward_failed("上游请求失败: " + (*result).error().error.text()));
  co_return std::move(**result);
}

}  // namespace

// `body` may be null; both functions that take the body out treat that as an empty one.
UpstreamResponse::UpstreamResponse(UpstreamForm form, std::uint16_t status, HttpVersion version, HeaderMap headers,
                                   ChunkStream body)
    : form_(form), status_(status), version_(version), headers_(std::move(headers)), body_(std::move(body)) {}

// No version was read from a connection for such a reply, so HTTP/1.1 is filled in.
UpstreamResponse UpstreamResponse::buffered(std::uint16_t status, HeaderMap headers, std::string body) {
  return UpstreamResponse(UpstreamForm::Buffered, status, HttpVersion::Http11, std::move(headers),
                          buffered_chunks(std::move(body)));
}

UpstreamResponse streamed_response(std::uint16_t status, HeaderMap headers, ChunkStream stream) {
  return UpstreamResponse(UpstreamForm::Streamed, status, HttpVersion::Http11, std::move(headers), std::move(stream));
}

std::optional<std::string> content_type(const UpstreamResponse& response) {
  auto value = response.headers().get("content-type");
  if (!value) return std::nullopt;
  for (char c : *value) {
    auto u = static_cast<unsigned char>(c);
    // The cast keeps bytes above 0x7F positive: 0xE9 compares as 233, which is over 0x7E, and the
    // value is refused.
    if (c != '\t' && (u < 0x20 || u > 0x7E)) return std::nullopt;
  }
  return std::string(*value);
}

// The search is for a substring, so parameters may follow, as in "text/event-stream;
// charset=utf-8".
bool is_event_stream(const UpstreamResponse& response) {
  auto type = content_type(response);
  return type && type->find("text/event-stream") != std::string::npos;
}

bool is_json_content_type(const UpstreamResponse& response) {
  auto type = content_type(response);
  if (!type) return false;
  std::string_view media(*type);
  // Parameters are cut off before comparing: "Application/JSON; charset=utf-8" becomes
  // "application/json". Without a semicolon find() gives npos and substr() keeps the whole value.
  std::string lower = base::ascii_lowercase(base::trim(media.substr(0, media.find(';'))));
  // The suffix test lets in structured types such as "application/problem+json".
  return lower == "application/json" || (lower.size() >= 5 && lower.ends_with("+json"));
}

ChunkStream into_client_body(UpstreamResponse response) {
  if (!response.body_) return buffered_chunks({});
  return std::move(response.body_);
}

asio::awaitable<std::expected<std::string, ProxyError>> read_response_body(UpstreamResponse response) {
  if (!response.body_) co_return std::string();
  auto all = co_await read_all(*response.body_);
  if (!all) co_return std::unexpected(ProxyError::forward_failed("Failed to read response body: " + all.error()));
  co_return std::move(*all);
}

std::expected<std::string, ProxyError> build_raw_request(std::string_view method, std::string_view target,
                                                         const HeaderMap& headers, const OriginalHeaderCases& cases,
                                                         std::string_view body) {
  // Checked before anything is put together, because the lines below copy method, target and
  // values into the head as they are.
  if (auto reason = unsafe_request_reason(method, target, headers)) {
    return std::unexpected(ProxyError::forward_failed("Failed to build request: " + *reason));
  }
  const std::string length = std::to_string(body.size());
  std::string out;
  out.reserve(body.size() + 4096);
  out.append(method).append(" ").append(target).append(" HTTP/1.1\r\n");

  // How many values of each name have been written so far. The keys are views into `cases`, which
  // outlives this call.
  std::vector<std::pair<std::string_view, std::size_t>> counters;
  auto counter = [&](std::string_view lower) -> std::size_t& {
    for (auto& [name, count] : counters) {
      if (name == lower) return count;
    }
    // The reference holds only until the next emplace_back, so the loop below uses it before
    // asking for another counter.
    return counters.emplace_back(lower, 0).second;
  };
  bool length_written = false;
  for (const auto& [lower, cased] : cases) {
    // A pair that is not a valid header name is passed over without being counted, so the second
    // loop can still write that header under the map's own name.
    if (!is_token(lower) || !is_token(cased)) continue;
    if (iequals_ascii(lower, "transfer-encoding")) continue;
    if (iequals_ascii(lower, "content-length")) {
      // The client's place is used only if the map still has the header, and only once, however
      // many such lines the client sent.
      if (!length_written && headers.contains("content-length")) {
        append_line(out, cased, length);
        length_written = true;
      }
      continue;
    }
    auto values = headers.get_all(lower);
    std::size_t& n = counter(lower);
    // With the client names "X-A" and "x-a" and the values 1 and 2, this writes "X-A: 1" and then
    // "x-a: 2". A client name that has no value left in the map writes no line.
    if (n < values.size()) append_line(out, cased, values[n++]);
  }
  for (std::string_view name : headers.names()) {
    if (is_framing_header(name)) continue;
    std::string lower = base::ascii_lowercase(name);
    // The names are compared byte for byte with the lowercased one, so the first part of each pair
    // in `cases` has to be in lower case for a header to be recognised as written.
    bool written = std::any_of(counters.begin(), counters.end(), [&](const auto& c) { return c.first == lower && c.second > 0; });
    if (written) continue;
    for (std::string_view value : headers.get_all(name)) append_line(out, name, value);
  }
  if (!length_written) append_line(out, "Content-Length", length);
  out.append("\r\n").append(body);
  return out;
}

// Held by shared_ptr, so copies of a client use the same contexts. The options must be in place
// before raw() or fallback() first runs, as each context is built from them only once.
struct HyperClient::Shared {
  HyperClientOptions options;
  std::once_flag raw_once;
  std::once_flag fallback_once;
  std::shared_ptr<asio::ssl::context> raw_tls;
  std::shared_ptr<asio::ssl::context> fallback_tls;

  std::shared_ptr<asio::ssl::context> raw() {
    // call_once lets concurrent first requests build a single context; separate flags mean the
    // fallback's is not built until a request needs it.
    std::call_once(raw_once, [&] { raw_tls = detail::make_tls_context({options.ca_file}, "[HyperClient]"); });
    return raw_tls;
  }
  std::shared_ptr<asio::ssl::context> fallback() {
    std::call_once(fallback_once, [&] { fallback_tls = detail::make_tls_context({options.ca_file}, "[HyperClient] fallback"); });
    return fallback_tls;
  }
};

HyperClient::HyperClient(HyperClientOptions options) : shared_(std::make_shared<Shared>()) {
  shared_->options = std::move(options);
}

// The client object and `extensions` must both outlive the returned awaitable: `cases` points into
// the extensions, and shared_ is read again after the first exchange.
asio::awaitable<std::expected<UpstreamResponse, ProxyError>> HyperClient::send(
    std::string method, std::string uri, HeaderMap headers, const RequestExtensions& extensions, std::string body,
    std::chrono::milliseconds timeout, std::optional<std::string> proxy_url) const {
  const OriginalHeaderCases* cases = nullptr;
  // An empty list of cases counts as none, which leads straight to the fallback.
  if (extensions.original_header_cases && !extensions.original_header_cases->empty()) {
    cases = &*extensions.original_header_cases;
  }
  // The line's texts are only made when it is written.
  if (base::log::enabled(base::log::Level::Debug)) log_sending(uri, headers, cases != nullptr, proxy_url);

  auto target = resolve_target(uri);
  if (!target) co_return std::unexpected(ProxyError::forward_failed(target.error()));
  const bool head_request = method == "HEAD";

  if (cases) {
    auto bytes = build_raw_request(method, target->request_target, headers, *cases, body);
    if (!bytes) co_return std::unexpected(bytes.error());
    // Two layers come back: an empty optional is a timeout, which ends the request here, while an
    // inner error may still allow the fallback.
    auto result = co_await within(exchange(*target, std::move(*bytes), proxy_url, shared_->raw(), head_request), timeout);
    if (!result) co_return std::unexpected(timeout_error(timeout));
    if (*result) co_return std::move(**result);
    ExchangeError& failure = result->error();
    // Through a proxy there is no other road; once bytes went out, sending
    // again could repeat a billed request.
    if (proxy_url || failure.written) co_return std::unexpected(std::move(failure.error));
    base::log::warn(kHyperLog, "[HyperClient] Raw write failed, falling back to case-preserving client: {}",
                    fmt_proxy_error(failure.error));
  } else if (auto reason = unsafe_request_reason(method, target->request_target, headers)) {
    co_return std::unexpected(ProxyError::forward_failed("Failed to build request: " + *reason));
  }

  // The fallback gets the full timeout again, not what the first attempt left over.
  co_return co_await send_fallback(*target, build_fallback_request(method, *target, headers, cases, body),
                                   shared_->fallback(), head_request, timeout);
}

}  // namespace velmora::proxy
