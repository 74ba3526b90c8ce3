#include "records/codex_account.hpp"

#include "records/registry.hpp"

namespace velmora::records {

void add_codex_account_records(std::vector<RecordEntry>& out) {
  out.push_back(entry<CodexOAuthStore>("CodexOAuthStore"));
  out.push_back(entry<CodexAccountData>("CodexAccountData"));
  out.push_back(entry<OAuthTokenResponse>("OAuthTokenResponse"));
  out.push_back(entry<DeviceCodeResponse>("DeviceCodeResponse"));
  out.push_back(entry<DevicePollSuccess>("DevicePollSuccess"));
  out.push_back(entry<IdTokenClaims>("IdTokenClaims"));
  out.push_back(entry<OpenAiAuthClaim>("OpenAiAuthClaim"));
  out.push_back(entry<OrgClaim>("OrgClaim"));
}

}  // namespace velmora::records
