/*
 * Finds the session id a request belongs to by trying sources in a fixed order, where the first
 * usable one wins. extract_session_id leads: it looks at the headers its client kind may send,
 * then at the body's metadata through session_from_metadata, and makes a random UUID last. The
 * helpers answer with an empty optional or a null pointer for absent or badly shaped input, so a
 * bad candidate only moves the search on. Views found on the way are copied into owned strings
 * before they are returned.
 */
#include "proxy/session.hpp"

#include <boost/json/object.hpp>

#include <initializer_list>

#include "base/bytes.hpp"

namespace velmora::proxy {

namespace bj = boost::json;

namespace {

// Visible ASCII and tab only; anything else counts as no header at all.
bool usable_header_value(std::string_view value) {
  // An empty value passes, as the loop has nothing to reject; callers test the length themselves.
  for (unsigned char c : value) {
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
  }
  return true;
}

std::optional<std::string_view> usable_header(const HeaderMap& headers, std::string_view name) {
  auto value = headers.get(name);
  if (!value || !usable_header_value(*value)) return std::nullopt;
  return value;
}

// Gives null when the body is not an object, has no "metadata", or holds something other than an
// object there. The pointer reaches into body, so it is valid only as long as body is.
const bj::object* metadata_of(const bj::value& body) {
  const auto* object = body.if_object();
  if (!object) return nullptr;
  const auto* metadata = object->if_contains("metadata");
  return metadata ? metadata->if_object() : nullptr;
}

}  // namespace

std::string_view session_source_name(SessionIdSource source) noexcept {
  switch (source) {
    case SessionIdSource::MetadataUserId: return "MetadataUserId";
    case SessionIdSource::MetadataSessionId: return "MetadataSessionId";
    case SessionIdSource::Header: return "Header";
    // Leaves the switch for the shared return, which also covers a value outside the enumerators.
    case SessionIdSource::Generated: break;
  }
  return "Generated";
}

std::optional<std::string> session_from_user_id(std::string_view user_id) {
  constexpr std::string_view kMarker = "_session_";
  auto at = user_id.find(kMarker);
  // In "u1_session_s9" the marker is at 2 and the id starts at 2 + 9 = 11, giving "s9".
  // "u1_session_" has size 11, so nothing follows the marker and there is no id.
  if (at == std::string_view::npos || at + kMarker.size() >= user_id.size()) return std::nullopt;
  return std::string(user_id.substr(at + kMarker.size()));
}

std::optional<std::pair<std::string, SessionIdSource>> session_from_metadata(const bj::value& body) {
  const auto* metadata = metadata_of(body);
  if (!metadata) return std::nullopt;
  if (const auto* user_id = metadata->if_contains("user_id"); user_id && user_id->is_string()) {
    // A user_id without a usable marker does not end the search; session_id is still tried.
    if (auto id = session_from_user_id(user_id->get_string())) {
      return std::pair{std::move(*id), SessionIdSource::MetadataUserId};
    }
  }
  if (const auto* session = metadata->if_contains("session_id");
      session && session->is_string() && !session->get_string().empty()) {
    return std::pair{std::string(session->get_string()), SessionIdSource::MetadataSessionId};
  }
  return std::nullopt;
}

SessionIdentity extract_session_id(const HeaderMap& headers, const bj::value& body, std::string_view kind) {
  if (kind == "claude") {
    for (std::string_view name : {"x-claude-code-session-id", "claude-code-session-id"}) {
      if (auto value = usable_header(headers, name); value && !value->empty()) {
        return {std::string(*value), true, SessionIdSource::Header};
      }
    }
  } else if (kind == "codex" || kind == "openai") {
    for (std::string_view name : {"session_id", "x-session-id"}) {
      // A value of 20 bytes is passed over and one of 21 is taken; a short first header still lets
      // the second be tried.
      if (auto value = usable_header(headers, name); value && value->size() > 20) {
        return {"codex_" + std::string(*value), true, SessionIdSource::Header};
      }
    }
    if (const auto* metadata = metadata_of(body)) {
      if (const auto* session = metadata->if_contains("session_id");
          session && session->is_string() && session->get_string().size() > 10) {
        return {"codex_" + std::string(session->get_string()), true, SessionIdSource::MetadataSessionId};
      }
    }
  }
  // Kinds without a branch above start here. For "codex" and "openai" this is the second look at
  // the metadata, now with user_id first and no "codex_" prefix.
  if (auto found = session_from_metadata(body)) return {std::move(found->first), true, found->second};
  return {base::uuid_text(base::random_uuid_v4()), false, SessionIdSource::Generated};
}

}  // namespace velmora::proxy
