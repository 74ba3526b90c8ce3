/*
 * Keeps the output items of Responses answers under their response ids in a bounded
 * least-recently-used store, filled from a whole response or from a watched event stream. The list
 * holds the entries in order of use and the index maps an id to its list node, so a lookup and a
 * move to the front need no walk. One mutex guards both, and reads take it too because get()
 * reorders the list. The tap gathers finished items event by event and hands them over once the
 * completed event names the id.
 */
#include "proxy/providers/codex_chat_history.hpp"

#include "base/unicode.hpp"
#include "json/reader.hpp"
#include "proxy/providers/json_access.hpp"
#include "proxy/sse.hpp"

namespace velmora::proxy {

namespace bj = boost::json;

void CodexChatHistoryStore::record(std::string response_id, bj::array items) {
  std::lock_guard lock(mutex_);
  if (auto it = index_.find(response_id); it != index_.end()) {
    it->second->items = std::move(items);
    entries_.splice(entries_.begin(), entries_, it->second);
    return;
  }
  // Kept past the request, read from other threads: in default storage,
  // never in a request's arena (moved when already there).
  entries_.push_front(Entry{std::move(response_id), bj::array(std::move(items), bj::storage_ptr())});
  // The key views the id inside the list node, not the argument, which has been moved from. List
  // nodes keep their address through splices, so key and iterator stay valid.
  index_.emplace(entries_.front().id, entries_.begin());
  if (entries_.size() > capacity_) {
    // The index entry goes first, since its key views the string that pop_back destroys.
    index_.erase(entries_.back().id);
    entries_.pop_back();
  }
}

std::optional<bj::array> CodexChatHistoryStore::get(std::string_view response_id) {
  std::lock_guard lock(mutex_);
  auto it = index_.find(response_id);
  if (it == index_.end()) return std::nullopt;
  entries_.splice(entries_.begin(), entries_, it->second);
  return it->second->items;
}

std::size_t CodexChatHistoryStore::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

void record_response_history(CodexChatHistoryStore& store, const bj::value& response) {
  auto id = nonempty_string_member(response, "id");
  const auto* output = member(response, "output");
  if (!id || !output || !output->is_array()) return;
  store.record(std::string(*id), output->get_array());
}

void ResponsesHistoryTap::observe(std::string_view chunk) {
  append_utf8_chunk(buffer_, pending_bytes_, chunk);
  while (auto event = take_sse_event(buffer_)) on_event(*event);
}

void ResponsesHistoryTap::on_event(std::string_view event) {
  std::string_view name;
  std::string data;
  bool has_data = false;
  while (!event.empty()) {
    auto nl = event.find('\n');
    std::string_view line = event.substr(0, nl);
    event = nl == std::string_view::npos ? std::string_view{} : event.substr(nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (auto v = strip_sse_field(line, "event")) {
      name = base::trim(*v);
    } else if (auto d = strip_sse_field(line, "data")) {
      if (has_data) data += '\n';
      data += *d;
      has_data = true;
    }
  }
  if (!has_data) return;
  auto parsed = json::parse(data);
  if (!parsed) return;
  std::string_view type = name.empty() ? string_member(*parsed, "type").value_or("") : name;
  if (type == "response.output_item.done") {
    if (const auto* item = member(*parsed, "item")) items_.push_back(*item);
  } else if (type == "response.completed") {
    const auto* response = member(*parsed, "response");
    auto id = response ? nonempty_string_member(*response, "id") : std::nullopt;
    if (id && store_) store_->record(std::string(*id), std::move(items_));
    // Emptied even when nothing was stored, so the items of one response do not leak into the
    // next.
    items_ = bj::array{};
  }
}

}  // namespace velmora::proxy
