/*
 * Turns a Chat Completions event stream into Anthropic message events. Each data line goes through
 * the strict chunk reader; an accepted chunk then updates one state object and queues frames for
 * the message start, the thinking, text and tool blocks, and the closing events. The finish reason
 * stops the open blocks but only stores the closing message_delta, because usage may still come in
 * a later chunk. The end marker or the end of the upstream then writes it, followed by
 * message_stop.
 */
#include "proxy/streaming/streaming_chat.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/unicode.hpp"
#include "json/reader.hpp"
#include "proxy/sse.hpp"
#include "proxy/streaming/anthropic_sse.hpp"

namespace velmora::proxy::streaming {

namespace bj = boost::json;
namespace log = base::log;

namespace {

// ---- the strict chunk reader ----

// Walks the chunk text once, without building a JSON value: the stream's
// chunks are the bulk of the traffic.
class ChunkReader {
 public:
  explicit ChunkReader(std::string_view text) : r_(text) {}

  // Fails on malformed JSON, on a known key given twice and on a known member of the wrong kind;
  // unknown keys are skipped. After a failure the chunk may be half filled and must be dropped. A
  // null usage counts as missing, but a null id, model or choices fails the read.
  bool chunk(OpenAIStreamChunk& out) {
    unsigned seen = 0;
    bool ok = object([&](std::string_view key) {
      if (key == "id") return once(seen, 1) && string(out.id);
      if (key == "model") return once(seen, 2) && string(out.model);
      if (key == "choices") return once(seen, 4) && choices(out);
      if (key == "usage") {
        if (!once(seen, 8)) return false;
        if (null()) return true;
        return usage(out.usage.emplace());
      }
      return r_.ignore_value();
    });
    return ok && r_.end();
  }

 private:
  // Each known key of an object owns one bit. After "id" (1) and "choices" (4) seen is 5, so a
  // second "id" finds its bit set and fails.
  static bool once(unsigned& seen, unsigned bit) {
    if (seen & bit) return false;
    seen |= bit;
    return true;
  }

  // Calls on_key with each key, the cursor before its value.
  template <class OnKey>
  bool object(OnKey&& on_key) {
    if (r_.peek_ws() != '{' || !r_.enter()) return false;
    r_.eat();
    bool first = true, more = false;
    for (;;) {
      if (!r_.has_next_key(first, more)) return false;
      if (!more) break;
      r_.eat();
      std::string_view key;
      if (!r_.parse_string(scratch_, key) || !r_.parse_object_colon()) return false;
      // The key may point into scratch_, which the next string read reuses, so a callback must
      // finish comparing it before it reads the value.
      if (!on_key(key)) return false;
    }
    r_.leave();
    return r_.end_map();
  }

  // Calls on_element with the cursor before each element. The callback must consume exactly that
  // element, since the next round looks for what follows it.
  template <class OnElement>
  bool array(OnElement&& on_element) {
    if (r_.peek_ws() != '[' || !r_.enter()) return false;
    r_.eat();
    bool first = true, more = false;
    for (;;) {
      if (!r_.has_next_element(first, more)) return false;
      if (!more) break;
      if (!on_element()) return false;
    }
    r_.leave();
    return r_.end_seq();
  }

  // Consumes a null when one is next.
  bool null() {
    if (r_.peek_ws() != 'n') return false;
    r_.eat();
    return r_.parse_ident("ull");
  }

  bool string(std::string& out) {
    if (r_.peek_ws() != '"') return false;
    r_.eat();
    std::string_view view;
    if (!r_.parse_string(scratch_, view)) return false;
    // Copied at once, because the view may point into scratch_ and would not outlive the next
    // string.
    out.assign(view);
    return true;
  }

  // Null counts as missing.
  bool optional_string(std::optional<std::string>& out) {
    if (null()) {
      out.reset();
      return true;
    }
    return string(out.emplace());
  }

