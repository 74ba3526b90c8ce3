#pragma once
// Stand-ins for argument records whose real tables live in other record
// families: same names, a few fields, enough to drive the typed readers.

#include <cstdint>
#include <optional>
#include <string>

#include "records/codec.hpp"

namespace velmora::commands::testing {

struct LogFiltersT {
  std::optional<std::string> app_type;
  std::optional<std::string> provider_name;
  std::optional<std::string> model;
  std::optional<std::uint16_t> status_code;
  std::optional<std::int64_t> start_date;
  std::optional<std::int64_t> end_date;
};
struct ProviderT {
  std::string id;
  std::string name;
};
struct DeleteSessionRequestT {
  std::string provider_id;
  std::string session_id;
  std::string source_path;
};
struct CatalogEntryT {
  std::optional<std::string> alias;
};
struct WslShellT {
  std::optional<std::string> wsl_shell;
  std::optional<std::string> wsl_shell_flag;
};
struct OpenClawEnvT {
  boost::json::object vars;
};

}  // namespace velmora::commands::testing

namespace velmora::records {

template <>
struct Record<commands::testing::LogFiltersT> {
  using T = commands::testing::LogFiltersT;
  static constexpr std::string_view name = "LogFilters";
  static constexpr auto fields = std::make_tuple(
      field("appType", &T::app_type), field("providerName", &T::provider_name), field("model", &T::model),
      field("statusCode", &T::status_code), field("startDate", &T::start_date), field("endDate", &T::end_date));
};
template <>
struct Record<commands::testing::ProviderT> {
  using T = commands::testing::ProviderT;
  static constexpr std::string_view name = "Provider";
  static constexpr auto fields = std::make_tuple(field("id", &T::id), field("name", &T::name));
};
template <>
struct Record<commands::testing::DeleteSessionRequestT> {
  using T = commands::testing::DeleteSessionRequestT;
  static constexpr std::string_view name = "DeleteSessionRequest";
  static constexpr auto fields = std::make_tuple(field("providerId", &T::provider_id),
                                                 field("sessionId", &T::session_id),
                                                 field("sourcePath", &T::source_path));
};
template <>
struct Record<commands::testing::CatalogEntryT> {
  using T = commands::testing::CatalogEntryT;
  static constexpr std::string_view name = "OpenClawModelCatalogEntry";
  static constexpr auto fields = std::make_tuple(field("alias", &T::alias).default_none());
};
template <>
struct Record<commands::testing::WslShellT> {
  using T = commands::testing::WslShellT;
  static constexpr std::string_view name = "WslShellPreferenceInput";
  static constexpr auto fields = std::make_tuple(field("wslShell", &T::wsl_shell).default_none(),
                                                 field("wslShellFlag", &T::wsl_shell_flag).default_none());
};
template <>
struct Record<commands::testing::OpenClawEnvT> {
  using T = commands::testing::OpenClawEnvT;
  static constexpr std::string_view name = "OpenClawEnvConfig";
  static constexpr auto fields = std::make_tuple();
  static constexpr auto rest = &T::vars;
};

}  // namespace velmora::records
