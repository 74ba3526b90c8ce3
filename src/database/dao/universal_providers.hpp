#pragma once
// Providers shared by several tools, kept as one settings value.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "database/dao/store.hpp"

namespace velmora::records {
struct UniversalProvider;
}  // namespace velmora::records

namespace velmora::database {

using UniversalProviders = std::unordered_map<std::string, records::UniversalProvider>;

class UniversalProviderStore : public Store {
 public:
  using Store::Store;

  // Nothing stored gives none; a stored text that does not read is an error.
  Result<UniversalProviders> get_all_universal_providers() const;
  Result<std::optional<records::UniversalProvider>> get_universal_provider(std::string_view id) const;
};

}  // namespace velmora::database
