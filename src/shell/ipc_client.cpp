/*
 * A blocking client for the running instance: connect reads the endpoint file and opens one TCP or
 * Unix connection, over which the other methods send their requests. invoke and forward_args build
 * a RawRequest and go through send, which writes it and waits for the whole response.
 * stream_events reads only the response head that way and then splits the raw bytes into events
 * itself. Socket and read buffer are shared by these calls, so they must run one at a time.
 */
#include "shell/ipc_client.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <fmt/core.h>

#include <variant>

#include "base/messages.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"

namespace velmora::shell {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace msg = base::msg;

// Gives the text of a JSON string without its quotes and escapes; anything else comes back as the
// raw JSON.
std::string CallAnswer::error_text() const {
  auto v = json::parse(json);
  return v && v->is_string() ? std::string(v->get_string()) : json;
}

struct IpcClient::Impl {
  // Declared before the socket so that it is destroyed after it; a socket must not outlive its
  // io_context.
  asio::io_context io;
  Transport transport = Transport::Unix;
  Endpoint endpoint;
  // Starts as an unopened TCP socket because the variant needs a value; connect replaces it with
  // the kind that was asked for.
  std::variant<asio::ip::tcp::socket, asio::local::stream_protocol::socket> socket{asio::ip::tcp::socket(io)};
  beast::flat_buffer buffer;

