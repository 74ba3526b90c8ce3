#pragma once
// A provider as the request path holds it: the settings snapshot's own,
// shared by every request that uses it and never changed by one; a change
// of settings brings a new one.

#include <memory>

#include "records/provider.hpp"

namespace velmora::proxy {

using SharedProvider = std::shared_ptr<const records::Provider>;

}  // namespace velmora::proxy
