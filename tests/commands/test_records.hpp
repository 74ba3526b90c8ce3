#pragma once
// The argument records the dispatcher tests bind, by the names the tests use.

#include "records/command_args.hpp"
#include "records/fragments.hpp"
#include "records/provider.hpp"

namespace velmora::commands::testing {

using LogFiltersT = records::LogFilters;
using ProviderT = records::Provider;
using DeleteSessionRequestT = records::DeleteSessionRequest;
using CatalogEntryT = records::OpenClawModelCatalogEntry;
using WslShellT = records::WslShellPreferenceInput;
using OpenClawEnvT = records::OpenClawEnvConfig;

}  // namespace velmora::commands::testing
