/*
 * Holds the rules between a usage script and the program: what is filled into its text, which URLs
 * its request may use and what shape its answer must have. URLs go through one parser that
 * normalises scheme, host and port, so the base URL and the request URL can be compared part by
 * part even when they are spelled differently. The engine wrappers choose a localized message by
 * the step that failed, and the validators stop at the first fault they find. No state is kept
 * between calls.
 */
#include "services/usage_script/contract.hpp"

#include <arpa/inet.h>

#include <boost/json/value.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include <array>
#include <cctype>
#include <charconv>

#include "base/unicode.hpp"
#include "json/reader.hpp"
#include "services/usage_script/js_engine.hpp"
#include "services/usage_script/messages.hpp"

namespace velmora::services::usage_script {

namespace {

using msg::localized;

// The search resumes after the inserted text, so a replacement that contains `from` is not
// expanded again and the loop ends. `from` must not be empty, since an empty string matches at
// every position.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    pos += to.size();
  }
}

// The special schemes of the URL standard; their hosts are decoded, lowercased and read as IPv4
// where they look like it. Expects the scheme in lower case.
bool is_special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

// "file" and unknown schemes have no default, so their port is known only when the URL writes one.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// One part of an IPv4 host as the URL standard reads it: decimal, "0x" hex
// or "0" octal.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int base = 10;
  // "0x7f" reads as 127 and "010" as 8, while "08" fails because 8 is not an octal digit.
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    base = 16;
    part.remove_prefix(2);
    // A bare "0x" counts as zero, as in the URL standard.
    if (part.empty()) return 0;
  } else if (part.size() >= 2 && part[0] == '0') {
    base = 8;
    part.remove_prefix(1);
  }
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value, base);
  // The end check refuses trailing characters such as the "a" in "12a"; a number too large for 64
  // bits arrives as an error code.
  if (ec != std::errc() || end != part.data() + part.size()) return std::nullopt;
  return value;
}

// Decides from the last label, ignoring one trailing dot, whether a host must be an IPv4 address.
// "example.1" therefore goes to parse_ipv4 and is refused there instead of passing as a name.
bool ends_in_number(std::string_view host) {
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  auto dot = host.rfind('.');
  std::string_view last = dot == std::string_view::npos ? host : host.substr(dot + 1);
  if (last.empty()) return false;
  if (last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return ipv4_number(last).has_value() && last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X');
}

std::expected<std::string, std::string> parse_ipv4(std::string_view host) {
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  std::array<std::uint64_t, 4> parts{};
  std::size_t count = 0;
  while (true) {
    auto dot = host.find('.');
    // Reached with four parts stored and another still to read; returning here keeps the write
    // below inside the array.
    if (count == 4) return std::unexpected(std::string("invalid IPv4 address"));
    auto n = ipv4_number(host.substr(0, dot));
    if (!n) return std::unexpected(std::string("invalid IPv4 address"));
    parts[count++] = *n;
    if (dot == std::string_view::npos) break;
    host.remove_prefix(dot + 1);
  }
  for (std::size_t i = 0; i + 1 < count; ++i)
    if (parts[i] > 255) return std::unexpected(std::string("invalid IPv4 address"));
  // The last part fills all the bytes the earlier ones leave. With two parts it covers three bytes
  // and must be below 2^24; with four it must be below 256. `count` is at least 1 here, so the
  // shift is at most 32.
  std::uint64_t limit = 1ull << (8 * (5 - count));
  if (parts[count - 1] >= limit) return std::unexpected(std::string("invalid IPv4 address"));
  std::uint64_t address = parts[count - 1];
  // For "127.1" the last part gives 1 and the first adds 127 << 24, which makes 2130706433.
  for (std::size_t i = 0; i + 1 < count; ++i) address += parts[i] << (8 * (3 - i));
  return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 255) + "." +
         std::to_string((address >> 8) & 255) + "." + std::to_string(address & 255);
}

