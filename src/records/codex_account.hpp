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

#include "records/io.hpp"

namespace velmora::records {

// The identity provider's namespaced claim key under which an identity
// token carries its auth claim. It is a field key of `IdTokenClaims` and so
// fixed when the program is built.
inline constexpr std::string_view kOpenAiAuthClaimKey = "https://api.openai.com/auth";

// One signed-in ChatGPT account of the store.
struct CodexAccountData {
  static constexpr std::string_view record_name = "CodexAccountData";
  std::string account_id;
  std::optional<std::string> email;
  std::string refresh_token;
  std::int64_t authenticated_at = 0;
};

// The whole of `codex_oauth_auth.json`.
struct CodexOAuthStore {
  static constexpr std::string_view record_name = "CodexOAuthStore";
  std::uint32_t version = 0;
  OrderedMap<CodexAccountData> accounts;
  std::optional<std::string> default_account_id;
};

// The token endpoint's answer, to a device-code exchange and to a refresh.
struct OAuthTokenResponse {
  static constexpr std::string_view record_name = "OAuthTokenResponse";
  std::string access_token;
  std::optional<std::string> refresh_token;
  std::optional<std::string> id_token;
  std::optional<std::int64_t> expires_in;
};

// The answer that starts a device sign-in. The polling interval is kept as
// the server gives it (a number or a string of digits); the sign-in flow
// interprets it.
struct DeviceCodeResponse {
  static constexpr std::string_view record_name = "DeviceCodeResponse";
  std::string device_auth_id;
  std::string user_code;
  std::optional<boost::json::value> interval;
  std::optional<std::uint64_t> expires_in;
};

// The body of a successful device poll.
struct DevicePollSuccess {
  static constexpr std::string_view record_name = "DevicePollSuccess";
  std::string authorization_code;
  std::string code_verifier;
};

struct OpenAiAuthClaim {
  static constexpr std::string_view record_name = "OpenAiAuthClaim";
  std::optional<std::string> chatgpt_account_id;
};

struct OrgClaim {
  static constexpr std::string_view record_name = "OrgClaim";
  std::optional<std::string> id;
};

// The claims of an identity token (its decoded middle segment).
struct IdTokenClaims {
  static constexpr std::string_view record_name = "IdTokenClaims";
  std::optional<std::string> chatgpt_account_id;
  std::optional<std::string> email;
  std::vector<OrgClaim> organizations;
  std::optional<OpenAiAuthClaim> auth;
};

// ---------------------------------------------------------------- readers and writers (codex_account.cpp)

extern template struct RecordIO<CodexAccountData>;
extern template struct RecordIO<CodexOAuthStore>;
extern template struct RecordIO<OAuthTokenResponse>;
extern template struct RecordIO<DeviceCodeResponse>;
extern template struct RecordIO<DevicePollSuccess>;
extern template struct RecordIO<OpenAiAuthClaim>;
extern template struct RecordIO<OrgClaim>;
extern template struct RecordIO<IdTokenClaims>;

}  // namespace velmora::records
