#pragma once
// The adapter and service tests read their case tables through the shared
// reader, which hands each case its "file:line".

#include "support/case_table.hpp"

namespace velmora::adapters::testing {

using test_support::for_each_case;

}  // namespace velmora::adapters::testing
