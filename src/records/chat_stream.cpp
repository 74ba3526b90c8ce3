/*
 * Compiles each record's readers and writers once, here where the tables are visible; code that
 * includes only chat_stream.hpp links against these instantiations.
 */
#include "records/chat_stream_fields.hpp"

namespace velmora::records {

template struct RecordIO<DeltaFunction>;
template struct RecordIO<DeltaToolCall>;
template struct RecordIO<Delta>;
template struct RecordIO<StreamChoice>;
template struct RecordIO<PromptTokensDetails>;
template struct RecordIO<Usage>;
template struct RecordIO<OpenAIStreamChunk>;
template struct RecordIO<ModelEntry>;
template struct RecordIO<ModelsResponse>;

}  // namespace velmora::records
