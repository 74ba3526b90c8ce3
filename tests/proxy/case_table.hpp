#pragma once
// Case tables run one case at a time, each with its line as the trace.

#include "json/writer.hpp"
#include "proxy/cases.hpp"

namespace velmora::proxy::testing {

using test_support::for_each_case;

// Compact text, member order included: the order is part of what the
// translators promise.
inline std::string text(const boost::json::value& v) { return json::write_compact(v); }

}  // namespace velmora::proxy::testing
