#pragma once
// What Chat Completions services answer: one event of a streamed answer
// (read on its own, from the event's data text) and a provider's model
// list. Upstream services add keys of their own to these objects; they are
// skipped.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/codec.hpp"

namespace velmora::records {

struct DeltaFunction {
  std::optional<std::string> name;
  // A fragment of the arguments' JSON text; the fragments of one call
  // concatenate.
  std::optional<std::string> arguments;
};

struct DeltaToolCall {
  Usize index;  // which tool call of the choice the increment belongs to
  std::optional<std::string> id;
  std::optional<std::string> type;
  std::optional<DeltaFunction> function;
};

// The increment a choice carries. Services name the reasoning text either
// `reasoning` or `reasoning_content`; both fill one field.
struct Delta {
  std::optional<std::string> content;
  std::optional<std::string> reasoning;
  std::optional<std::vector<DeltaToolCall>> tool_calls;
};

struct StreamChoice {
  Delta delta;
  std::optional<std::string> finish_reason;
};

struct PromptTokensDetails {
  std::uint32_t cached_tokens = 0;
  std::uint32_t cache_write_tokens = 0;
};

struct Usage {
  std::uint32_t prompt_tokens = 0;
  std::uint32_t completion_tokens = 0;
  std::optional<PromptTokensDetails> prompt_tokens_details;
  std::optional<std::uint32_t> cache_read_input_tokens;
  std::optional<std::uint32_t> cache_creation_input_tokens;
};

struct OpenAIStreamChunk {
  std::string id;
  std::string model;
  std::vector<StreamChoice> choices;
  std::optional<Usage> usage;
};

struct ModelEntry {
  std::string id;
  std::optional<std::string> owned_by;
};

struct ModelsResponse {
  std::optional<std::vector<ModelEntry>> data;
};

template <>
struct Record<DeltaFunction> {
  using T = DeltaFunction;
  static constexpr std::string_view name = "DeltaFunction";
  static constexpr auto fields = std::tuple{
      field("name", &T::name).default_none(),
      field("arguments", &T::arguments).default_none(),
  };
};

template <>
struct Record<DeltaToolCall> {
  using T = DeltaToolCall;
  static constexpr std::string_view name = "DeltaToolCall";
  static constexpr auto fields = std::tuple{
      field("index", &T::index),
      field("id", &T::id).default_none(),
      field("type", &T::type).default_none(),
      field("function", &T::function).default_none(),
  };
};

template <>
struct Record<Delta> {
  using T = Delta;
  static constexpr std::string_view name = "Delta";
  static constexpr auto fields = std::tuple{
      field("content", &T::content).default_none(),
      field("reasoning", &T::reasoning).alias("reasoning_content").default_none(),
      field("tool_calls", &T::tool_calls).default_none(),
  };
};

template <>
struct Record<StreamChoice> {
  using T = StreamChoice;
  static constexpr std::string_view name = "StreamChoice";
  static constexpr auto fields = std::tuple{
      field("delta", &T::delta),
      field("finish_reason", &T::finish_reason).default_none(),
  };
};

template <>
struct Record<PromptTokensDetails> {
  using T = PromptTokensDetails;
  static constexpr std::string_view name = "PromptTokensDetails";
  static constexpr auto fields = std::tuple{
      field("cached_tokens", &T::cached_tokens).with_default(),
      field("cache_write_tokens", &T::cache_write_tokens).with_default(),
  };
};

template <>
struct Record<Usage> {
  using T = Usage;
  static constexpr std::string_view name = "Usage";
  static constexpr auto fields = std::tuple{
      field("prompt_tokens", &T::prompt_tokens).with_default(),
      field("completion_tokens", &T::completion_tokens).with_default(),
      field("prompt_tokens_details", &T::prompt_tokens_details).default_none(),
      field("cache_read_input_tokens", &T::cache_read_input_tokens).default_none(),
      field("cache_creation_input_tokens", &T::cache_creation_input_tokens).default_none(),
  };
};

template <>
struct Record<OpenAIStreamChunk> {
  using T = OpenAIStreamChunk;
  static constexpr std::string_view name = "OpenAIStreamChunk";
  static constexpr auto fields = std::tuple{
      field("id", &T::id).with_default(),
      field("model", &T::model).with_default(),
      field("choices", &T::choices).with_default(),
      field("usage", &T::usage).default_none(),
  };
};

template <>
struct Record<ModelEntry> {
  using T = ModelEntry;
  static constexpr std::string_view name = "ModelEntry";
  static constexpr auto fields = std::tuple{
      field("id", &T::id),
      field("owned_by", &T::owned_by),
  };
};

template <>
struct Record<ModelsResponse> {
  using T = ModelsResponse;
  static constexpr std::string_view name = "ModelsResponse";
  static constexpr auto fields = std::tuple{field("data", &T::data)};
};

}  // namespace velmora::records