  template <class F>
  decltype(auto) with_socket(F&& f) {
    return std::visit(std::forward<F>(f), socket);
  }
};

IpcClient::IpcClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
IpcClient::IpcClient(IpcClient&&) noexcept = default;
IpcClient& IpcClient::operator=(IpcClient&&) noexcept = default;
// Defined here, where Impl is a complete type, as the unique_ptr needs that to delete it.
IpcClient::~IpcClient() = default;

// Not for a client that was moved from, whose impl_ is null.
const Endpoint& IpcClient::endpoint() const { return impl_->endpoint; }

base::Result<IpcClient> IpcClient::connect(const RuntimePaths& paths, Transport transport) {
  auto endpoint = read_endpoint(paths.endpoint);
  if (!endpoint) return std::unexpected(endpoint.error());
  auto impl = std::make_unique<Impl>();
  impl->transport = transport;
  impl->endpoint = std::move(*endpoint);
  boost::system::error_code ec;
  if (transport == Transport::Tcp) {
    asio::ip::tcp::socket s(impl->io);
    s.connect({asio::ip::make_address_v4("127.0.0.1"), impl->endpoint.port}, ec);
    // A failure to set the option lands in the same ec and makes the whole connect fail below.
    if (!ec) s.set_option(asio::ip::tcp::no_delay(true), ec);
    impl->socket = std::move(s);
  } else {
    asio::local::stream_protocol::socket s(impl->io);
    s.connect(asio::local::stream_protocol::endpoint(impl->endpoint.socket.native()), ec);
    impl->socket = std::move(s);
  }
  if (ec) return std::unexpected(base::AppError::message(msg::fill(msg::kCliCannotReachInstance, {ec.message()})));
  return IpcClient(std::move(impl));
}

namespace {

// Fills in what the request leaves open so that check_access accepts it: a Host that fits the
// transport and the token from the endpoint file. A given authorization replaces the whole header
// value, scheme included.
http::request<http::string_body> build(const RawRequest& r, const Endpoint& e, Transport t) {
  http::request<http::string_body> req{http::string_to_verb(r.method), r.target, 11};
  std::string host = r.host.value_or(t == Transport::Tcp ? fmt::format("127.0.0.1:{}", e.port) : "localhost");
  req.set(http::field::host, host);
  if (r.origin) req.set(http::field::origin, *r.origin);
  if (r.send_authorization) req.set(http::field::authorization, r.authorization.value_or("Bearer " + e.token));
  if (r.content_type) req.set(http::field::content_type, *r.content_type);
  req.keep_alive(true);
  req.body() = r.body;
  // Derives Content-Length from the body, so it has to follow the body's assignment.
  req.prepare_payload();
  return req;
}

}  // namespace

// Only a failed exchange is an error here; a response with another status than 200 is returned for
// the caller to judge.
base::Result<RawResponse> IpcClient::send(const RawRequest& request) {
  auto req = build(request, impl_->endpoint, impl_->transport);
  boost::system::error_code ec;
  http::response<http::string_body> res;
  impl_->with_socket([&](auto& s) {
    http::write(s, req, ec);
    // Bytes read past this response stay in buffer, which is why it belongs to the connection and
    // not to the call.
    if (!ec) http::read(s, impl_->buffer, res, ec);
  });
  if (ec) return std::unexpected(base::AppError::message(msg::fill(msg::kCliNoAnswer, {ec.message()})));
  return RawResponse{static_cast<int>(res.result_int()), std::move(res.body())};
}

base::Result<CallAnswer> IpcClient::invoke(std::string_view command, std::string_view body, bool bytes) {
  RawRequest r;
  // Escaping also covers the slash, so a command name stays a single path segment.
  r.target = "/ipc/" + percent_encode(command);
  r.body = std::string(body);
  r.content_type = bytes ? "application/octet-stream" : "application/json";
  auto res = send(r);
  if (!res) return std::unexpected(res.error());
  // Two kinds of failure are kept apart: a refused request becomes an error, while a command that
  // ran and failed arrives with status 200 and gives a CallAnswer with ok false.
  if (res->status != 200)
    return std::unexpected(base::AppError::message(msg::fill(msg::kCliRefusedWithBody, {std::to_string(res->status), res->body})));
  auto v = json::parse(res->body);
  const boost::json::object* o = v ? v->if_object() : nullptr;
  if (!o || !o->contains("ok") || !o->at("ok").is_bool())
    return std::unexpected(base::AppError::message(std::string(msg::kCliUnexpectedAnswer)));
  bool ok = o->at("ok").get_bool();
  // For {"ok":false,"error":"x"} the answer holds the JSON string "x" with its quotes, which
  // error_text removes. An absent part counts as null.
  const auto* part = o->if_contains(ok ? "value" : "error");
  return CallAnswer{ok, part ? json::write_compact(*part) : "null"};
}

base::Result<void> IpcClient::forward_args(const std::vector<std::string>& args, const std::string& cwd) {
  boost::json::array a;
  for (const auto& arg : args) a.emplace_back(arg);
  RawRequest r;
  r.target = "/instance/args";
  r.body = json::write_compact(boost::json::object{{"args", std::move(a)}, {"cwd", cwd}});
  auto res = send(r);
  if (!res) return std::unexpected(res.error());
  // The status alone decides; the body of a successful answer is not looked at.
  if (res->status != 200)
    return std::unexpected(base::AppError::message(msg::fill(msg::kCliRefusedWithBody, {std::to_string(res->status), res->body})));
  return {};
}

// Calls on_event on the calling thread for each named event and blocks between them. It returns
// success both when the callback gives false and when the stream ends. If the callback stopped it,
// the server may still be sending events, so the connection is no longer fit for other requests.
base::Result<void> IpcClient::stream_events(const std::function<bool(std::string_view, std::string_view)>& on_event) {
  RawRequest r;
  r.method = "GET";
  r.target = "/events";
  r.content_type.reset();
  auto req = build(r, impl_->endpoint, impl_->transport);
  boost::system::error_code ec;
  http::response_parser<http::empty_body> parser;
  impl_->with_socket([&](auto& s) {
    http::write(s, req, ec);
    // Only the head is read, since a stream without a stated length would keep a full read waiting
    // until it closes.
    if (!ec) http::read_header(s, impl_->buffer, parser, ec);
  });
  if (ec) return std::unexpected(base::AppError::message(msg::fill(msg::kCliNoAnswer, {ec.message()})));
  if (parser.get().result_int() != 200)
    return std::unexpected(base::AppError::message(msg::fill(msg::kCliRefused, {std::to_string(parser.get().result_int())})));

  // Reading the head may have taken in the first events as well; they move to pending before
  // anything more is read.
  std::string pending(static_cast<const char*>(impl_->buffer.data().data()), impl_->buffer.size());
  impl_->buffer.consume(impl_->buffer.size());
  char chunk[8192];
  for (;;) {
    std::size_t end;
    // A blank line ends a frame, and one read may hold several or part of one: "event: a\ndata:
    // 1\n\nev" delivers a with 1 and keeps "ev" for the next read.
    while ((end = pending.find("\n\n")) != std::string::npos) {
      std::string_view frame(pending.data(), end);
      // These are copies because erasing from pending below invalidates frame and its lines.
      std::string name, data;
      std::size_t pos = 0;
      while (pos <= frame.size()) {
        auto nl = frame.find('\n', pos);
        auto line = frame.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        if (line.starts_with("event: ")) name = line.substr(7);
        else if (line.starts_with("data: ")) data = line.substr(6);
        if (nl == std::string_view::npos) break;
        pos = nl + 1;
      }
      pending.erase(0, end + 2);
      // A keep-alive comment has no event line, so its name is empty and the callback is not
      // bothered.
      if (!name.empty() && !on_event(name, data)) return {};
    }
    std::size_t n = 0;
    impl_->with_socket([&](auto& s) { n = s.read_some(asio::buffer(chunk), ec); });
    if (ec) return {};  // the stream ended
    pending.append(chunk, n);
  }
}

}  // namespace velmora::shell
