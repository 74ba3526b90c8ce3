#pragma once
// A streamed Gemini answer (an event stream of generateContent chunks) as
// the Anthropic Messages event stream. Text goes out as it arrives, in one
// text block, whether the upstream repeats the whole text in each chunk or
// sends only the new part; function calls are merged across chunks and go
// out as whole tool_use blocks once the upstream has ended; usage and the
// stop reason come once, at the end, when the answer is also recorded in
// the shadow store.
//
// Incremental: feed() the upstream bytes as they arrive and send the
// frames it returns; finish() at the upstream's end; fail() on an upstream
// read error, which ends the stream without its closing events.

#include <boost/json/array.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "proxy/providers/gemini_shadow.hpp"
#include "proxy/providers/transform_gemini.hpp"

namespace velmora::proxy {

class GeminiToAnthropicStream {
 public:
  // Nothing is recorded unless the store, the provider id and the session
  // id are all given.
  GeminiToAnthropicStream(std::shared_ptr<GeminiShadowStore> store, std::optional<std::string> provider_id,
                          std::optional<std::string> session_id, std::optional<DeclaredTools> declared_tools);

  // The event frames the bytes complete.
  std::vector<std::string> feed(std::string_view bytes);
  // The closing frames, after the upstream's end; events never closed by a
  // blank line are dropped.
  std::vector<std::string> finish();
  // An upstream read error: the stream ends here and the error item
  // carries this message; nothing is recorded.
  std::string fail(std::string_view display_text);

  bool ended() const noexcept { return ended_; }

 private:
  void process_event(const std::string& event, std::vector<std::string>& out);
  void process_chunk(const boost::json::value& chunk, std::vector<std::string>& out);
  void emit_text(const std::string& text, std::vector<std::string>& out);
  std::uint32_t ensure_text_block(std::vector<std::string>& out);
  void emit_message_start(const boost::json::value* usage, std::vector<std::string>& out);
  const DeclaredTools* tools() const noexcept { return declared_tools_ ? &*declared_tools_ : nullptr; }

  std::shared_ptr<GeminiShadowStore> store_;
  std::optional<std::string> provider_id_;
  std::optional<std::string> session_id_;
  std::optional<DeclaredTools> declared_tools_;

  std::string buffer_;
  std::string utf8_remainder_;
  std::optional<std::string> message_id_;
  std::optional<std::string> model_;
  bool message_started_ = false;
  std::string accumulated_text_;
  std::optional<std::uint32_t> text_block_index_;
  std::set<std::uint32_t> started_blocks_;
  std::uint32_t next_block_index_ = 0;
  std::vector<ShadowFunctionCall> function_calls_;
  std::optional<std::string> text_thought_signature_;
  std::optional<boost::json::value> last_usage_;
  std::optional<std::string> finish_reason_;
  std::optional<std::string> blocked_text_;
  bool ended_ = false;
};

// The calls of a chunk's parts (rectified on a copy), ids left absent when
// the parts carry none.
std::vector<ShadowFunctionCall> collect_stream_function_calls(const boost::json::array& parts,
                                                              const DeclaredTools* declared_tools);
// Merges a chunk's calls into those seen so far: by id, else by position
// over calls that have no id or a synthetic one; every call ends with an id.
void merge_stream_function_calls(std::vector<ShadowFunctionCall>& accumulated, std::vector<ShadowFunctionCall> calls);
// The signature of the last text part that carries one.
std::optional<std::string> last_text_thought_signature(const boost::json::array& parts);
// The text of the parts that are not thoughts, joined without separator.
std::string concat_non_thought_text(const boost::json::array& parts);
// The parts recorded for a streamed answer: the text with its signature,
// then one part per call.
boost::json::array stream_shadow_parts(std::optional<std::string_view> text,
                                       std::optional<std::string_view> text_signature,
                                       const std::vector<ShadowFunctionCall>& calls);

}  // namespace velmora::proxy
