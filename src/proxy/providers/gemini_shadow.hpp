#pragma once
// The Gemini answers of each conversation, kept so that the next request of
// that conversation can send Gemini's own model turns back: their thought
// signatures, calls without ids and part order are lost in the Anthropic
// rendering the client replays. A conversation is the pair (provider id,
// session id). The store is bounded (least recently used conversations go
// first, and each keeps only its newest turns) and is the one piece of
// state that requests share; every operation holds its lock throughout.

#include <boost/json/value.hpp>

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace velmora::proxy {

// Synthetic ids of calls Gemini gave no id; never sent back to Gemini.
inline constexpr std::string_view kGeminiSynthPrefix = "gemini_synth_";

// The limits of the proxy server's store.
inline constexpr std::size_t kGeminiShadowMaxSessions = 200;
inline constexpr std::size_t kGeminiShadowMaxTurns = 64;

struct ShadowFunctionCall {
  std::string name;
  std::optional<std::string> id;
  std::optional<std::string> thought_signature;
  boost::json::value args;
};

// One recorded answer: its calls in part order, and its Gemini content (an
// object holding "parts", or the parts array itself).
struct ShadowTurn {
  std::vector<ShadowFunctionCall> calls;
  boost::json::value content;
};

// A copy of one conversation's turns, oldest first.
struct ShadowSnapshot {
  std::string provider_id;
  std::string session_id;
  std::vector<ShadowTurn> turns;
};

class GeminiShadowStore {
 public:
  GeminiShadowStore(std::size_t max_sessions = kGeminiShadowMaxSessions,
                    std::size_t max_turns_per_session = kGeminiShadowMaxTurns);

  // The conversation's turns; a hit makes it the most recently used, a
  // miss changes nothing.
  std::optional<ShadowSnapshot> lookup(std::string_view provider_id, std::string_view session_id);
  // Appends one turn, keeps the newest turns within the limit, then evicts
  // the least recently used conversations beyond the limit. The snapshot is
  // taken before eviction (the recorded conversation is never evicted).
  ShadowSnapshot record(std::string_view provider_id, std::string_view session_id, boost::json::value content,
                        std::vector<ShadowFunctionCall> calls);

  std::size_t session_count() const;

 private:
  struct Key {
    std::string provider_id;
    std::string session_id;
    friend bool operator==(const Key&, const Key&) = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& key) const noexcept;
  };

  void touch(const Key& key);
  ShadowSnapshot snapshot(const Key& key, const std::vector<ShadowTurn>& turns) const;

  mutable std::mutex mutex_;
  std::deque<Key> recency_;  // least recently used first
  std::unordered_map<Key, std::vector<ShadowTurn>, KeyHash> sessions_;
  std::size_t max_sessions_;
  std::size_t max_turns_per_session_;
};

std::optional<ShadowSnapshot> gemini_shadow_lookup(GeminiShadowStore& store, std::string_view provider_id,
                                                   std::string_view session_id);
ShadowSnapshot gemini_shadow_record(GeminiShadowStore& store, std::string_view provider_id, std::string_view session_id,
                                    boost::json::value content, std::vector<ShadowFunctionCall> calls);

ShadowFunctionCall new_shadow_function_call(std::optional<std::string_view> id, std::string_view name,
                                            boost::json::value args, std::optional<std::string_view> thought_signature);

// The call of a Gemini response part ("functionCall"), none for any other
// part. A call without a usable id gets a synthetic one.
std::optional<ShadowFunctionCall> shadow_call_from_part(const boost::json::value& part);
// The same, leaving a missing id absent (stream chunks are merged first).
std::optional<ShadowFunctionCall> shadow_call_from_stream_part(const boost::json::value& part);

// "gemini_synth_" and a random version-4 UUID as 32 lower-case hex digits.
std::string new_gemini_synth_tool_id();

// The part's thought signature: "thoughtSignature" when present (a string,
// else none), otherwise a string "thought_signature".
std::optional<std::string_view> part_thought_signature(const boost::json::value& part) noexcept;

}  // namespace velmora::proxy