  // Takes whole numbers from 0 to max. A negative number, a fraction or, through u32, 4294967296
  // fails the read and so drops the chunk, instead of passing on a truncated count.
  bool count(std::uint64_t& out, std::uint64_t max) {
    int c = r_.peek_ws();
    if (c != '-' && (c < '0' || c > '9')) return false;
    json::Number n;
    if (!r_.parse_number(n) || n.kind != json::Number::Kind::PosInt || n.u > max) return false;
    out = n.u;
    return true;
  }

  bool u32(std::uint32_t& out) {
    std::uint64_t v = 0;
    if (!count(v, UINT32_MAX)) return false;
    out = static_cast<std::uint32_t>(v);
    return true;
  }

  bool optional_u32(std::optional<std::uint32_t>& out) {
    if (null()) {
      out.reset();
      return true;
    }
    return u32(out.emplace());
  }

  bool usage(ChatStreamUsage& u) {
    unsigned seen = 0;
    return object([&](std::string_view key) {
      if (key == "prompt_tokens") return once(seen, 1) && u32(u.prompt_tokens);
      if (key == "completion_tokens") return once(seen, 2) && u32(u.completion_tokens);
      if (key == "cache_read_input_tokens") return once(seen, 4) && optional_u32(u.cache_read_input_tokens);
      if (key == "cache_creation_input_tokens") return once(seen, 8) && optional_u32(u.cache_creation_input_tokens);
      if (key == "prompt_tokens_details") {
        if (!once(seen, 16)) return false;
        // With null details the flag stays false and cache_counts ignores both counts; an object
        // sets it, even an empty one.
        u.has_prompt_tokens_details = false;
        u.cached_tokens = u.cache_write_tokens = 0;
        if (null()) return true;
        u.has_prompt_tokens_details = true;
        unsigned inner = 0;
        return object([&](std::string_view k) {
          if (k == "cached_tokens") return once(inner, 1) && u32(u.cached_tokens);
          if (k == "cache_write_tokens") return once(inner, 2) && u32(u.cache_write_tokens);
          return r_.ignore_value();
        });
      }
      return r_.ignore_value();
    });
  }

  // Every choice is read in full; only the first one is kept.
  bool choices(OpenAIStreamChunk& out) {
    bool first = true;
    return array([&] {
      if (!first) {
        // Further choices are read into a throwaway chunk: a malformed one still fails the whole
        // read, but its text and tool calls never mix with those of the first choice.
        OpenAIStreamChunk other;
        return choice(other);
      }
      first = false;
      out.has_choice = true;
      return choice(out);
    });
  }

  bool choice(OpenAIStreamChunk& out) {
    unsigned seen = 0;
    bool ok = object([&](std::string_view key) {
      if (key == "delta") return once(seen, 1) && delta(out);
      if (key == "finish_reason") return once(seen, 2) && optional_string(out.finish_reason);
      return r_.ignore_value();
    });
    // The delta is required, though it may be empty; finish_reason may be missing or null.
    return ok && (seen & 1);
  }

  bool delta(OpenAIStreamChunk& out) {
    unsigned seen = 0;
    return object([&](std::string_view key) {
      if (key == "content") return once(seen, 1) && optional_string(out.content);
      // Both spellings fill the same field and share one bit, so a delta that has both is
      // rejected.
      if (key == "reasoning" || key == "reasoning_content") return once(seen, 2) && optional_string(out.reasoning);
      if (key == "tool_calls") {
        if (!once(seen, 4)) return false;
        out.tool_calls.clear();
        if (null()) return true;
        return array([&] { return tool_call(out.tool_calls.emplace_back()); });
      }
      return r_.ignore_value();
    });
  }

  bool tool_call(ChatDeltaToolCall& call) {
    unsigned seen = 0;
    // Checked to be a string or null, then dropped; nothing later depends on it.
    std::optional<std::string> type;
    bool ok = object([&](std::string_view key) {
      if (key == "index") return once(seen, 1) && count(call.index, UINT64_MAX);
      if (key == "id") return once(seen, 2) && optional_string(call.id);
      if (key == "type") return once(seen, 4) && optional_string(type);
      if (key == "function") {
        if (!once(seen, 8)) return false;
        if (null()) return true;
        unsigned inner = 0;
        return object([&](std::string_view k) {
          if (k == "name") return once(inner, 1) && optional_string(call.name);
          if (k == "arguments") return once(inner, 2) && optional_string(call.arguments);
          return r_.ignore_value();
        });
      }
      return r_.ignore_value();
    });
    // The index is required because it alone joins the pieces of a call: later pieces often come
    // without id and name.
    return ok && (seen & 1);
  }

