#pragma once
// The providers of every tool with their extra endpoints
// (`provider_endpoints`), the current provider (per tool, and per category
// for the OpenCode plug-in variants) and the official provider seeds
// (database/official_seeds.hpp). `app_type` is the tool's text form, stored
// as given.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "database/dao/store.hpp"

namespace boost::json {
class value;
}  // namespace boost::json

namespace velmora::records {
template <class V>
class OrderedMap;
enum class AppType;
struct Provider;
}  // namespace velmora::records

namespace velmora::database {

// A tool's providers by id, in display order.
using ProviderMap = records::OrderedMap<records::Provider>;

class ProviderStore : public Store {
 public:
  using Store::Store;

  // Inserts a new provider with its endpoints, or updates an existing one
  // (keeping its current and queue flags, its endpoints and its health).
  Result<void> save_provider(std::string_view app_type, const records::Provider& provider) const;
  Result<void> delete_provider(std::string_view app_type, std::string_view id) const;
  Result<void> update_provider_settings_config(std::string_view app_type, std::string_view id,
                                               const boost::json::value& settings_config) const;

  Result<std::unordered_set<std::string>> get_provider_ids(std::string_view app_type) const;
  // By sort index (none last), creation time and id, endpoints included.
  Result<ProviderMap> get_all_providers(std::string_view app_type) const;
  // Without its endpoints.
  Result<std::optional<records::Provider>> get_provider_by_id(std::string_view id, std::string_view app_type) const;
  Result<bool> has_any_provider() const;
  Result<bool> has_providers_for_app(std::string_view app_type) const;
  // One more than the largest sort index; 0 when there is none.
  Result<std::uint64_t> get_max_sort_index(std::string_view app_type) const;

  Result<std::optional<std::string>> get_current_provider_id(std::string_view app_type) const;
  Result<void> set_current_provider(std::string_view app_type, std::string_view id) const;
  Result<void> clear_current_provider(std::string_view app_type) const;
  Result<bool> is_current_in_category(std::string_view app_type, std::string_view id, std::string_view category) const;
  // Strict about the stored JSON: the plug-in's files are written from it.
  Result<std::optional<records::Provider>> get_current_provider_in_category(std::string_view app_type,
                                                                            std::string_view category) const;
  Result<void> set_current_provider_in_category(std::string_view app_type, std::string_view id,
                                                std::string_view category) const;
  Result<void> clear_current_in_category(std::string_view app_type, std::string_view id,
                                         std::string_view category) const;

  Result<bool> has_non_official_providers(std::string_view app_type) const;
  // True when the seed was added, false when the tool already has it.
  Result<bool> ensure_official_provider(std::string_view id, records::AppType app) const;
  // Adds the missing seeds once; the number added.
  Result<std::size_t> seed_official_providers() const;
};

}  // namespace velmora::database
