#pragma once
// Case tables run one case at a time, each with its line as the trace, so
// that a failure names the line it came from.

#include <functional>

#include "json/writer.hpp"
#include "proxy/cases.hpp"

namespace velmora::proxy::testing {

// Calls `run` for every case of the file; returns the number of cases.
inline int for_each_case(const std::string& file, const std::function<void(const boost::json::object&)>& run) {
  int count = 0;
  for (const auto& c : load_cases(file)) {
    SCOPED_TRACE(file + ":" + std::to_string(c.line));
    run(c.row);
    ++count;
  }
  return count;
}

// Compact text, member order included: the order is part of what the
// translators promise.
inline std::string text(const boost::json::value& v) { return json::write_compact(v); }

}  // namespace velmora::proxy::testing
