#pragma once
// Output of the proxy verbs of velmora-dev.

#include <boost/json/value.hpp>

#include "proxy/error.hpp"

namespace velmora::dev {

// Prints the translated body (pretty, members in their order) and returns
// 0, or prints the proxy's error text on standard error and returns 1.
int print_translated(const proxy::ProxyResult<boost::json::value>& result);

}  // namespace velmora::dev
