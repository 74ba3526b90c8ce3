#pragma once
// The output items of the Responses answers that Codex received from Chat
// Completions providers, by response id. The store keeps the most recently
// used answers only (kDefaultCapacity of them): a server that runs for days
// must not keep every answer it ever relayed.

#include <boost/json/array.hpp>
#include <boost/json/value.hpp>

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace velmora::proxy {

class CodexChatHistoryStore {
 public:
  static constexpr std::size_t kDefaultCapacity = 256;

  explicit CodexChatHistoryStore(std::size_t capacity = kDefaultCapacity) : capacity_(capacity ? capacity : 1) {}

  // Stores the items under the id, replacing what it held; the least
  // recently used answer goes when the store is full.
  void record(std::string response_id, boost::json::array items);
  // The items under the id (a copy), which becomes the most recently used.
  std::optional<boost::json::array> get(std::string_view response_id);
  std::size_t size() const;

 private:
  struct Entry {
    std::string id;
    boost::json::array items;
  };
  mutable std::mutex mutex_;
  std::size_t capacity_;
  std::list<Entry> entries_;  // most recently used first
  std::unordered_map<std::string_view, std::list<Entry>::iterator> index_;
};

// Stores a Responses response's "output" under its "id"; a response without
// a non-empty string id or an output list is not stored.
void record_response_history(CodexChatHistoryStore& store, const boost::json::value& response);

// Watches a Responses event stream on its way to the client: the bytes pass
// unchanged (the caller forwards them), the items of
// "response.output_item.done" events are collected, and "response.completed"
// stores them under the completed response's id.
class ResponsesHistoryTap {
 public:
  explicit ResponsesHistoryTap(std::shared_ptr<CodexChatHistoryStore> store) : store_(std::move(store)) {}

  void observe(std::string_view chunk);

 private:
  void on_event(std::string_view event);

  std::shared_ptr<CodexChatHistoryStore> store_;
  std::string buffer_;
  std::string pending_bytes_;  // a character cut off at the end of a chunk
  boost::json::array items_;
};

// The tap for one relayed stream.
inline ResponsesHistoryTap record_history_from_responses_sse(std::shared_ptr<CodexChatHistoryStore> store) {
  return ResponsesHistoryTap(std::move(store));
}

}  // namespace velmora::proxy
