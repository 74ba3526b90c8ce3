#pragma once
// The MCP server definitions (`mcp_servers`) with one enable flag per tool.

#include <string_view>

#include "database/dao/store.hpp"

namespace velmora::records {
template <class V>
class OrderedMap;
struct McpServer;
}  // namespace velmora::records

namespace velmora::database {

// MCP servers by id, by name and then id.
using McpServerMap = records::OrderedMap<records::McpServer>;

class McpStore : public Store {
 public:
  using Store::Store;

  Result<void> save_mcp_server(const records::McpServer& server) const;
  Result<void> delete_mcp_server(std::string_view id) const;
  Result<McpServerMap> get_all_mcp_servers() const;
  Result<bool> is_mcp_table_empty() const;
};

}  // namespace velmora::database
