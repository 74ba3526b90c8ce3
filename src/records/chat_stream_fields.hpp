/*
 * Maps JSON keys to struct members and sets what a missing key gives, as constant data that
 * RecordIO hands to the shared read and write loops. Nested records are reached through their
 * member's codec, so a chunk leads to its choices, a choice to its delta, and that to tool calls.
 * Optional members holding none are left out when written.
 */
#pragma once
// The field tables of the Chat Completions stream and model-list records.
// Included by chat_stream.cpp, which instantiates their readers and writers,
// and by tests.

#include "records/chat_stream.hpp"

namespace velmora::records {

template <>
struct Record<DeltaFunction> {
  using T = DeltaFunction;
  static constexpr auto fields = std::tuple{
      field("name", &T::name).default_none(),
      field("arguments", &T::arguments).default_none(),
  };
};

template <>
struct Record<DeltaToolCall> {
  using T = DeltaToolCall;
  // Only index lacks a default: an increment without it fails to read, since its fragment could
  // not be matched to a call.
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
  static constexpr auto fields = std::tuple{
      field("content", &T::content).default_none(),
      field("reasoning", &T::reasoning).alias("reasoning_content").default_none(),
      field("tool_calls", &T::tool_calls).default_none(),
  };
};

template <>
struct Record<StreamChoice> {
  using T = StreamChoice;
  static constexpr auto fields = std::tuple{
      field("delta", &T::delta),
      field("finish_reason", &T::finish_reason).default_none(),
  };
};

template <>
struct Record<PromptTokensDetails> {
  using T = PromptTokensDetails;
  static constexpr auto fields = std::tuple{
      field("cached_tokens", &T::cached_tokens).with_default(),
      field("cache_write_tokens", &T::cache_write_tokens).with_default(),
  };
};

template <>
struct Record<Usage> {
  using T = Usage;
  // A missing count reads as 0, but an explicit null is an error, as the integer codec accepts
  // only numbers; the optional members take null as none.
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
  // Missing choices give an empty list, so a chunk carrying only usage still reads.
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
  // Without default_none, a missing owned_by is none in an object, yet the positional form still
  // needs its element.
  static constexpr auto fields = std::tuple{
      field("id", &T::id),
      field("owned_by", &T::owned_by),
  };
};

template <>
struct Record<ModelsResponse> {
  using T = ModelsResponse;
  static constexpr auto fields = std::tuple{field("data", &T::data)};
};

}  // namespace velmora::records
