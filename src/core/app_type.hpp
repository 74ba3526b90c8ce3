#pragma once
// The lenient parser of tool names that commands receive as text: white
// space trimmed, letters lower-cased, a few extra spellings accepted.

#include <string_view>

#include "base/app_error.hpp"
#include "records/enums.hpp"

namespace velmora::core {

using records::AppType;
using records::as_str;

// Unknown names give the localized "unsupported_app" error naming the
// trimmed, lower-cased input.
base::Result<AppType> app_type_from_str(std::string_view text);

}  // namespace velmora::core
