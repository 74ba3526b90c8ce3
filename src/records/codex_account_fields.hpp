/*
 * Maps the JSON keys of the Codex account store and of the sign-in answers to struct members, one
 * tuple of field entries per record. The engine walks a tuple from front to back, so entry order
 * is both the key order on writing and the element order of the positional array form. Each entry
 * also settles what a missing key means: an error, none or a default.
 */
#pragma once
// The field tables of the Codex account records. Included by
// codex_account.cpp, which instantiates their readers and writers, and by
// tests.

#include "records/codex_account.hpp"

namespace velmora::records {

template <>
struct Record<CodexAccountData> {
  using T = CodexAccountData;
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
  // Every entry has a default, so both {} and [] read as a store without accounts.
  static constexpr auto fields = std::tuple{
      field("version", &T::version).with_default(),
      field("accounts", &T::accounts).with_default(),
      field("default_account_id", &T::default_account_id).default_none(),
  };
};

template <>
struct Record<OAuthTokenResponse> {
  using T = OAuthTokenResponse;
  // refresh_token lacks default_none, which matters in the array form only: an object may omit it,
  // but a one-element array fails with invalid length 1.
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
  static constexpr auto fields = std::tuple{
      field("authorization_code", &T::authorization_code),
      field("code_verifier", &T::code_verifier),
  };
};

template <>
struct Record<OpenAiAuthClaim> {
  using T = OpenAiAuthClaim;
  static constexpr auto fields = std::tuple{
      field("chatgpt_account_id", &T::chatgpt_account_id).default_none(),
  };
};

template <>
struct Record<OrgClaim> {
  using T = OrgClaim;
  static constexpr auto fields = std::tuple{field("id", &T::id).default_none()};
};

template <>
struct Record<IdTokenClaims> {
  using T = IdTokenClaims;
  // Each claim may be missing, and claims outside this table are skipped on reading.
  static constexpr auto fields = std::tuple{
      field("chatgpt_account_id", &T::chatgpt_account_id).default_none(),
      field("email", &T::email).default_none(),
      field("organizations", &T::organizations).with_default(),
      field(kOpenAiAuthClaimKey, &T::auth).default_none(),
  };
};

}  // namespace velmora::records
