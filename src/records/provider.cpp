/*
 * Holds the explicit instantiations that answer the `extern template` lines of provider.hpp. The
 * tables must be included first, since RecordIO is built from them; a record declared extern there
 * but absent here fails at link time.
 */
#include "records/provider_fields.hpp"

namespace velmora::records {

template struct RecordIO<VelmoraProviderBinding>;
template struct RecordIO<CustomEndpoint>;
template struct RecordIO<ClaudeDesktopModelRoute>;
template struct RecordIO<UsageScript>;
template struct RecordIO<AuthBinding>;
template struct RecordIO<CodexChatReasoningConfig>;
template struct RecordIO<LocalProxyRequestOverrides>;
template struct RecordIO<ProviderMeta>;
template struct RecordIO<Provider>;
template struct RecordIO<ProviderSortUpdate>;
template struct RecordIO<UniversalProviderApps>;
template struct RecordIO<ClaudeModelConfig>;
template struct RecordIO<CodexModelConfig>;
template struct RecordIO<GeminiModelConfig>;
template struct RecordIO<UniversalProviderModels>;
template struct RecordIO<UniversalProvider>;

}  // namespace velmora::records
