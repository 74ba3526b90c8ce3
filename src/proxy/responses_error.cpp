/*
 * Turns an upstream's error body into a fixed four-field error object. An "error" member, when
 * present, is read in place of the whole body, and the type, code and param come from that same
 * value. Text bodies become the message as they are, and a missing body gets a stock message.
 */
#include "proxy/responses_error.hpp"

#include <boost/json/object.hpp>

#include "proxy/json_access.hpp"

#include "json/writer.hpp"
#include "proxy/messages.hpp"
#include "proxy/providers/json_access.hpp"

namespace velmora::proxy {

namespace {

namespace bj = boost::json;

// The value at /base_resp/<key> inside `v`.
const bj::value* base_resp(const bj::value& v, std::string_view key) {
  const auto* outer = json_member(v, "base_resp");
  return outer ? json_member(*outer, key) : nullptr;
}

std::string message_of(const bj::value& e) {
  const bj::value* found = nullptr;
  // The first key found wins whatever its type: if its value is not a string, the later keys are
  // not tried and the whole error is written out as JSON.
  for (auto key : {"message", "detail", "status_msg"})
    if ((found = json_member(e, key))) break;
  if (!found) found = base_resp(e, "status_msg");
  if (found && found->is_string()) return std::string(found->get_string());
  if (e.is_string()) return std::string(e.get_string());
  return json::write_compact(e);
}

}  // namespace

bj::value upstream_error_to_responses_error(const bj::value* body) {
  std::string message;
  std::string type = "upstream_error";
  // A default value is JSON null, so "code" and "param" are present in the reply even when the
  // upstream gave neither.
  bj::value code;
  bj::value param;
  if (!body) {
    message = msg::kUpstreamEmptyErrorResponse;
  } else if (body->is_string()) {
    message = body->get_string();
  } else {
    const bj::value* inner = json_member(*body, "error");
    const bj::value& e = inner ? *inner : *body;
    message = message_of(e);
    if (const auto* t = json_member(e, "type"); t && t->is_string()) type = t->get_string();
    if (const auto* c = json_member(e, "code")) code = *c;
    else if (const auto* sc = base_resp(e, "status_code")) code = *sc;
    if (const auto* p = json_member(e, "param")) param = *p;
  }
  bj::object error;
  error.reserve(4);
  error.emplace("message", std::move(message));
  error.emplace("type", std::move(type));
  error.emplace("code", std::move(code));
  error.emplace("param", std::move(param));
  bj::object out;
  out.emplace("error", std::move(error));
  return out;
}

}  // namespace velmora::proxy
