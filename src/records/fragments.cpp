/*
 * Holds the one explicit instantiation of each fragment reader and writer that fragments.hpp
 * declares `extern template`; a new fragment record needs its field table, its extern declaration
 * and its line here, or linking fails.
 */
#include "records/fragments_fields.hpp"

namespace velmora::records {

template struct RecordIO<OpenCodeModelLimit>;
template struct RecordIO<OpenCodeModel>;
template struct RecordIO<OpenCodeProviderOptions>;
template struct RecordIO<OpenCodeProviderConfig>;
template struct RecordIO<OpenClawModelCost>;
template struct RecordIO<OpenClawModelEntry>;
template struct RecordIO<OpenClawProviderConfig>;
template struct RecordIO<OpenClawDefaultModel>;
template struct RecordIO<OpenClawModelCatalogEntry>;
template struct RecordIO<OpenClawAgentsDefaults>;
template struct RecordIO<OpenClawToolsConfig>;
template struct RecordIO<OpenClawEnvConfig>;
template struct RecordIO<HermesModelConfig>;

}  // namespace velmora::records
