/*
 * Supplies the one instantiation of each Codex account record's reader and writer, matching the
 * extern template declarations in the header.
 */
#include "records/codex_account_fields.hpp"

namespace velmora::records {

template struct RecordIO<CodexAccountData>;
template struct RecordIO<CodexOAuthStore>;
template struct RecordIO<OAuthTokenResponse>;
template struct RecordIO<DeviceCodeResponse>;
template struct RecordIO<DevicePollSuccess>;
template struct RecordIO<OpenAiAuthClaim>;
template struct RecordIO<OrgClaim>;
template struct RecordIO<IdTokenClaims>;

}  // namespace velmora::records