  json::TextReader r_;
  std::string scratch_;
};

}  // namespace

std::optional<OpenAIStreamChunk> parse_openai_stream_chunk(std::string_view text) {
  OpenAIStreamChunk chunk;
  ChunkReader reader(text);
  if (!reader.chunk(chunk)) return std::nullopt;
  return chunk;
}

// ---- mappings ----

std::optional<std::string> chat_finish_reason_to_stop_reason(std::optional<std::string_view> finish_reason) {
  // No reason stays no reason. Any text outside the known ones is logged and mapped to "end_turn",
  // so the result is one of three values the client understands.
  if (!finish_reason) return std::nullopt;
  std::string_view r = *finish_reason;
  if (r == "stop" || r == "content_filter") return "end_turn";
  if (r == "length") return "max_tokens";
  if (r == "tool_calls" || r == "function_call") return "tool_use";
  log::warn(kStreamingChatTarget, "[Claude/OpenRouter] Unknown finish_reason in streaming: {}", r);
  return "end_turn";
}

namespace {

// Chat usage counts cached tokens within prompt_tokens, while Anthropic usage lists them apart
// from input_tokens. Here input is what remains once both cache counts are taken off.
struct CacheCounts {
  std::uint32_t read = 0;
  std::uint32_t creation = 0;
  std::uint32_t input = 0;
};

CacheCounts cache_counts(const ChatStreamUsage& u) {
  CacheCounts c;
  // A top-level count wins over the one in the details, even when it is 0.
  c.read = u.cache_read_input_tokens.value_or(u.has_prompt_tokens_details ? u.cached_tokens : 0);
  c.creation = u.cache_creation_input_tokens.value_or(u.has_prompt_tokens_details ? u.cache_write_tokens : 0);
  // The counts are unsigned, so each subtraction stops at 0 instead of wrapping. With 1000 prompt
  // tokens, 600 read and 100 written, input is 300; with 500 prompt tokens and 600 read it is 0.
  std::uint32_t input = u.prompt_tokens > c.read ? u.prompt_tokens - c.read : 0;
  c.input = input > c.creation ? input - c.creation : 0;
  return c;
}

void add_cache_counts(bj::object& out, const CacheCounts& c) {
  if (c.read != 0) out["cache_read_input_tokens"] = c.read;
  if (c.creation != 0) out["cache_creation_input_tokens"] = c.creation;
}

}  // namespace

bj::object build_anthropic_usage(const ChatStreamUsage& usage) {
  CacheCounts c = cache_counts(usage);
  bj::object out;
  out["input_tokens"] = c.input;
  out["output_tokens"] = usage.completion_tokens;
  add_cache_counts(out, c);
  return out;
}

bj::object build_message_delta_event(std::optional<std::string_view> stop_reason, const bj::value* usage) {
  bj::object delta;
  if (stop_reason) {
    delta["stop_reason"] = *stop_reason;
  } else {
    delta["stop_reason"] = nullptr;
  }
  delta["stop_sequence"] = nullptr;
  bj::object payload;
  payload["type"] = "message_delta";
  payload["delta"] = std::move(delta);
  // A null pointer or a value that is not an object gives the zero usage, so the payload has a
  // usage object in every case.
  if (usage && usage->is_object()) {
    payload["usage"] = *usage;
  } else {
    payload["usage"] = anthropic_zero_usage();
  }
  return payload;
}

namespace {

// Length of trailing white space, in characters, at which a tool call is given up: a run of 499
// still passes, 500 does not.
constexpr std::uint64_t kWhitespaceRunLimit = 500;

// One tool call, gathered over many deltas. Its block can start only when both id and name are
// known, since the start frame carries them; until then the arguments wait in pending_arguments.
struct StreamingToolCall {
  std::string id;
  std::string name;
  std::string pending_arguments;
  std::uint64_t whitespace_run = 0;
  // Order of the call's first delta; calls started together at the finish
  // start in this order.
  std::uint64_t first_seen = 0;
  // Taken when the block starts: blocks must start in index order, since
  // clients place each block at the position its index names.
  std::uint32_t block_index = 0;
  bool started = false;
  bool aborted = false;
};

enum class BlockKind { Text, Thinking };

// The closing message_delta, held from the finish reason until the stream ends so that late usage
// can still be put in.
struct PendingMessageDelta {
  std::optional<std::string> stop_reason;
  std::optional<bj::value> usage;
};

// Everything remembered between chunks of one stream. At most one text or thinking block is open
// at a time, tracked by the current_block fields, while several tool blocks may be open together
// and are tracked in open_tool_blocks. All kinds draw their index from next_block_index, so no
// index is given out twice.
struct ChatToAnthropicStreamState {
  std::optional<std::string> message_id;
  std::optional<std::string> model;
  bool message_start_sent = false;
  std::uint32_t next_block_index = 0;
  std::optional<BlockKind> current_block_type;
  std::optional<std::uint32_t> current_block_index;
  std::unordered_map<std::uint64_t, StreamingToolCall> tool_calls;
  std::uint64_t tool_calls_seen = 0;
  std::unordered_set<std::uint32_t> open_tool_blocks;
  std::optional<bj::object> latest_usage;
  bool finish_seen = false;
  std::optional<PendingMessageDelta> pending_message_delta;
  bool message_stop_sent = false;
  bool stream_failed = false;
};

// Counts the white space at the end of the arguments so far, one
// character at a time, carrying the run over from earlier pieces.
void count_whitespace(std::uint64_t& run, std::string_view piece) {
  std::size_t i = 0;
  while (i < piece.size()) {
    unsigned char b = static_cast<unsigned char>(piece[i]);
    if (b < 0x80) {
      // Any other character resets the run, so only white space at the very end counts: 300 spaces
      // in one piece and 200 in the next make 500, but 600 spaces followed by "}" leave 0.
      run = (b == ' ' || (b >= 0x09 && b <= 0x0D)) ? run + 1 : 0;
      ++i;
      continue;
    }
    std::size_t before = i;
    char32_t cp = base::utf8_decode(piece, i);
    // Guarantees progress when the decoder does not move, as the loop would otherwise never end.
    if (i == before) ++i;
    run = base::is_unicode_whitespace(cp) ? run + 1 : 0;
  }
}

// Holds the state of a single stream, so each stream needs its own instance. It does not override
// stopped(), so the driver reads on after message_stop and on_event discards what still comes.
class ChatToAnthropic final : public StreamConverter {
 public:
  void on_event(std::string_view block, FrameQueue& out) override;
  void on_read_error(std::string_view text, FrameQueue& out) override;
  void on_end(FrameQueue& out) override;