// Brings a host to one spelling, since the later checks compare hosts as plain strings.
std::expected<std::string, std::string> normalise_host(std::string_view scheme, std::string_view raw) {
  if (!raw.empty() && raw.front() == '[') {
    std::string inner(raw.substr(1, raw.size() - 2));
    in6_addr address{};
    // The trip through the binary form shortens an address: "[0:0:0:0:0:0:0:1]" comes back as
    // "[::1]", the spelling is_localhost_url looks for.
    if (inet_pton(AF_INET6, inner.c_str(), &address) != 1) return std::unexpected(std::string("invalid IPv6 address"));
    std::array<char, INET6_ADDRSTRLEN> text{};
    inet_ntop(AF_INET6, &address, text.data(), text.size());
    return "[" + std::string(text.data()) + "]";
  }
  // Other schemes keep the host as written, including its case and escapes.
  if (!is_special(scheme)) return std::string(raw);
  std::string host;
  // Percent-escapes in a special host are decoded before it is read.
  for (std::size_t i = 0; i < raw.size(); ++i) {
    // Decodes once only: "%2541" becomes "%41", and the "%" left over is refused below.
    if (raw[i] == '%' && i + 2 < raw.size() && std::isxdigit(static_cast<unsigned char>(raw[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(raw[i + 2]))) {
      host.push_back(static_cast<char>(std::stoi(std::string(raw.substr(i + 1, 2)), nullptr, 16)));
      i += 2;
    } else {
      host.push_back(raw[i]);
    }
  }
  // Lowercasing follows the decoding so that an escaped capital such as "%41" is folded too.
  host = base::ascii_lowercase(host);
  // Tested on the decoded text, so a "/" or "@" written as an escape cannot end up in the host.
  if (host.find_first_of(" #%/:<>?@[\\]^|") != std::string::npos)
    return std::unexpected(std::string("invalid domain character"));
  if (ends_in_number(host)) return parse_ipv4(host);
  return host;
}

// Percent-escapes the bytes the URI syntax does not allow in a path, a
// query or a fragment.
std::string escape_lenient(std::string_view text) {
  // "%" is allowed so that existing escapes are not escaped twice; a stray one is left for the URL
  // parser to refuse. Braces are not in the list, so "{{userId}}" turns into "%7B%7BuserId%7D%7D".
  static constexpr std::string_view kAllowed = "-._~:/?#@!$&'()*+,;=%";
  std::string out;
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (std::isalnum(c) || kAllowed.find(ch) != std::string_view::npos) {
      out.push_back(ch);
    } else {
      static constexpr char kHex[] = "0123456789ABCDEF";
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

}  // namespace

// A placeholder whose optional value is absent stays in the text, while a value that is present
// but empty removes it.
std::string substitute_script_variables(std::string_view code, std::string_view api_key, std::string_view base_url,
                                        const std::optional<std::string>& access_token,
                                        const std::optional<std::string>& user_id) {
  std::string out(code);
  replace_all(out, "{{apiKey}}", api_key);
  replace_all(out, "{{baseUrl}}", base_url);
  if (access_token) replace_all(out, "{{accessToken}}", *access_token);
  if (user_id) replace_all(out, "{{userId}}", *user_id);
  return out;
}

std::expected<ScriptUrl, std::string> parse_script_url(std::string_view text) {
  // Leading and trailing C0 controls and spaces go, and so do tabs and line
  // breaks anywhere.
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  std::string cleaned;
  for (char c : text)
    if (c != '\t' && c != '\n' && c != '\r') cleaned.push_back(c);
  // Path, query and fragment take any character, escaped where the URI
  // syntax does not allow it ("{{userId}}" left in a URL still goes out).
  std::size_t rest = cleaned.find("://");
  rest = rest == std::string::npos ? cleaned.find(':') : cleaned.find_first_of("/?#", rest + 3);
  if (rest != std::string::npos) cleaned = cleaned.substr(0, rest) + escape_lenient(cleaned.substr(rest));
  auto parsed = boost::urls::parse_uri(cleaned);
  if (!parsed) {
    auto colon = cleaned.find(':');
    bool has_scheme = colon != std::string::npos && colon > 0 && std::isalpha(static_cast<unsigned char>(cleaned[0]));
    return std::unexpected(has_scheme ? "invalid URL: " + parsed.error().message()
                                      : std::string("relative URL without a base"));
  }
  const boost::urls::url_view& u = *parsed;
  ScriptUrl out;
  out.scheme = base::ascii_lowercase(u.scheme());
  if (u.has_authority()) {
    // IPv6 hosts keep their brackets here.
    auto host = normalise_host(out.scheme, u.encoded_host());
    if (!host) return std::unexpected(host.error());
    // Only "file" among the special schemes may have an empty host.
    if (is_special(out.scheme) && out.scheme != "file" && host->empty())
      return std::unexpected(std::string("empty host"));
    out.host = std::move(*host);
    // A colon with nothing after it counts as no port.
    if (u.has_port() && !u.port().empty()) {
      unsigned long value = 0;
      for (char c : u.port()) {
        value = value * 10 + static_cast<unsigned long>(c - '0');
        // Checked after every digit, so a long run of digits cannot overflow `value`.
        if (value > 65535) return std::unexpected(std::string("port out of range"));
      }
      // Dropping the default makes an explicit ":443" on https equal to none. For a scheme without
      // a default the comparison is unequal and the port is kept.
      if (default_port(out.scheme) != value) out.port = static_cast<std::uint16_t>(value);
    }
  } else if (is_special(out.scheme) && out.scheme != "file") {
    // "https:example.com" parses as a scheme and a path, and ends up here.
    return std::unexpected(std::string("missing host"));
  }
  return out;
}

// Expects a URL from parse_script_url, whose normalised host makes the literal comparisons work.
// Names are not resolved, so another name that points to this machine does not count.
bool is_localhost_url(const ScriptUrl& url) {
  if (!url.host) return false;
  const std::string& host = *url.host;
  // Hosts of schemes that are not special keep their case, hence the lowercasing here.
  if (base::ascii_lowercase(host) == "localhost") return true;
  if (host == "[::1]") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  return false;
}

// An absent template type is not custom, so the stricter URL checks apply to it.
bool is_custom_template(const std::optional<std::string>& template_type) {
  return template_type && *template_type == "custom";
}

base::Result<void> validate_base_url(std::string_view base_url) {
  if (base_url.empty()) return std::unexpected(localized(msg::kBaseUrlEmpty));
  auto url = parse_script_url(base_url);
  if (!url) return std::unexpected(localized(msg::kBaseUrlInvalid, {url.error()}));
  if (url->scheme != "https" && !is_localhost_url(*url)) return std::unexpected(localized(msg::kBaseUrlHttpsRequired));
  if (!url->host) return std::unexpected(localized(msg::kBaseUrlHostnameMissing));
  if (url->host->empty()) return std::unexpected(localized(msg::kBaseUrlHostnameEmpty));
  return {};
}

// A custom script's URL only has to parse. For the other templates it must also use https or point
// to localhost and, when there is a base URL, share its host and effective port.
base::Result<void> validate_request_url(std::string_view request_url, std::string_view base_url, bool custom) {
  auto request = parse_script_url(request_url);
  if (!request) return std::unexpected(localized(msg::kRequestUrlInvalid, {request.error()}));
  if (custom) return {};
  if (request->scheme != "https" && !is_localhost_url(*request))
    return std::unexpected(localized(msg::kRequestHttpsRequired));
  if (base_url.empty()) return {};
  auto base = parse_script_url(base_url);
  if (!base) return std::unexpected(localized(msg::kBaseUrlInvalid, {base.error()}));
  // The match is exact on the normalised hosts, so a subdomain of the base host is a different
  // host.
  if (request->host != base->host)
    return std::unexpected(localized(msg::kRequestHostMismatch,
                                     {request->host.value_or("unknown"), base->host.value_or("unknown")}));
  auto port_of = [](const ScriptUrl& u) { return u.port ? u.port : default_port(u.scheme); };
  auto request_port = port_of(*request);
  auto base_port = port_of(*base);
  if (!request_port || !base_port) return std::unexpected(localized(msg::kRequestPortUnknown));
  if (*request_port != *base_port)
    return std::unexpected(
        localized(msg::kRequestPortMismatch, {std::to_string(*request_port), std::to_string(*base_port)}));
  return {};
}

// Returns the request as JSON text and leaves reading its fields to the caller. Steps without a
// message of their own are reported as a failure to serialize.
base::Result<std::string> eval_request_config(JsSession& session, std::string_view code) {
  auto text = session.request_json(code);
  if (text) return std::move(*text);
  const JsFailure& f = text.error();
  switch (f.step) {
    case JsStep::Evaluate: return std::unexpected(localized(msg::kConfigParseFailed, {f.message}));
    case JsStep::MemberMissing: return std::unexpected(localized(msg::kRequestMissing, {f.message}));
    case JsStep::SerializeNone: return std::unexpected(localized(msg::kSerializeNone));
    case JsStep::GetString: return std::unexpected(localized(msg::kGetStringFailed, {f.message}));
    default: return std::unexpected(localized(msg::kRequestSerializeFailed, {f.message}));
  }
}

base::Result<boost::json::value> run_extractor(JsSession& session, std::string_view code, std::string_view body) {
  auto text = session.extract_json(code, body);
  if (!text) {
    const JsFailure& f = text.error();
    switch (f.step) {
      // The second evaluation of the same script has its own message, which tells it apart from a
      // failure in eval_request_config.
      case JsStep::Evaluate: return std::unexpected(localized(msg::kConfigReparseFailed, {f.message}));
      case JsStep::MemberMissing: return std::unexpected(localized(msg::kExtractorMissing, {f.message}));
      case JsStep::ParseResponse: return std::unexpected(localized(msg::kResponseParseFailed, {f.message}));
      case JsStep::Call: return std::unexpected(localized(msg::kExtractorExecFailed, {f.message}));
      case JsStep::SerializeNone: return std::unexpected(localized(msg::kSerializeNone));
      case JsStep::GetString: return std::unexpected(localized(msg::kGetStringFailed, {f.message}));
      default: return std::unexpected(localized(msg::kResultSerializeFailed, {f.message}));
    }
  }
  auto value = json::parse(*text);
  // A failure to read the extractor's text back.
  if (!value) return std::unexpected(localized(msg::kJsonParseFailed, {value.error().to_string()}));
  return std::move(*value);
}

// Every member is optional, null counts as absent and unknown members are ignored. A member that
// is present must have its exact JSON type: a `remaining` of "5" is text and fails.
base::Result<void> validate_result_object(const boost::json::value& value) {
  const auto* object = value.if_object();
  if (!object) return std::unexpected(localized(msg::kMustReturnObject));
  enum class Kind { Bool, Text, Number };
  struct Member {
    std::string_view key;
    Kind kind;
    const msg::Localized* error;
  };
  static constexpr std::array<Member, 8> kMembers = {{
      {"isValid", Kind::Bool, &msg::kIsValidTypeError},
      {"invalidMessage", Kind::Text, &msg::kInvalidMessageTypeError},
      {"remaining", Kind::Number, &msg::kRemainingTypeError},
      {"unit", Kind::Text, &msg::kUnitTypeError},
      {"total", Kind::Number, &msg::kTotalTypeError},
      {"used", Kind::Number, &msg::kUsedTypeError},
      {"planName", Kind::Text, &msg::kPlanNameTypeError},
      {"extra", Kind::Text, &msg::kExtraTypeError},
  }};
  // The table's order decides which error is shown when several members are wrong.
  for (const auto& m : kMembers) {
    const auto* member = object->if_contains(m.key);
    if (!member || member->is_null()) continue;
    bool ok = m.kind == Kind::Bool ? member->is_bool() : m.kind == Kind::Text ? member->is_string() : member->is_number();
    if (!ok) return std::unexpected(localized(*m.error));
  }
  return {};
}

// Accepts one object or a non-empty array of them.
base::Result<void> validate_script_array(const boost::json::value& value) {
  const auto* array = value.if_array();
  if (!array) return validate_result_object(value);
  if (array->empty()) return std::unexpected(localized(msg::kEmptyArray));
  for (std::size_t i = 0; i < array->size(); ++i) {
    auto checked = validate_result_object((*array)[i]);
    if (!checked) {
      std::string index = std::to_string(i);
      // The inner text fills the same place in both language versions of the outer message, so it
      // carries both languages. The index counts from zero.
      std::string inner = checked.error().zh() + " (" + checked.error().en() + ")";
      return std::unexpected(localized(msg::kArrayValidationFailed, {index, inner}));
    }
  }
  return {};
}

}  // namespace velmora::services::usage_script
