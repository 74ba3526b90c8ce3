#include "records/chat_stream.hpp"

#include "records/registry.hpp"

namespace velmora::records {

void add_chat_stream_records(std::vector<RecordEntry>& out) {
  out.push_back(entry<OpenAIStreamChunk>("OpenAIStreamChunk"));
  out.push_back(entry<StreamChoice>("StreamChoice"));
  out.push_back(entry<Delta>("Delta"));
  out.push_back(entry<DeltaToolCall>("DeltaToolCall"));
  out.push_back(entry<DeltaFunction>("DeltaFunction"));
  out.push_back(entry<Usage>("Usage"));
  out.push_back(entry<PromptTokensDetails>("PromptTokensDetails"));
  out.push_back(entry<ModelsResponse>("ModelsResponse"));
  out.push_back(entry<ModelEntry>("ModelEntry"));
}

}  // namespace velmora::records
