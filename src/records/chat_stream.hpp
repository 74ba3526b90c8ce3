#pragma once
// What Chat Completions services answer: one event of a streamed answer
// (read on its own, from the event's data text) and a provider's model
// list. Upstream services add keys of their own to these objects; they are
// skipped.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/io.hpp"

namespace velmora::records {

struct DeltaFunction {
  static constexpr std::string_view record_name = "DeltaFunction";
  std::optional<std::string> name;
  // A fragment of the arguments' JSON text; the fragments of one call
  // concatenate.
  std::optional<std::string> arguments;
};

struct DeltaToolCall {
  static constexpr std::string_view record_name = "DeltaToolCall";
  Usize index;  // which tool call of the choice the increment belongs to
  std::optional<std::string> id;
  std::optional<std::string> type;
  std::optional<DeltaFunction> function;
};

// The increment a choice carries. Services name the reasoning text either
// `reasoning` or `reasoning_content`; both fill one field.
struct Delta {
  static constexpr std::string_view record_name = "Delta";
  std::optional<std::string> content;
  std::optional<std::string> reasoning;
  std::optional<std::vector<DeltaToolCall>> tool_calls;
};

struct StreamChoice {
  static constexpr std::string_view record_name = "StreamChoice";
  Delta delta;
  std::optional<std::string> finish_reason;
};

struct PromptTokensDetails {
  static constexpr std::string_view record_name = "PromptTokensDetails";
  std::uint32_t cached_tokens = 0;
  std::uint32_t cache_write_tokens = 0;
};

struct Usage {
  static constexpr std::string_view record_name = "Usage";
  std::uint32_t prompt_tokens = 0;
  std::uint32_t completion_tokens = 0;
  std::optional<PromptTokensDetails> prompt_tokens_details;
  std::optional<std::uint32_t> cache_read_input_tokens;
  std::optional<std::uint32_t> cache_creation_input_tokens;
};

struct OpenAIStreamChunk {
  static constexpr std::string_view record_name = "OpenAIStreamChunk";
  std::string id;
  std::string model;
  std::vector<StreamChoice> choices;
  std::optional<Usage> usage;
};

struct ModelEntry {
  static constexpr std::string_view record_name = "ModelEntry";
  std::string id;
  std::optional<std::string> owned_by;
};

struct ModelsResponse {
  static constexpr std::string_view record_name = "ModelsResponse";
  std::optional<std::vector<ModelEntry>> data;
};

// ---------------------------------------------------------------- readers and writers (chat_stream.cpp)

extern template struct RecordIO<DeltaFunction>;
extern template struct RecordIO<DeltaToolCall>;
extern template struct RecordIO<Delta>;
extern template struct RecordIO<StreamChoice>;
extern template struct RecordIO<PromptTokensDetails>;
extern template struct RecordIO<Usage>;
extern template struct RecordIO<OpenAIStreamChunk>;
extern template struct RecordIO<ModelEntry>;
extern template struct RecordIO<ModelsResponse>;

}  // namespace velmora::records
