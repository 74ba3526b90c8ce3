/*
 * Turns a possibly null adapter pointer into a result: non-null comes back unchanged, null becomes
 * the kNoToolAdapter error naming the tool.
 */
#include "services/provider/other_tools.hpp"

#include "services/provider/messages.hpp"

namespace velmora::services::provider {

base::Result<OtherToolAdapters*> require_other_tools(OtherToolAdapters* tools, records::AppType app) {
  if (tools) return tools;
  return std::unexpected(base::AppError::message(msg::fill(msg::kNoToolAdapter, {records::as_str(app)})));
}

}  // namespace velmora::services::provider
