/*
 * Splits absolute URLs into their parts and prepares URL text for other uses, such as log lines.
 * parse_url() leaves the grammar to Boost.URL and then normalises: scheme in lower case, default
 * port left out, percent escapes kept. redact_url_for_log() works on the raw text instead, so it
 * also handles URLs that would not parse.
 */
#include "proxy/clients/url.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include <algorithm>
#include <array>

#include "base/unicode.hpp"
#include "proxy/clients/header_map.hpp"

namespace velmora::proxy {

namespace {

// For these schemes parse_url() lowercases the host and refuses an empty one.
bool is_special(std::string_view scheme) noexcept {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp";
}

int hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool has_scheme_prefix(std::string_view text) {
  auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!alpha(text[0])) return false;
  for (std::size_t i = 1; i < colon; ++i) {
    char c = text[i];
    if (!alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

}  // namespace

std::optional<std::uint16_t> default_port(std::string_view scheme) noexcept {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

std::expected<UrlParts, std::string> parse_url(std::string_view text) {
  auto parsed = boost::urls::parse_uri(text);
  if (!parsed) {
    if (!has_scheme_prefix(text)) return std::unexpected(std::string("relative URL without a base"));
    return std::unexpected(std::string("invalid URL: ") + parsed.error().message());
  }
  const boost::urls::url_view& u = *parsed;
  UrlParts out;
  out.scheme = base::ascii_lowercase(u.scheme());
  if (u.has_authority()) {
    std::string_view host = u.encoded_host();
    out.host = is_special(out.scheme) ? base::ascii_lowercase(host) : std::string(host);
    if (u.has_port() && !u.port().empty()) {
      std::string_view digits = u.port();
      unsigned long value = 0;
      for (char c : digits) {
        value = value * 10 + static_cast<unsigned long>(c - '0');
        // Tested after each digit, so a long run of digits cannot overflow; 65536 fails at its
        // last digit.
        if (value > 65535) return std::unexpected(std::string("invalid port number"));
      }
      auto port = static_cast<std::uint16_t>(value);
      // https with 443 stores no port, http with 443 keeps it. A scheme without a default compares
      // unequal to any number, so its port is kept.
      if (default_port(out.scheme) != port) out.port = port;
    }
    out.user = u.encoded_user();
    out.password = u.encoded_password();
  }
  // Also catches a special scheme with no authority at all, where the host was never set.
  if (is_special(out.scheme) && out.host.empty()) return std::unexpected(std::string("empty host"));
  out.path = u.encoded_path();
  // A bare "?" gives an empty query, which stays distinct from having none.
  if (u.has_query()) out.query = std::string(u.encoded_query());
  return out;
}

// "[::1]" becomes "::1". The result is a view into the argument and lives no longer than its text.
std::string_view host_without_brackets(std::string_view host) noexcept {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must be inside the text. "%6B" gives 6 * 16 + 11 = 107, the letter k; an
    // incomplete or malformed escape such as "%4" or "%zz" is copied unchanged.
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hex_value(text[i + 1]);
      int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

std::string redact_url_for_log(std::string_view url) {
  static constexpr std::array<std::string_view, 4> kSecretParams = {"key", "api_key", "access_token", "token"};
  std::string out;
  // User information never reaches a log line.
  auto scheme_end = url.find("://");
  if (scheme_end != std::string_view::npos) {
    auto authority_start = scheme_end + 3;
    auto authority_end = url.find_first_of("/?#", authority_start);
    std::string_view authority = url.substr(authority_start, authority_end - authority_start);
    // The last "@" is the one that counts, as a password may contain another. An "@" in the path
    // or query lies outside the authority and is left alone.
    auto at = authority.rfind('@');
    if (at != std::string_view::npos) {
      out.append(url.substr(0, authority_start));
      url.remove_prefix(authority_start + at + 1);
    }
  }
  auto q = url.find('?');
  if (q == std::string_view::npos) {
    out.append(url);
    return out;
  }
  out.append(url.substr(0, q + 1));
  std::string_view rest = url.substr(q + 1);
  std::string_view fragment;
  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    // Split off first so that masking the last parameter does not swallow the fragment, which is
    // put back at the end.
    fragment = rest.substr(hash);
    rest = rest.substr(0, hash);
  }
  bool first = true;
  while (true) {
    auto amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    if (!first) out.push_back('&');
    first = false;
    auto eq = pair.find('=');
    // The name is decoded and lowercased only for the comparison, so "%6Bey=abc" is recognised and
    // printed as "%6Bey=***". A name without "=" has no value to mask and is copied as it is.
    std::string name = base::ascii_lowercase(percent_decode(pair.substr(0, eq)));
    bool secret = std::find(kSecretParams.begin(), kSecretParams.end(), name) != kSecretParams.end();
    if (secret && eq != std::string_view::npos) {
      out.append(pair.substr(0, eq + 1)).append("***");
    } else {
      out.append(pair);
    }
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  out.append(fragment);
  return out;
}

}  // namespace velmora::proxy
