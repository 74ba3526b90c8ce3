#pragma once
// The key-value `settings` table and the typed settings kept in it: log,
// optimizer and rectifier configurations, the common configuration
// snippets of each tool and the global upstream proxy address.

#include <optional>
#include <string>
#include <string_view>

#include "database/dao/store.hpp"

namespace velmora::records {
struct LogConfig;
struct OptimizerConfig;
struct RectifierConfig;
struct CopilotOptimizerConfig;
}  // namespace velmora::records

namespace velmora::database {

class SettingsStore : public Store {
 public:
  using Store::Store;

  Result<std::optional<std::string>> get_setting(std::string_view key) const;
  Result<void> set_setting(std::string_view key, std::string_view value) const;
  Result<void> delete_setting(std::string_view key) const;
  // "1" or "true"; a missing key is false.
  Result<bool> get_bool_setting(std::string_view key) const;

  // A missing key gives the defaults; a stored text that does not read is
  // an error.
  Result<records::LogConfig> get_log_config() const;
  Result<void> save_log_config(const records::LogConfig& config) const;
  Result<records::OptimizerConfig> get_optimizer_config() const;
  Result<void> save_optimizer_config(const records::OptimizerConfig& config) const;
  Result<records::RectifierConfig> get_rectifier_config() const;
  Result<void> save_rectifier_config(const records::RectifierConfig& config) const;
  Result<records::CopilotOptimizerConfig> get_copilot_optimizer_config() const;
  Result<void> save_copilot_optimizer_config(const records::CopilotOptimizerConfig& config) const;

  // The common configuration snippet of a tool; nothing removes it.
  Result<std::optional<std::string>> get_common_config_snippet(std::string_view app) const;
  Result<void> set_common_config_snippet(std::string_view app, const std::optional<std::string>& snippet) const;
  Result<bool> is_common_config_cleared(std::string_view app) const;
  Result<void> set_common_config_cleared(std::string_view app, bool cleared) const;
  Result<bool> is_common_config_legacy_migrated() const;
  // No snippet stored and none cleared by the user.
  Result<bool> should_seed_common_config_snippet(std::string_view app) const;

  // Stored trimmed; nothing or blank removes it.
  Result<void> set_global_proxy_url(const std::optional<std::string>& url) const;
};

}  // namespace velmora::database
