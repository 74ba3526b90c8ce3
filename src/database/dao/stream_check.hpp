#pragma once
// Stream-check results (`stream_check_logs`) and the stream-check settings.

#include <cstdint>
#include <string_view>

#include "database/dao/store.hpp"

namespace velmora::records {
struct StreamCheckConfig;
struct StreamCheckResult;
}  // namespace velmora::records

namespace velmora::database {

class StreamCheckStore : public Store {
 public:
  using Store::Store;

  // The new row's id.
  Result<std::int64_t> insert_stream_check_log(std::string_view provider_id, std::string_view provider_name,
                                               std::string_view app_type,
                                               const records::StreamCheckResult& result) const;
  Result<records::StreamCheckConfig> get_stream_check_config() const;
  Result<void> save_stream_check_config(const records::StreamCheckConfig& config) const;
  // Deletes results older than the retention; the number deleted.
  Result<std::uint64_t> cleanup_stream_check_logs(std::int64_t retain_days) const;
};

}  // namespace velmora::database
