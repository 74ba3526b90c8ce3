/*
 * Turns the status structs into compact JSON, using the field lists of their Record
 * specialisations.
 */
#include "proxy/status.hpp"

#include "records/io.hpp"

namespace velmora::proxy {

std::string proxy_status_json(const ProxyStatus& status) { return records::to_compact(status); }

std::string proxy_server_info_json(const ProxyServerInfo& info) { return records::to_compact(info); }

}  // namespace velmora::proxy
