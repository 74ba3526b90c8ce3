#pragma once
// The session a request belongs to: taken from the client (its session
// headers or the body's metadata) when it sends one, else a fresh UUID.

#include <boost/json/value.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "proxy/clients/header_map.hpp"

namespace velmora::proxy {

enum class SessionIdSource : std::uint8_t { MetadataUserId, MetadataSessionId, Header, Generated };

// The variant's name, as the log lines print it.
std::string_view session_source_name(SessionIdSource source) noexcept;

struct SessionIdentity {
  std::string session_id;
  bool client_provided = false;
  SessionIdSource source = SessionIdSource::Generated;
  friend bool operator==(const SessionIdentity&, const SessionIdentity&) = default;
};

// `kind`: the app type text of the route ("claude", "codex", ...).
SessionIdentity extract_session_id(const HeaderMap& headers, const boost::json::value& body, std::string_view kind);

std::optional<std::pair<std::string, SessionIdSource>> session_from_metadata(const boost::json::value& body);

// The text after the first "_session_", when text follows it.
std::optional<std::string> session_from_user_id(std::string_view user_id);

}  // namespace velmora::proxy
