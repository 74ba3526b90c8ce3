/*
 * Adds cache_control markers to a request body without letting its total pass
 * kMaxCacheBreakpoints. Markers already present are counted first, and what remains is a budget
 * spent in a fixed order: tools, system, the latest message that can be marked, then an earlier
 * user message. The helpers return true only when they really added a marker, and only then is the
 * budget reduced. A closing log line names the places marked.
 */
#include "proxy/cache_injector.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <string>
#include <vector>

#include "base/log.hpp"
#include "proxy/providers/json_access.hpp"

namespace velmora::proxy {

namespace bj = boost::json;

namespace {

bj::object breakpoint() { return bj::object{{"type", "ephemeral"}}; }

bool has_breakpoint(const bj::value& v) {
  const auto* obj = v.if_object();
  return obj && obj->contains("cache_control");
}

// Looks only at the direct items of a list; a missing list or plain string content counts as 0.
std::size_t count_in(const bj::value* list) {
  std::size_t n = 0;
  if (list && list->is_array()) {
    for (const auto& item : list->get_array()) n += has_breakpoint(item) ? 1 : 0;
  }
  return n;
}

std::size_t existing_breakpoints(const bj::object& body) {
  std::size_t n = count_in(body.if_contains("tools")) + count_in(body.if_contains("system"));
  if (const auto* messages = body.if_contains("messages"); messages && messages->is_array()) {
    for (const auto& message : messages->get_array()) n += count_in(member(message, "content"));
  }
  return n;
}

// Puts a breakpoint on the last element of a list unless it carries one;
// true when it added one.
bool mark_last(bj::value* list) {
  // An empty list, a last element that is not an object and one already marked all leave the body
  // unchanged and cost no budget.
  if (!list || !list->is_array() || list->get_array().empty()) return false;
  auto* last = list->get_array().back().if_object();
  if (!last || last->contains("cache_control")) return false;
  (*last)["cache_control"] = breakpoint();
  return true;
}

// Marks the last part of a message that is not thinking; true when it
// added a breakpoint.
bool mark_message(bj::value& message) {
  auto* content = member(message, "content");
  if (!content || !content->is_array()) return false;
  auto& parts = content->get_array();
  // Walks backwards past thinking parts: for text, thinking the marker goes on the text. A part
  // already marked ends the search, so no second one is added to the message.
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
    auto* part = it->if_object();
    if (!part) return false;
    if (member_is(*it, "type", "thinking") || member_is(*it, "type", "redacted_thinking")) continue;
    if (part->contains("cache_control")) return false;
    (*part)["cache_control"] = breakpoint();
    return true;
  }
  return false;
}

}  // namespace

void inject_cache_breakpoints(bj::value& body, const records::OptimizerConfig& config) {
  if (!config.enabled || !config.cache_injection) return;
  auto* obj = body.if_object();
  const std::size_t existing = obj ? existing_breakpoints(*obj) : 0;
  if (existing > kMaxCacheBreakpoints) {
    base::log::warn(
        kCacheInjectorTarget,
        "[OPT] cache: existing breakpoint count {} exceeds the supported total of 4; preserving caller input",
        existing);
  }
  // Leaving here keeps the unsigned subtraction below from wrapping when the body holds more than
  // the maximum.
  if (existing >= kMaxCacheBreakpoints) {
    base::log::info(kCacheInjectorTarget, "[OPT] cache: no-op(existing={})", existing);
    return;
  }

  std::size_t budget = kMaxCacheBreakpoints - existing;
  std::vector<std::string_view> labels;
  auto take = [&](std::string_view label) {
    labels.push_back(label);
    --budget;
  };

  if (obj) {
    if (mark_last(obj->if_contains("tools"))) take("tools");

    if (budget > 0) {
      auto* system = obj->if_contains("system");
      // A plain string cannot carry a marker, so it is first turned into a list holding one text
      // block with the same text.
      if (system && system->is_string()) {
        bj::object block;
        block["type"] = "text";
        block["text"] = std::move(system->get_string());
        *system = bj::array{bj::value(std::move(block))};
      }
      if (mark_last(system)) take("system");
    }

    auto* messages = obj->if_contains("messages");
    auto* list = messages ? messages->if_array() : nullptr;
    if (budget > 0 && list) {
      // Goes from the newest message to older ones until one accepts a marker, for example past a
      // message whose content is a string.
      for (auto it = list->rbegin(); it != list->rend(); ++it) {
        if (mark_message(*it)) {
          take("msgs-latest");
          break;
        }
      }
    }
    if (budget > 0 && list && list->size() > 3) {
      std::size_t users_seen = 0;
      for (auto it = list->rbegin(); it != list->rend(); ++it) {
        // The counter advances only on user messages, thanks to the short circuit. For user,
        // assistant, user, assistant, user the second user from the end is index 2. Only that
        // message is tried; if it already has its marker, no budget is spent.
        if (!member_is(*it, "role", "user") || ++users_seen < 2) continue;
        if (mark_message(*it)) take("msgs-prior-user");
        break;
      }
    }
  }

  // Tools, system and the latest message marked in a fresh body give
  // "3bp(tools+system+msgs-latest,5m,pre=0)".
  std::string joined;
  for (auto label : labels) {
    if (!joined.empty()) joined += '+';
    joined += label;
  }
  base::log::info(kCacheInjectorTarget, "[OPT] cache: {}bp({},5m,pre={})", labels.size(), joined, existing);
}

}  // namespace velmora::proxy
