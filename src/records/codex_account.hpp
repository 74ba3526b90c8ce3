#pragma once
// ChatGPT accounts used to sign in to the Codex service: the account store
// file `codex_oauth_auth.json`, and what the identity provider answers
// during the device sign-in (device code, poll success, tokens, and the
// claims carried in the identity token).
//
// Token values are the user's secrets: they are carried as opaque strings
// and must never reach a log line.

#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/codec.hpp"

namespace velmora::records {

// The identity provider's namespaced claim key under which an identity
// token carries its auth claim. It is a field key of `IdTokenClaims` and so
// fixed when the program is built.
inline constexpr std::string_view kOpenAiAuthClaimKey = "https://api.openai.com/auth";

// One signed-in ChatGPT account of the store.
struct CodexAccountData {
  std::string account_id;
  std::optional<std::string> email;
  std::string refresh_token;
  std::int64_t authenticated_at = 0;
};

// The whole of `codex_oauth_auth.json`.
struct CodexOAuthStore {
  std::uint32_t version = 0;
  OrderedMap<CodexAccountData> accounts;
  std::optional<std::string> default_account_id;
};

// The token endpoint's answer, to a device-code exchange and to a refresh.
struct OAuthTokenResponse {
  std::string access_token;
  std::optional<std::string> refresh_token;
  std::optional<std::string> id_token;
  std::optional<std::int64_t> expires_in;
};

// The answer that starts a device sign-in. The polling interval is kept as
// the server gives it (a number or a string of digits); the sign-in flow
// interprets it.
struct DeviceCodeResponse {
  std::string device_auth_id;
  std::string user_code;
  std::optional<boost::json::value> interval;
  std::optional<std::uint64_t> expires_in;
};

// The body of a successful device poll.
struct DevicePollSuccess {
  std::string authorization_code;
  std::string code_verifier;
};

struct OpenAiAuthClaim {
  std::optional<std::string> chatgpt_account_id;
};

struct OrgClaim {
  std::optional<std::string> id;
};

// The claims of an identity token (its decoded middle segment).
struct IdTokenClaims {
  std::optional<std::string> chatgpt_account_id;
  std::optional<std::string> email;
  std::vector<OrgClaim> organizations;
  std::optional<OpenAiAuthClaim> auth;
};

template <>
struct Record<CodexAccountData> {
  using T = CodexAccountData;
  static constexpr std::string_view name = "CodexAccountData";
  static constexpr auto fields = std::tuple{
      field("account_id", &T::account_id),
      field("email", &T::email).default_none(),
      field("refresh_token", &T::refresh_token),
      field("authenticated_at", &T::authenticated_at),
  };
};

template <>
struct Record<CodexOAuthStore> {
  using T = CodexOAuthStore;
  static constexpr std::string_view name = "CodexOAuthStore";
  static constexpr auto fields = std::tuple{
      field("version", &T::version).with_default(),
      field("accounts", &T::accounts).with_default(),
      field("default_account_id", &T::default_account_id).default_none(),
  };
};

template <>
struct Record<OAuthTokenResponse> {
  using T = OAuthTokenResponse;
  static constexpr std::string_view name = "OAuthTokenResponse";
  static constexpr auto fields = std::tuple{
      field("access_token", &T::access_token),
      field("refresh_token", &T::refresh_token),
      field("id_token", &T::id_token).default_none(),
      field("expires_in", &T::expires_in).default_none(),
  };
};

template <>
struct Record<DeviceCodeResponse> {
  using T = DeviceCodeResponse;
  static constexpr std::string_view name = "DeviceCodeResponse";
  static constexpr auto fields = std::tuple{
      field("device_auth_id", &T::device_auth_id),
      field("user_code", &T::user_code),
      field("interval", &T::interval).default_none(),
      field("expires_in", &T::expires_in).default_none(),
  };
};

template <>
struct Record<DevicePollSuccess> {
  using T = DevicePollSuccess;
  static constexpr std::string_view name = "DevicePollSuccess";
  static constexpr auto fields = std::tuple{
      field("authorization_code", &T::authorization_code),
      field("code_verifier", &T::code_verifier),
  };
};

template <>
struct Record<OpenAiAuthClaim> {
  using T = OpenAiAuthClaim;
  static constexpr std::string_view name = "OpenAiAuthClaim";
  static constexpr auto fields = std::tuple{
      field("chatgpt_account_id", &T::chatgpt_account_id).default_none(),
  };
};

template <>
struct Record<OrgClaim> {
  using T = OrgClaim;
  static constexpr std::string_view name = "OrgClaim";
  static constexpr auto fields = std::tuple{field("id", &T::id).default_none()};
};

template <>
struct Record<IdTokenClaims> {
  using T = IdTokenClaims;
  static constexpr std::string_view name = "IdTokenClaims";
  static constexpr auto fields = std::tuple{
      field("chatgpt_account_id", &T::chatgpt_account_id).default_none(),
      field("email", &T::email).default_none(),
      field("organizations", &T::organizations).with_default(),
      field(kOpenAiAuthClaimKey, &T::auth).default_none(),
  };
};

}  // namespace velmora::records