 private:
  void on_data(std::string_view data, FrameQueue& out);
  void on_end_marker(FrameQueue& out);
  void on_chunk(OpenAIStreamChunk& chunk, FrameQueue& out);
  void write_message_start(const OpenAIStreamChunk& chunk, FrameQueue& out);
  void close_current_block(FrameQueue& out);
  void open_block(BlockKind kind, FrameQueue& out);
  void process_tool_call_deltas(std::vector<ChatDeltaToolCall>& calls, FrameQueue& out);
  void process_finish_reason(std::string_view finish_reason, FrameQueue& out);
  void write_pending_message_delta(FrameQueue& out);

  ChatToAnthropicStreamState s_;
};

void ChatToAnthropic::on_event(std::string_view block, FrameQueue& out) {
  // A stream is over at its first message_stop: what follows is not the
  // client's any more.
  if (s_.message_stop_sent || base::trim(block).empty()) return;
  // Every data line is one chunk of its own.
  while (!block.empty()) {
    std::size_t nl = block.find('\n');
    std::string_view line = block.substr(0, nl);
    block = nl == std::string_view::npos ? std::string_view() : block.substr(nl + 1);
    // Lines are cut at the line feed alone, so a CRLF stream leaves a carriage return to remove
    // here.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    auto data = strip_sse_field(line, "data");
    if (!data) continue;
    on_data(*data, out);
    // The end marker may stand in the middle of a block; the lines after it must not add frames
    // behind message_stop.
    if (s_.message_stop_sent) return;
  }
}

void ChatToAnthropic::on_data(std::string_view data, FrameQueue& out) {
  if (base::trim(data) == "[DONE]") return on_end_marker(out);
  auto chunk = parse_openai_stream_chunk(data);
  // A line the reader rejects is skipped without a frame or a change of state, and the stream goes
  // on.
  if (!chunk) return;
  log::debug(kStreamingChatTarget, "[Claude/OpenRouter] <<< SSE chunk received");
  on_chunk(*chunk, out);
}

void ChatToAnthropic::write_pending_message_delta(FrameQueue& out) {
  PendingMessageDelta pending = std::move(*s_.pending_message_delta);
  // Cleared so that the closing delta cannot be written twice.
  s_.pending_message_delta.reset();
  bj::value stop_reason;
  if (pending.stop_reason) stop_reason = bj::string(*pending.stop_reason);
  if (pending.usage && pending.usage->is_object()) {
    out.push(anthropic_message_delta(stop_reason, *pending.usage));
  } else {
    out.push(anthropic_message_delta(stop_reason, anthropic_zero_usage()));
  }
}

void ChatToAnthropic::on_end_marker(FrameQueue& out) {
  log::debug(kStreamingChatTarget, "[Claude/OpenRouter] <<< OpenAI SSE: [DONE]");
  if (s_.pending_message_delta) {
    write_pending_message_delta(out);
    log::debug(kStreamingChatTarget, "[Claude/OpenRouter] >>> Anthropic SSE: message_delta (from pending)");
  }
  out.push(anthropic_message_stop());
  log::debug(kStreamingChatTarget, "[Claude/OpenRouter] >>> Anthropic SSE: message_stop");
  s_.message_stop_sent = true;
}

void ChatToAnthropic::write_message_start(const OpenAIStreamChunk& chunk, FrameQueue& out) {
  // When no chunk so far had an id or a model, the start frame carries an empty string in its
  // place.
  std::string_view id = s_.message_id ? std::string_view(*s_.message_id) : std::string_view();
  std::string_view model = s_.model ? std::string_view(*s_.model) : std::string_view();
  if (!chunk.usage) {
    out.push(anthropic_message_start_zero(id, model));
    return;
  }
  CacheCounts c = cache_counts(*chunk.usage);
  bj::object usage;
  usage["input_tokens"] = c.input;
  // The start event reports no output yet; the count reaches the client with the closing
  // message_delta.
  usage["output_tokens"] = 0;
  add_cache_counts(usage, c);
  out.push(anthropic_message_start(bj::string(id), bj::string(model), usage));
}

void ChatToAnthropic::close_current_block(FrameQueue& out) {
  if (s_.current_block_index) out.push(anthropic_block_stop(*s_.current_block_index));
  s_.current_block_index.reset();
  s_.current_block_type.reset();
}

void ChatToAnthropic::open_block(BlockKind kind, FrameQueue& out) {
  // Pieces of the same kind go on in the open block. A change of kind closes it first and takes a
  // new index, so text, thinking, text gives the blocks 0, 1 and 2.
  if (s_.current_block_type == kind) return;
  close_current_block(out);
  std::uint32_t index = s_.next_block_index++;
  out.push(kind == BlockKind::Text ? anthropic_text_block_start(index) : anthropic_thinking_block_start(index));
  s_.current_block_type = kind;
  s_.current_block_index = index;
}

void ChatToAnthropic::on_chunk(OpenAIStreamChunk& chunk, FrameQueue& out) {
  // The first id and model that are not empty are kept; later chunks do not replace them.
  if (!s_.message_id && !chunk.id.empty()) s_.message_id = chunk.id;
  if (!s_.model && !chunk.model.empty()) s_.model = chunk.model;
  if (chunk.usage) {
    s_.latest_usage = build_anthropic_usage(*chunk.usage);
    // Usage often comes in a chunk of its own after the finish reason, with an empty choices list.
    // It must therefore be stored before the return below, and also put into the delta already
    // waiting.
    if (s_.pending_message_delta) s_.pending_message_delta->usage = bj::value(*s_.latest_usage);
  }
  if (!chunk.has_choice) return;
  if (!s_.message_start_sent) {
    write_message_start(chunk, out);
    s_.message_start_sent = true;
  }
  if (chunk.reasoning) {
    open_block(BlockKind::Thinking, out);
    out.push(anthropic_thinking_delta(*s_.current_block_index, *chunk.reasoning));
  }
  // Empty content is passed over, so it neither opens an empty text block nor cuts a thinking
  // block in two.
  if (chunk.content && !chunk.content->empty()) {
    open_block(BlockKind::Text, out);
    out.push(anthropic_text_delta(*s_.current_block_index, *chunk.content));
  }
  if (!chunk.tool_calls.empty()) process_tool_call_deltas(chunk.tool_calls, out);
  if (chunk.finish_reason) process_finish_reason(*chunk.finish_reason, out);
}

void ChatToAnthropic::process_tool_call_deltas(std::vector<ChatDeltaToolCall>& calls, FrameQueue& out) {
  // The open text or thinking block must stop before a tool block starts; text that comes later
  // gets a new block.
  close_current_block(out);
  for (auto& delta : calls) {
    auto [it, inserted] = s_.tool_calls.try_emplace(delta.index);
    StreamingToolCall& call = it->second;
    // Numbered on arrival, because the map does not keep the order in which calls appeared.
    if (inserted) call.first_seen = s_.tool_calls_seen++;
    if (call.aborted) continue;
    if (delta.id) call.id = std::move(*delta.id);
    // A later id or name replaces the earlier one; the pieces are not joined.
    if (delta.name) call.name = std::move(*delta.name);
    bool starts_now = false;
    std::string backlog;
    // If the first delta has an id and the arguments {"a", and the second a name and :1}, the
    // first only fills pending_arguments. The second then yields the block start, {"a" as the
    // backlog and :1} as its own delta.
    if (!call.started && !call.id.empty() && !call.name.empty()) {
      starts_now = true;
      call.started = true;
      backlog = std::move(call.pending_arguments);
      call.pending_arguments.clear();
    }
    bool write_piece = false;
    if (delta.arguments) {
      count_whitespace(call.whitespace_run, *delta.arguments);
      if (call.whitespace_run >= kWhitespaceRunLimit) {
        log::warn(kStreamingChatTarget, "[Copilot] 检测到无限空白 bug (tool: {}), 中止此 tool call 流", call.name);
        // The piece that reaches the limit is not written, and later deltas of this call are
        // skipped above. If its block has started, it stays in open_tool_blocks and is stopped
        // with the others at the finish.
        call.aborted = true;
      } else if (call.started) {
        write_piece = true;
      } else {
        call.pending_arguments.append(*delta.arguments);
      }
    }
    // The index is taken here and not at the first delta, so a call still waiting for its name
    // leaves no gap. The start frame must come before the backlog, and the backlog before the new
    // piece.
    if (starts_now) {
      call.block_index = s_.next_block_index++;
      out.push(anthropic_tool_use_block_start(call.block_index, call.id, call.name));
      s_.open_tool_blocks.insert(call.block_index);
    }
    if (!backlog.empty()) out.push(anthropic_input_json_delta(call.block_index, backlog));
    if (write_piece) out.push(anthropic_input_json_delta(call.block_index, *delta.arguments));
  }
}

void ChatToAnthropic::process_finish_reason(std::string_view finish_reason, FrameQueue& out) {
  auto stop_reason = chat_finish_reason_to_stop_reason(finish_reason);
  // Only the first finish reason counts; a repeated one can do no more than refresh the usage of
  // the waiting delta.
  if (s_.finish_seen) {
    if (s_.pending_message_delta && s_.latest_usage) s_.pending_message_delta->usage = bj::value(*s_.latest_usage);
    return;
  }
  s_.finish_seen = true;
  close_current_block(out);

  // Tool calls that never got both an id and a name start now.
  struct Flushed {
    std::uint64_t first_seen;
    StreamingToolCall* call;
    std::string id;
    std::string name;
    std::string arguments;
  };
  std::vector<Flushed> flushed;
  for (auto& [index, call] : s_.tool_calls) {
    // Calls already started need no flush, and one that received no id, name or arguments is left
    // out altogether.
    if (call.started || (call.id.empty() && call.name.empty() && call.pending_arguments.empty())) continue;
    call.started = true;
    // Missing parts get placeholders, since the start frame needs both: a call with index 2 and no
    // id becomes "tool_call_2".
    flushed.push_back({call.first_seen, &call, call.id.empty() ? fmt::format("tool_call_{}", index) : call.id,
                       call.name.empty() ? std::string("unknown_tool") : call.name,
                       std::move(call.pending_arguments)});
    call.pending_arguments.clear();
  }
  // The map yields the calls in no fixed order, so they are sorted before they take their block
  // indexes.
  std::sort(flushed.begin(), flushed.end(),
            [](const Flushed& a, const Flushed& b) { return a.first_seen < b.first_seen; });
  for (const auto& f : flushed) {
    f.call->block_index = s_.next_block_index++;
    out.push(anthropic_tool_use_block_start(f.call->block_index, f.id, f.name));
    s_.open_tool_blocks.insert(f.call->block_index);
    if (!f.arguments.empty()) out.push(anthropic_input_json_delta(f.call->block_index, f.arguments));
  }
  std::vector<std::uint32_t> open(s_.open_tool_blocks.begin(), s_.open_tool_blocks.end());
  // The set has no order either; sorting makes the stop frames go out by rising index.
  std::sort(open.begin(), open.end());
  for (auto index : open) out.push(anthropic_block_stop(index));
  s_.open_tool_blocks.clear();

  // Nothing is written for the delta yet; on_end_marker or on_end sends it with the latest usage.
  PendingMessageDelta pending;
  pending.stop_reason = std::move(stop_reason);
  if (s_.latest_usage) pending.usage = bj::value(*s_.latest_usage);
  s_.pending_message_delta = std::move(pending);
}

void ChatToAnthropic::on_read_error(std::string_view text, FrameQueue& out) {
  log::error(kStreamingChatTarget, "Stream error: {}", text);
  // A stream that already ended with message_stop stays complete.
  if (s_.message_stop_sent) return;
  // Keeps on_end silent, so a failed stream is not closed with message_stop as if it were
  // complete.
  s_.stream_failed = true;
  out.push(anthropic_error_event(fmt::format("Stream error: {}", text), "stream_error"));
}

void ChatToAnthropic::on_end(FrameQueue& out) {
  if (s_.stream_failed || s_.message_stop_sent) return;
  if (!s_.finish_seen) {
    // Neither a finish reason nor the end marker: the answer was cut off,
    // which the client must not take for a complete one.
    out.push(anthropic_error_event("Upstream Chat Completions stream ended before sending finish_reason",
                                   "stream_truncated"));
    return;
  }
  // Reached when the upstream gave a finish reason but closed without the end marker; the answer
  // then counts as complete and gets the same closing frames.
  if (s_.pending_message_delta) {
    write_pending_message_delta(out);
    log::debug(kStreamingChatTarget, "[Claude/OpenRouter] >>> Anthropic SSE: message_delta (at stream end)");
  }
  out.push(anthropic_message_stop());
  log::debug(kStreamingChatTarget, "[Claude/OpenRouter] >>> Anthropic SSE: message_stop (at stream end)");
  s_.message_stop_sent = true;
}

}  // namespace

std::unique_ptr<StreamConverter> openai_chat_sse_to_anthropic_sse() { return std::make_unique<ChatToAnthropic>(); }

}  // namespace velmora::proxy::streaming
