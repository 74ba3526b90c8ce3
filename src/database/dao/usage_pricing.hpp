#pragma once
// The model price table as the price editor of the usage screens sees it:
// list, write one row whole, delete one row. Prices are decimal texts in US
// dollars per million tokens, stored exactly as given.

#include <optional>
#include <string>
#include <vector>

#include "database/dao/store.hpp"
#include "records/usage_stats.hpp"

namespace velmora::database {

class ModelPriceListStore : public Store {
 public:
  using Store::Store;

  // Every row ordered by display name; none when the table does not exist
  // (a failure to ask counts as not existing).
  Result<std::optional<std::vector<records::ModelPricing>>> list_model_pricing() const;
  // INSERT OR REPLACE of the whole row; "更新模型定价失败: {}" on failure.
  Result<void> upsert_model_pricing(const records::ModelPricing& row) const;
  // Deleting an id without a row succeeds; "删除模型定价失败: {}" on failure.
  Result<void> delete_model_pricing(const std::string& model_id) const;
};

}  // namespace velmora::database
