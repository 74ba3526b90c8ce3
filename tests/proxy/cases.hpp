#pragma once
// The proxy tests read their case tables through the shared reader.

#include "support/case_table.hpp"

namespace velmora::proxy::testing {

using test_support::Case;
using test_support::load_cases;
using test_support::str;

}  // namespace velmora::proxy::testing
