/*
 * Keeps recorded turns in a map by conversation, beside a queue of the same keys ordered by last
 * use. One mutex guards both, and they must hold the same keys: recording adds to both and evicts
 * from both, while a lookup only reorders the queue. Callers receive copies, which stay valid
 * after the lock is released. The free functions turn Gemini response parts into the call records
 * that make up a turn.
 */
#include "proxy/providers/gemini_shadow.hpp"

#include <array>
#include <functional>

#include "base/bytes.hpp"
#include "proxy/providers/json_access.hpp"

namespace velmora::proxy {

namespace bj = boost::json;

GeminiShadowStore::GeminiShadowStore(std::size_t max_sessions, std::size_t max_turns_per_session)
    : max_sessions_(max_sessions), max_turns_per_session_(max_turns_per_session) {}

// The first hash is shifted and added into the second before the xor. A plain xor would give (a,
// b) and (b, a) the same hash, and 0 whenever both strings are equal.
std::size_t GeminiShadowStore::KeyHash::operator()(const Key& key) const noexcept {
  std::size_t h = std::hash<std::string_view>{}(key.provider_id);
  return h ^ (std::hash<std::string_view>{}(key.session_id) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
}

// The caller must hold the mutex. The key is appended even if it was not queued before, and the
// scan is linear in the number of conversations. The argument must not refer to an element of
// recency_, because the erase would destroy it before it is appended.
void GeminiShadowStore::touch(const Key& key) {
  for (auto it = recency_.begin(); it != recency_.end(); ++it) {
    if (*it == key) {
      recency_.erase(it);
      break;
    }
  }
  recency_.push_back(key);
}

// Copies the turns out of the map, so it must run while the mutex is held.
ShadowSnapshot GeminiShadowStore::snapshot(const Key& key, const std::vector<ShadowTurn>& turns) const {
  return ShadowSnapshot{key.provider_id, key.session_id, turns};
}

std::optional<ShadowSnapshot> GeminiShadowStore::lookup(std::string_view provider_id, std::string_view session_id) {
  Key key{std::string(provider_id), std::string(session_id)};
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(key);
  if (it == sessions_.end()) return std::nullopt;
  // A copy is returned because another request may append to or evict this conversation as soon as
  // the lock is gone.
  auto snap = snapshot(key, it->second);
  touch(key);
  return snap;
}

ShadowSnapshot GeminiShadowStore::record(std::string_view provider_id, std::string_view session_id, bj::value content,
                                         std::vector<ShadowFunctionCall> calls) {
  Key key{std::string(provider_id), std::string(session_id)};
  // Kept past the request, copied from other threads: the values go into
  // default storage, never stay in a request's arena (moved when already
  // there). Built by construction: an assignment keeps the target's storage.
  std::vector<ShadowFunctionCall> kept;
  kept.reserve(calls.size());
  for (auto& call : calls) {
    kept.push_back(ShadowFunctionCall{std::move(call.name), std::move(call.id), std::move(call.thought_signature),
                                      bj::value(std::move(call.args), bj::storage_ptr())});
  }
  ShadowTurn turn{std::move(kept), bj::value(std::move(content), bj::storage_ptr())};
  // Everything before this works on local values; the shared state is touched only from here on.
  std::lock_guard lock(mutex_);
  touch(key);
  auto& turns = sessions_[key];
  turns.push_back(std::move(turn));
  if (turns.size() > max_turns_per_session_) {
    // Drops the excess from the front, where the oldest turns are: with a limit of 64, the 65th
    // turn pushes out the first.
    turns.erase(turns.begin(), turns.begin() + static_cast<std::ptrdiff_t>(turns.size() - max_turns_per_session_));
  }
  auto snap = snapshot(key, turns);
  // The key just recorded sits at the back of the queue, so others go first. With a limit of 200,
  // the 201st conversation evicts the one unused for longest.
  while (sessions_.size() > max_sessions_ && !recency_.empty()) {
    // The map entry goes first, since front() refers to the key that pop_front destroys.
    sessions_.erase(recency_.front());
    recency_.pop_front();
  }
  return snap;
}

std::size_t GeminiShadowStore::session_count() const {
  std::lock_guard lock(mutex_);
  return sessions_.size();
}

std::optional<ShadowSnapshot> gemini_shadow_lookup(GeminiShadowStore& store, std::string_view provider_id,
                                                   std::string_view session_id) {
  return store.lookup(provider_id, session_id);
}

ShadowSnapshot gemini_shadow_record(GeminiShadowStore& store, std::string_view provider_id, std::string_view session_id,
                                    bj::value content, std::vector<ShadowFunctionCall> calls) {
  return store.record(provider_id, session_id, std::move(content), std::move(calls));
}

// An absent id stays unset, while an empty one is stored as given; merge_stream_function_calls
// later treats the two alike.
ShadowFunctionCall new_shadow_function_call(std::optional<std::string_view> id, std::string_view name, bj::value args,
                                            std::optional<std::string_view> thought_signature) {
  ShadowFunctionCall call;
  call.name = std::string(name);
  if (id) call.id = std::string(*id);
  if (thought_signature) call.thought_signature = std::string(*thought_signature);
  call.args = std::move(args);
  return call;
}

// The returned view points into the part, so it must be copied before the part is changed or
// destroyed.
std::optional<std::string_view> part_thought_signature(const bj::value& part) noexcept {
  if (const auto* sig = member(part, "thoughtSignature")) {
    if (sig->is_string()) return std::string_view(sig->get_string());
    return std::nullopt;
  }
  return string_member(part, "thought_signature");
}

namespace {

// An empty id counts as missing. A missing name becomes an empty string and missing arguments an
// empty object, so a record can be rendered without further checks.
std::optional<ShadowFunctionCall> read_call(const bj::value& part, bool synthesise_id) {
  const auto* call = member(part, "functionCall");
  if (!call) return std::nullopt;
  std::optional<std::string> id;
  if (auto given = nonempty_string_member(*call, "id")) id = std::string(*given);
  else if (synthesise_id) id = new_gemini_synth_tool_id();
  auto name = string_member(*call, "name").value_or("");
  const auto* args = member(*call, "args");
  return new_shadow_function_call(id, name, args ? *args : bj::value(bj::object()), part_thought_signature(part));
}

}  // namespace

std::optional<ShadowFunctionCall> shadow_call_from_part(const bj::value& part) { return read_call(part, true); }

// An id made up here would differ from chunk to chunk for the same call. Leaving it unset lets
// merge_stream_function_calls match the call by position instead.
std::optional<ShadowFunctionCall> shadow_call_from_stream_part(const bj::value& part) { return read_call(part, false); }

std::string new_gemini_synth_tool_id() {
  return std::string(kGeminiSynthPrefix) + base::hex_lower(base::random_uuid_v4());
}

}  // namespace velmora::proxy
