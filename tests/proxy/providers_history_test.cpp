// The Codex chat history: the bounded store, the whole-response recorder
// and the tap on a Responses event stream.

#include <gtest/gtest.h>

#include "json/reader.hpp"
#include "json/writer.hpp"
#include "proxy/providers/codex_chat_history.hpp"
#include "proxy/providers/sse_event.hpp"

namespace velmora::proxy {
namespace {

namespace bj = boost::json;

// A single item whose id is the given name, so that two recorded answers can be told apart by
// their contents.
bj::array items(std::string_view name) { return bj::array{bj::object{{"type", "message"}, {"id", name}}}; }

TEST(CodexChatHistory, KeepsTheMostRecentlyUsedAnswers) {
  CodexChatHistoryStore store(3);
  store.record("a", items("a"));
  store.record("b", items("b"));
  store.record("c", items("c"));
  ASSERT_TRUE(store.get("a"));  // "a" is now the most recent; "b" the oldest
  // The fourth answer exceeds the capacity of three. The eviction goes by last use and not by
  // insertion, since the earlier get refreshed "a" and so "b" has to go.
  store.record("d", items("d"));
  EXPECT_EQ(store.size(), 3u);
  EXPECT_FALSE(store.get("b"));
  for (std::string_view id : {"a", "c", "d"}) EXPECT_TRUE(store.get(id)) << id;
  // Recording an id again replaces its items without growing the store.
  store.record("c", items("c2"));
  EXPECT_EQ(store.size(), 3u);
  EXPECT_EQ(json::write_compact(*store.get("c")), json::write_compact(items("c2")));
}

TEST(CodexChatHistory, DefaultCapacityBoundsALongRun) {
  CodexChatHistoryStore store;
  for (int i = 0; i < 2000; ++i) store.record("resp_" + std::to_string(i), items("x"));
  // Equality, not just an upper bound: 2000 distinct ids must fill the store to its capacity and
  // then push out the oldest, so the last id is present and the first is gone.
  EXPECT_EQ(store.size(), CodexChatHistoryStore::kDefaultCapacity);
  EXPECT_TRUE(store.get("resp_1999"));
  EXPECT_FALSE(store.get("resp_0"));
}

TEST(CodexChatHistory, RecordsAWholeResponseUnderItsId) {
  CodexChatHistoryStore store;
  auto response = json::parse(R"({"id":"resp_1","object":"response","output":[{"type":"message","id":"m"}]})");
  record_response_history(store, *response);
  EXPECT_EQ(json::write_compact(*store.get("resp_1")), R"([{"type":"message","id":"m"}])");
  // An empty id, a missing output, a missing id and a value that is not an object leave nothing
  // behind, so the size stays at the one answer recorded above.
  for (auto text : {R"({"id":"","output":[]})", R"({"id":"resp_2"})", R"({"output":[]})", "[]"}) {
    record_response_history(store, *json::parse(text));
  }
  EXPECT_EQ(store.size(), 1u);
}

TEST(CodexChatHistory, TapRecordsTheDoneItemsWhenTheResponseCompletes) {
  auto store = std::make_shared<CodexChatHistoryStore>();
  auto tap = record_history_from_responses_sse(store);
  bj::value done1 = bj::object{{"type", "response.output_item.done"}, {"item", bj::object{{"id", "fc_1"}}}};
  bj::value done2 = bj::object{{"type", "response.output_item.done"}, {"item", bj::object{{"id", "msg_1"}}}};
  // The done events carry no response id. The tap has to collect their items and file them under
  // the id that the completed event brings.
  std::string stream = format_sse_event("response.created", bj::object{{"response", bj::object{{"id", "resp_9"}}}}) +
                       format_sse_event("response.output_item.done", done1) +
                       // An event cut across chunks, with CRLF line ends and without an event line.
                       "data: " + json::write_compact(done2) + "\r\n\r\n" +
                       format_sse_event("response.completed", bj::object{{"response", bj::object{{"id", "resp_9"}}}});
  // Seven-byte steps put chunk borders inside event names, JSON and line ends, so the tap must
  // buffer until an event is whole.
  for (std::size_t i = 0; i < stream.size(); i += 7) {
    tap.observe(std::string_view(stream).substr(i, 7));
    // The last chunk holds the final newline of the completed event. Up to then the answer must be
    // invisible, so a reader cannot get a partial list of items.
    if (i + 7 < stream.size()) {
      EXPECT_FALSE(store->get("resp_9"));
    }
  }
  auto recorded = store->get("resp_9");
  ASSERT_TRUE(recorded);
  // Items are stored in order of arrival and without the event object that wrapped them.
  EXPECT_EQ(json::write_compact(*recorded), R"([{"id":"fc_1"},{"id":"msg_1"}])");
}

TEST(CodexChatHistory, TapIgnoresWhatItCannotRead) {
  auto store = std::make_shared<CodexChatHistoryStore>();
  // One tap sees all four inputs, so broken JSON must neither throw nor leave behind state that
  // the later events would turn into a record.
  ResponsesHistoryTap tap(store);
  tap.observe("event: response.output_item.done\ndata: {not json\n\n");
  tap.observe(": comment\n\n");
  // A completed event without a response id has no key to record under.
  tap.observe("event: response.completed\ndata: {\"response\":{}}\n\n");
  tap.observe("data: [DONE]\n\n");
  EXPECT_EQ(store->size(), 0u);
}

}  // namespace
}  // namespace velmora::proxy
