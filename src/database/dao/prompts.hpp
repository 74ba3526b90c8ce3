#pragma once
// The system prompts (`prompts`), kept per tool: the same prompt id may
// exist once for each tool.

#include <string_view>

#include "database/dao/store.hpp"

namespace velmora::records {
template <class V>
class OrderedMap;
struct Prompt;
}  // namespace velmora::records

namespace velmora::database {

// A tool's prompts by id, oldest first.
using PromptMap = records::OrderedMap<records::Prompt>;

class PromptStore : public Store {
 public:
  using Store::Store;

  Result<PromptMap> get_prompts(std::string_view app_type) const;
  Result<void> save_prompt(std::string_view app_type, const records::Prompt& prompt) const;
  Result<void> delete_prompt(std::string_view app_type, std::string_view id) const;
};

}  // namespace velmora::database
