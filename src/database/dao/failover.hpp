#pragma once
// A tool's failover queue: the providers flagged `in_failover_queue`, in
// sort-index order. It has no table of its own.

#include <string_view>
#include <vector>

#include "database/dao/store.hpp"

namespace velmora::records {
struct FailoverQueueItem;
struct Provider;
}  // namespace velmora::records

namespace velmora::database {

class FailoverStore : public Store {
 public:
  using Store::Store;

  Result<std::vector<records::FailoverQueueItem>> get_failover_queue(std::string_view app_type) const;
  Result<void> add_to_failover_queue(std::string_view app_type, std::string_view provider_id) const;
  // Also clears the provider's health record.
  Result<void> remove_from_failover_queue(std::string_view app_type, std::string_view provider_id) const;
  // The tool's providers that are not in the queue, in display order.
  Result<std::vector<records::Provider>> get_available_providers_for_failover(std::string_view app_type) const;
};

}  // namespace velmora::database
