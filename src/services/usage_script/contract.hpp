#pragma once
// The contract of a usage script and the checks around it: the placeholders
// filled before it runs, the rules for its base URL and for the URL it asks
// for, its two engine steps and the checks of what its extractor returns.
// Every failure is a localized error with a "usage_script." key.

#include <boost/json/fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/app_error.hpp"

namespace velmora::services::usage_script {

class JsSession;

// Replaces every "{{apiKey}}", then "{{baseUrl}}", then (when given)
// "{{accessToken}}" and "{{userId}}", verbatim; text inserted by an earlier
// step is searched by the later ones.
std::string substitute_script_variables(std::string_view code, std::string_view api_key, std::string_view base_url,
                                        const std::optional<std::string>& access_token,
                                        const std::optional<std::string>& user_id);

// A URL as the browser's URL standard reads it, as far as the checks need:
// scheme and special-scheme hosts in lower case, IPv4 hosts in dotted
// decimal ("127.1" is 127.0.0.1), IPv6 hosts compressed in brackets, the
// scheme's default port not kept.
struct ScriptUrl {
  std::string scheme;
  std::optional<std::string> host;  // none for a URL without authority
  std::optional<std::uint16_t> port;
};

// The parser's description on failure.
std::expected<ScriptUrl, std::string> parse_script_url(std::string_view text);

// The host is "localhost" (any case), an IPv4 address 127.x.x.x or ::1.
bool is_localhost_url(const ScriptUrl& url);

// Exactly "custom": only then are the request URL's checks relaxed.
bool is_custom_template(const std::optional<std::string>& template_type);

base::Result<void> validate_base_url(std::string_view base_url);
base::Result<void> validate_request_url(std::string_view request_url, std::string_view base_url, bool custom);

// The JSON text of the script's `request`.
base::Result<std::string> eval_request_config(JsSession& session, std::string_view code);
// What the script's `extractor` made of the response body.
base::Result<boost::json::value> run_extractor(JsSession& session, std::string_view code, std::string_view body);

base::Result<void> validate_result_object(const boost::json::value& value);
// The entry point of the result checks: one object or a non-empty array of
// them.
base::Result<void> validate_script_array(const boost::json::value& value);

}  // namespace velmora::services::usage_script
