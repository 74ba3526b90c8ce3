/*
 * Writes one event as text; the blank line at the end is what makes an SSE client dispatch it.
 */
#include "proxy/providers/sse_event.hpp"

#include "json/writer.hpp"

namespace velmora::proxy {

std::string format_sse_event(std::string_view name, const boost::json::value& data) {
  std::string frame;
  frame.reserve(name.size() + 128);
  frame.append("event: ");
  frame.append(name);
  frame.append("\ndata: ");
  json::append_compact(frame, data);
  frame.append("\n\n");
  return frame;
}

}  // namespace velmora::proxy
