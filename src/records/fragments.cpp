#include "records/fragments.hpp"

#include "records/registry.hpp"

namespace velmora::records {

void add_fragment_records(std::vector<RecordEntry>& out) {
  out.push_back(entry<OpenCodeProviderConfig>("OpenCodeProviderConfig"));
  out.push_back(entry<OpenCodeProviderOptions>("OpenCodeProviderOptions"));
  out.push_back(entry<OpenCodeModel>("OpenCodeModel"));
  out.push_back(entry<OpenCodeModelLimit>("OpenCodeModelLimit"));
  out.push_back(entry<OpenClawProviderConfig>("OpenClawProviderConfig"));
  out.push_back(entry<OpenClawModelEntry>("OpenClawModelEntry"));
  out.push_back(entry<OpenClawModelCost>("OpenClawModelCost"));
  out.push_back(entry<OpenClawAgentsDefaults>("OpenClawAgentsDefaults"));
  out.push_back(entry<OpenClawDefaultModel>("OpenClawDefaultModel"));
  out.push_back(entry<OpenClawModelCatalogEntry>("OpenClawModelCatalogEntry"));
  // The `catalog` argument: model reference to catalogue entry.
  out.push_back(entry<OpenClawModelCatalog>("OpenClawModelCatalog"));
  out.push_back(entry<OpenClawToolsConfig>("OpenClawToolsConfig"));
  out.push_back(entry<OpenClawEnvConfig>("OpenClawEnvConfig"));
  out.push_back(entry<HermesModelConfig>("HermesModelConfig"));
}

}  // namespace velmora::records
