#include "records/copilot.hpp"

#include "records/registry.hpp"

namespace velmora::records {

std::string default_github_domain() { return "github.com"; }

void add_copilot_records(std::vector<RecordEntry>& out) {
  out.push_back(entry<CopilotAuthStore>("CopilotAuthStore"));
  out.push_back(entry<GitHubAccountData>("GitHubAccountData"));
  out.push_back(entry<GitHubUser>("GitHubUser"));
  out.push_back(entry<GitHubDeviceCodeResponse>("GitHubDeviceCodeResponse"));
  out.push_back(entry<GitHubOAuthResponse>("GitHubOAuthResponse"));
  out.push_back(entry<CopilotTokenResponse>("CopilotTokenResponse"));
  out.push_back(entry<CopilotUsageResponse>("CopilotUsageResponse"));
  out.push_back(entry<QuotaSnapshots>("QuotaSnapshots"));
  out.push_back(entry<QuotaDetail>("QuotaDetail"));
  out.push_back(entry<CopilotEndpoints>("CopilotEndpoints"));
  out.push_back(entry<CopilotModelsResponse>("CopilotModelsResponse"));
  out.push_back(entry<CopilotModelsResponseItem>("CopilotModelsResponseItem"));
}

}  // namespace velmora::records
