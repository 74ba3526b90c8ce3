#pragma once
// Deleting several sessions at once.

#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/messages.hpp"
#include "records/status.hpp"

namespace velmora::core {

// Deletes sessions one by one; a failure is that request's result and does
// not stop the others. `remove_session(provider_id, session_id, source_path)`
// returns std::expected<bool, std::string> (true: deleted). Each request
// has `provider_id`, `session_id` and `source_path`.
template <class Request, class Remove>
std::vector<records::SessionDeleteResult> delete_sessions(std::span<const Request> requests, Remove&& remove_session) {
  std::vector<records::SessionDeleteResult> out;
  out.reserve(requests.size());
  for (const auto& request : requests) {
    records::SessionDeleteResult result{request.provider_id, request.session_id, request.source_path, false,
                                        std::nullopt};
    auto outcome = remove_session(request.provider_id, request.session_id, request.source_path);
    if (!outcome) result.error = std::string(outcome.error());
    else if (*outcome) result.success = true;
    else result.error = std::string(base::msg::kSessionNotDeleted);
    out.push_back(std::move(result));
  }
  return out;
}

}  // namespace velmora::core
