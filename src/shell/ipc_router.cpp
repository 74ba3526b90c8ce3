/*
 * Turns a request that has been read into a routing decision. Access is checked before the path is
 * looked at, and an accepted call then crosses from the connection's coroutine to the event loop.
 * A command's reply comes back through a channel on which the coroutine waits, whereas handed-over
 * arguments are posted and acknowledged at once. Transport refusals carry an HTTP error status; a
 * command that rejects still answers 200, with the failure inside the JSON envelope.
 */
#include "shell/ipc_router.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/log.hpp"
#include "base/messages.hpp"
#include "base/unicode.hpp"
#include "commands/arguments.hpp"
#include "json/reader.hpp"
#include "shell/log_targets.hpp"

namespace velmora::shell {

namespace asio = boost::asio;
namespace http = boost::beast::http;
namespace msg = base::msg;

namespace {

using ReplyChannel = asio::experimental::concurrent_channel<void(boost::system::error_code, bool, std::string)>;

IpcRoute answer(IpcResponse response) { return IpcRoute{IpcRoute::Kind::Answer, std::move(response)}; }

IpcRoute refuse(const IpcRequest& req, http::status status, std::string_view text) {
  return answer(text_response(req, status, text));
}

// Cuts off parameters and the spaces before them: "application/json ; charset=utf-8" gives
// "application/json". Without a semicolon, `find` returns npos and `substr` keeps the whole text.
std::string_view media_type(std::string_view content_type) {
  auto semicolon = content_type.find(';');
  auto type = content_type.substr(0, semicolon);
  while (!type.empty() && type.back() == ' ') type.remove_suffix(1);
  return type;
}

// The payload of a call: JSON (refused when malformed) or raw bytes.
std::expected<commands::Payload, std::pair<http::status, std::string>> read_payload(const IpcRequest& req) {
  // A missing Content-Type counts as JSON. Media types are case-insensitive, so "Application/JSON"
  // has to match as well.
  std::string type =
      base::ascii_lowercase(media_type(header(req, http::field::content_type).value_or("application/json")));
  if (type == "application/octet-stream") return commands::Payload::bytes(req.body());
  if (type != "application/json")
    return std::unexpected(std::pair{http::status::unsupported_media_type, std::string(msg::kIpcUnsupportedPayload)});
  auto value = json::parse(req.body());
  if (!value)
    return std::unexpected(std::pair{http::status::bad_request, msg::fill(msg::kIpcMalformedJson, {value.error().message})});
  return commands::Payload::json(std::move(*value));
}

// `json` is pasted in unescaped, so it must already be valid JSON text: "3" gives
// {"ok":true,"value":3}, and an error text must arrive quoted.
std::string envelope(bool ok, const std::string& json) {
  return ok ? "{\"ok\":true,\"value\":" + json + "}" : "{\"ok\":false,\"error\":" + json + "}";
}

}  // namespace

// Both references are used by a coroutine that may suspend, so the caller keeps `req` and `access`
// alive until the result is there.
asio::awaitable<IpcRoute> IpcRouter::route(const IpcRequest& req, const IpcAccess& access) {
  auto verdict = check_access(access, header(req, http::field::host), header(req, http::field::origin),
                              header(req, http::field::authorization));
  if (verdict == AccessVerdict::Forbidden) co_return refuse(req, http::status::forbidden, msg::kIpcForbidden);
  if (verdict == AccessVerdict::Unauthorized) {
    auto route = refuse(req, http::status::unauthorized, msg::kIpcUnauthorized);
    route.response.set(http::field::www_authenticate, "Bearer");
    co_return route;
  }
  std::string_view target(req.target().data(), req.target().size());
  // The query plays no part in routing: "/events?x=1" is served as "/events".
  std::string_view path = target.substr(0, target.find('?'));
  if (path == "/events") {
    if (req.method() != http::verb::get) co_return refuse(req, http::status::method_not_allowed, msg::kIpcUseGet);
    co_return IpcRoute{IpcRoute::Kind::EventStream, {}};
  }
  if (path.starts_with("/ipc/")) co_return co_await call_command(req, path.substr(5));
  if (path == "/instance/args") co_return hand_over_arguments(req);
  co_return refuse(req, http::status::not_found, msg::kIpcNotFound);
}

asio::awaitable<IpcRoute> IpcRouter::call_command(const IpcRequest& req, std::string_view encoded_name) {
  auto name = percent_decode(encoded_name);
  auto payload = read_payload(req);
  // The name and payload are already worked out, but the method is judged first: a GET with broken
  // JSON gets 405, not 400.
  if (req.method() != http::verb::post) co_return refuse(req, http::status::method_not_allowed, msg::kIpcUsePost);
  if (!name) co_return refuse(req, http::status::bad_request, msg::kIpcMalformedCommandName);
  if (!payload) co_return refuse(req, payload.error().first, payload.error().second);

  // The one slot holds a reply that arrives before the coroutine starts to wait. The reply
  // callback shares ownership, so the channel outlives whichever side finishes first.
  auto channel = std::make_shared<ReplyChannel>(co_await asio::this_coro::executor, 1);
  commands::Reply reply(*name, [channel](bool ok, std::string json) {
    channel->try_send(boost::system::error_code{}, ok, std::move(json));
  });
  commands::Invocation call{*name, std::move(*payload), app_, commands::CallingWindow{}, std::move(reply)};
  asio::post(event_loop_, [this, call = std::move(call)]() mutable {
    // A false result means that the command was not found. It must be rejected here, or the
    // coroutine would go on waiting for a reply.
    if (!dispatcher_.invoke(std::move(call))) call.reply.reject(commands::command_not_found_text(call.command));
  });
  auto [ec, ok, json] = co_await channel->async_receive(asio::as_tuple(asio::use_awaitable));
  // `as_tuple` delivers a failed wait as a value instead of an exception. There is no reply to
  // send then, so the connection is dropped.
  if (ec) co_return IpcRoute{IpcRoute::Kind::Drop, {}};
  co_return answer(json_response(req, envelope(ok, json)));
}

IpcRoute IpcRouter::hand_over_arguments(const IpcRequest& req) {
  auto body = json::parse(req.body());
  const boost::json::object* o = body ? body->if_object() : nullptr;
  // Malformed JSON, a body that is no object and an "args" that is missing or no array all end as
  // a null `args`, and so in one refusal.
  const boost::json::array* args = o && o->contains("args") ? o->at("args").if_array() : nullptr;
  std::vector<std::string> argv;
  bool ok = args != nullptr;
  if (args)
    for (const auto& a : *args) {
      // One element of another type refuses the whole list: ["a", 1] fails, while an empty list
      // passes.
      if (!a.is_string()) ok = false;
      else argv.emplace_back(a.get_string());
    }
  std::string cwd;
  // The directory is optional; a missing or non-string value leaves it empty.
  if (o && o->contains("cwd") && o->at("cwd").is_string()) cwd = std::string(o->at("cwd").get_string());
  if (req.method() != http::verb::post || !ok)
    return refuse(req, http::status::bad_request, msg::kIpcInstanceArgsExpected);
  // The lambda owns the strings because it may run after the request is gone. The answer below
  // therefore confirms receipt, not that the handler has run.
  asio::post(event_loop_, [this, argv = std::move(argv), cwd = std::move(cwd)]() mutable {
    if (second_instance_) {
      second_instance_(std::move(argv), std::move(cwd));
      return;
    }
    base::log::info(kHostTarget, msg::fill(msg::kSecondLaunchArguments, {std::to_string(argv.size())}));
    if (window_.exists()) {
      window_.unminimize();
      window_.show();
      window_.set_focus();
    }
  });
  return answer(json_response(req, "{\"ok\":true}"));
}

}  // namespace velmora::shell
