#pragma once
// The stream check: whether a provider's endpoint answers at all and how
// fast. One plain GET to the base address the tool would talk to, without
// credentials, model or body; any HTTP answer counts as reachable, and a
// slow one as degraded. Timed-out attempts are repeated without a pause.

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "base/app_error.hpp"
#include "records/provider.hpp"
#include "records/proxy_settings.hpp"

namespace velmora::proxy {

class HttpClientHub;

// The base address a tool's requests to this provider go to. Official
// providers have none; the other tools' settings must name one.
base::Result<std::string> stream_check_target(records::AppType app, const records::Provider& provider);

// For a GitHub Copilot provider not marked as a full address: the Copilot
// API base address that replaces its configured one.
std::optional<std::string> copilot_stream_check_target(const records::Provider& provider);

// One check with up to `maxRetries` further attempts after a time-out.
// `target` replaces the provider's own address when given. Failures of the
// request are in the result; only a missing target is an error.
boost::asio::awaitable<base::Result<records::StreamCheckResult>> stream_check_once(
    const HttpClientHub& clients, records::AppType app, records::Provider provider, records::StreamCheckConfig config,
    std::optional<std::string> target);

// Whether a failure text looks like a time-out (worth another attempt).
bool is_timeout_like(std::string_view message);

}  // namespace velmora::proxy
