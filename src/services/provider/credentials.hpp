#pragma once
// A provider's endpoint and key, whatever tool it belongs to: each tool
// keeps them in another place of its settings. Used by the usage and
// balance queries and when a provider is saved.

#include <boost/json/value.hpp>

#include <initializer_list>
#include <string>
#include <string_view>

#include "records/enums.hpp"
#include "records/provider.hpp"
#include "services/provider/other_tools.hpp"

namespace velmora::services::provider {

// Either text may be empty; `base_url` never ends with "/".
struct ProviderCredentials {
  std::string base_url;
  std::string api_key;
  friend bool operator==(const ProviderCredentials&, const ProviderCredentials&) = default;
};

// The first of the keys whose member is a non-empty text, unchanged; the
// empty text when the value is not an object or none qualifies.
std::string first_non_empty_string(const boost::json::value* value, std::initializer_list<std::string_view> keys);

// Never fails: whatever is missing, misplaced or mistyped is an empty text.
// Grok Build's settings are read through its adapter (none: empty texts);
// its key may come from the environment variable its model entry names.
ProviderCredentials extract_provider_credentials(const records::Provider& provider, records::AppType app,
                                                 OtherToolAdapters* other_tools);

}  // namespace velmora::services::provider
