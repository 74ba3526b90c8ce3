#pragma once
// Small helpers shared by the provider service's files: the tool's text,
// plain message errors and warnings of the service's log target.

#include <initializer_list>
#include <string_view>

#include "base/app_error.hpp"
#include "base/log.hpp"
#include "records/enums.hpp"
#include "services/provider/messages.hpp"

namespace velmora::services::provider::detail {

inline std::string_view app_text(records::AppType app) { return records::as_str(app); }

inline std::unexpected<base::AppError> fail(std::string_view pattern, std::initializer_list<std::string_view> args = {}) {
  return std::unexpected(base::AppError::message(msg::fill(pattern, args)));
}

inline void warn(std::string_view pattern, std::initializer_list<std::string_view> args) {
  base::log::warn(msg::kServiceTarget, msg::fill(pattern, args));
}

}  // namespace velmora::services::provider::detail
