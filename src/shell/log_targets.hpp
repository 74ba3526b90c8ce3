#pragma once
// The log targets that several parts of the shell write to.

#include <string_view>

namespace velmora::shell {

inline constexpr std::string_view kHostTarget = "zembra_lib";
inline constexpr std::string_view kIpcTarget = "zembra_lib::ipc";

}  // namespace velmora::shell
