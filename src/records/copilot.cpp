/*
 * Instantiates the Copilot record readers and writers declared extern in the header, and defines
 * the default domain their table refers to.
 */
#include "records/copilot_fields.hpp"

namespace velmora::records {

// Called through the pointer in the GitHubAccountData table when a stored account lacks
// github_domain.
std::string default_github_domain() { return "github.com"; }

template struct RecordIO<GitHubUser>;
template struct RecordIO<GitHubAccountData>;
template struct RecordIO<CopilotAuthStore>;
template struct RecordIO<GitHubDeviceCodeResponse>;
template struct RecordIO<GitHubOAuthResponse>;
template struct RecordIO<CopilotTokenResponse>;
template struct RecordIO<QuotaDetail>;
template struct RecordIO<QuotaSnapshots>;
template struct RecordIO<CopilotEndpoints>;
template struct RecordIO<CopilotUsageResponse>;
template struct RecordIO<CopilotModelsResponseItem>;
template struct RecordIO<CopilotModelsResponse>;

}  // namespace velmora::records
