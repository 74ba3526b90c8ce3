#pragma once
// Who may talk to the running instance. Every request must carry the
// per-start token; the Host header must name the loopback address we
// serve (which defeats DNS rebinding); a browser's Origin must be absent or
// our own (which defeats other web pages). Over the Unix socket only local
// programs of the same user arrive, and no browser page at all.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::shell {

enum class Transport { Tcp, Unix };

struct IpcAccess {
  Transport transport = Transport::Tcp;
  std::uint16_t port = 0;
  std::string_view token;
};

enum class AccessVerdict { Allowed, Forbidden, Unauthorized };

AccessVerdict check_access(const IpcAccess& access, std::optional<std::string_view> host,
                           std::optional<std::string_view> origin, std::optional<std::string_view> authorization);

// The origin a page served by the instance has.
std::string served_origin(std::uint16_t port);

// Decodes %XX escapes; none for a malformed escape.
std::optional<std::string> percent_decode(std::string_view text);
// Escapes every byte outside the unreserved set.
std::string percent_encode(std::string_view text);

}  // namespace velmora::shell
