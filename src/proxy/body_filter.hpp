#pragma once
// Removes private parameters (object members whose names begin with "_")
// from a request body at every depth before it goes upstream. Members of
// JSON Schema containers ("$defs", "properties", "definitions",
// "patternProperties") are property names and stay.

#include <boost/json/value.hpp>

#include <set>
#include <string>
#include <vector>

namespace velmora::proxy {

// `path`: member names from the root to `body`; `removed`: names dropped and
// not yet logged, shared by the whole walk; `exempt`: names that stay. The
// upstream attempt passes all three empty.
boost::json::value filter_private_params(boost::json::value body, std::vector<std::string>& path,
                                         std::vector<std::string>& removed, const std::set<std::string>& exempt);

// The same with an empty path, removal list and exemption set.
boost::json::value filter_private_params(boost::json::value body);

}  // namespace velmora::proxy
