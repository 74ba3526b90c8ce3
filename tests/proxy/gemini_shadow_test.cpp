// The Gemini shadow store: its bounds (least recently used conversations
// go, each keeps its newest turns), the independence of its snapshots, its
// use from many threads, and the reading of calls out of Gemini parts.

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "json/arena.hpp"
#include "json/reader.hpp"
#include "proxy/case_table.hpp"
#include "proxy/gemini_cases.hpp"
#include "proxy/providers/gemini_shadow.hpp"

namespace velmora::proxy {
namespace {

namespace bj = boost::json;
using testing::for_each_case;
using testing::text;

void record_n(GeminiShadowStore& store, std::string_view provider, std::string_view session, int n) {
  store.record(provider, session, bj::value(n), {});
}

std::vector<std::int64_t> turn_numbers(const ShadowSnapshot& snapshot) {
  std::vector<std::int64_t> out;
  for (const auto& t : snapshot.turns) out.push_back(t.content.as_int64());
  return out;
}

TEST(GeminiShadow, LookupMissesChangeNothing) {
  GeminiShadowStore store;
  EXPECT_FALSE(store.lookup("p", "s"));
  EXPECT_EQ(store.session_count(), 0u);
  record_n(store, "p", "s1", 1);
  record_n(store, "p", "s2", 2);
  record_n(store, "q", "s1", 3);
  record_n(store, "p", "S1", 4);
  EXPECT_EQ(store.session_count(), 4u);
  EXPECT_EQ(turn_numbers(*store.lookup("p", "s1")), std::vector<std::int64_t>{1});
  EXPECT_EQ(turn_numbers(*store.lookup("q", "s1")), std::vector<std::int64_t>{3});
  EXPECT_FALSE(store.lookup("p ", "s1"));
}

TEST(GeminiShadow, KeepsTheNewestTurns) {
  GeminiShadowStore store;
  ShadowSnapshot last;
  for (int i = 1; i <= 65; ++i) last = store.record("p", "s", bj::value(i), {});
  std::vector<std::int64_t> want;
  for (int i = 2; i <= 65; ++i) want.push_back(i);
  EXPECT_EQ(turn_numbers(last), want);
  EXPECT_EQ(turn_numbers(*store.lookup("p", "s")), want);
  EXPECT_EQ(last.provider_id, "p");
  EXPECT_EQ(last.session_id, "s");
}

TEST(GeminiShadow, EvictsTheLeastRecentlyUsed) {
  // Plain order: the first key goes.
  GeminiShadowStore plain;
  for (int i = 0; i < 201; ++i) record_n(plain, "p", "s" + std::to_string(i), i);
  EXPECT_EQ(plain.session_count(), 200u);
  EXPECT_FALSE(plain.lookup("p", "s0"));
  EXPECT_TRUE(plain.lookup("p", "s1"));

  // A hit refreshes the first key, so the second goes; a miss refreshes
  // nothing; the recording snapshot holds the new turn although the record
  // evicts.
  GeminiShadowStore store;
  for (int i = 0; i < 200; ++i) record_n(store, "p", "s" + std::to_string(i), i);
  ASSERT_TRUE(store.lookup("p", "s0"));
  EXPECT_FALSE(store.lookup("p", "s1x"));
  auto snapshot = store.record("p", "new", bj::value(7), {});
  EXPECT_EQ(turn_numbers(snapshot), std::vector<std::int64_t>{7});
  EXPECT_EQ(store.session_count(), 200u);
  EXPECT_TRUE(store.lookup("p", "s0"));
  EXPECT_FALSE(store.lookup("p", "s1"));
  EXPECT_TRUE(store.lookup("p", "s2"));
  // Small limits of a store built with its own bounds.
  GeminiShadowStore tiny(2, 1);
  record_n(tiny, "p", "a", 1);
  record_n(tiny, "p", "b", 2);
  record_n(tiny, "p", "a", 3);
  record_n(tiny, "p", "c", 4);
  EXPECT_FALSE(tiny.lookup("p", "b"));
  EXPECT_EQ(turn_numbers(*tiny.lookup("p", "a")), std::vector<std::int64_t>{3});
}

TEST(GeminiShadow, SnapshotsAreCopies) {
  GeminiShadowStore store;
  store.record("p", "s", bj::object{{"parts", bj::array{}}}, {new_shadow_function_call("i", "n", bj::object(), "g")});
  auto before = store.lookup("p", "s");
  before->turns.front().calls.front().name = "changed";
  record_n(store, "p", "s", 2);
  EXPECT_EQ(before->turns.size(), 1u);
  auto after = store.lookup("p", "s");
  ASSERT_EQ(after->turns.size(), 2u);
  EXPECT_EQ(after->turns.front().calls.front().name, "n");
  EXPECT_EQ(after->turns.front().calls.front().thought_signature, "g");
}

// A turn parsed into a request's arena is kept in default storage: the
// arena is not made for the other threads that copy the store's turns,
// nor should a kept turn hold a whole request's memory.
TEST(GeminiShadow, KeptTurnsLeaveTheRequestsArena) {
  GeminiShadowStore store;
  json::RequestArena request_arena;
  const bj::storage_ptr arena = request_arena.storage();
  auto content = *json::parse(R"({"parts":[{"text":"said"},{"functionCall":{"name":"n","args":{"a":[1]}}}]})", arena);
  ShadowFunctionCall call{"n", std::nullopt, std::nullopt, content.at("parts").at(1).at("functionCall").at("args")};
  ASSERT_EQ(call.args.storage().get(), arena.get());
  std::vector<ShadowFunctionCall> calls;
  calls.push_back(std::move(call));
  store.record("p", "s", std::move(content), std::move(calls));
  auto kept = store.lookup("p", "s");
  ASSERT_TRUE(kept);
  const auto& turn = kept->turns.front();
  EXPECT_EQ(text(turn.content), R"({"parts":[{"text":"said"},{"functionCall":{"name":"n","args":{"a":[1]}}}]})");
  EXPECT_EQ(text(turn.calls.front().args), R"({"a":[1]})");
  const bj::storage_ptr plain;
  EXPECT_EQ(turn.content.storage().get(), plain.get());
  EXPECT_EQ(turn.content.at("parts").storage().get(), plain.get());
  EXPECT_EQ(turn.calls.front().args.storage().get(), plain.get());
}

// Many requests at once, each of its own conversation: every conversation
// sees exactly its own turns, in order, and the bounds hold.
TEST(GeminiShadow, ConcurrentSessionsStayApart) {
  GeminiShadowStore store(64, 16);
  constexpr int kThreads = 8;
  constexpr int kSessionsPerThread = 8;
  constexpr int kTurns = 20;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int turn = 0; turn < kTurns; ++turn) {
        for (int s = 0; s < kSessionsPerThread; ++s) {
          std::string session = std::to_string(t) + "/" + std::to_string(s);
          auto snapshot = store.record("p", session, bj::value(turn),
                                       {new_shadow_function_call(session, session, bj::value(turn), std::nullopt)});
          auto seen = store.lookup("p", session);
          for (const auto* snap : {&snapshot, seen ? &*seen : nullptr}) {
            if (!snap) continue;
            for (std::size_t i = 0; i < snap->turns.size(); ++i) {
              const auto& got = snap->turns[i];
              std::int64_t want = turn - static_cast<std::int64_t>(snap->turns.size() - 1 - i);
              if (got.content.as_int64() != want || got.calls.size() != 1 || got.calls.front().id != session) {
                ++failures;
              }
            }
            if (snap->turns.size() > 16 || snap->session_id != session) ++failures;
          }
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(store.session_count(), 64u);
}

TEST(GeminiShadow, SyntheticIdsAreRandomVersionFourUuids) {
  std::set<std::string> ids;
  testing::SyntheticIds masks;
  for (int i = 0; i < 64; ++i) {
    auto id = new_gemini_synth_tool_id();
    EXPECT_EQ(id.size(), 45u);
    bj::value v(id);
    masks.mask(v);
    ids.insert(id);
  }
  EXPECT_EQ(ids.size(), 64u);
}

TEST(GeminiShadow, CallsOfParts) {
  int n = for_each_case("gemini_shadow_calls.jsonl", [](const bj::object& c) {
    for (auto [key, reader] :
         {std::pair{"call", &shadow_call_from_part}, std::pair{"stream_call", &shadow_call_from_stream_part}}) {
      auto call = reader(c.at("part"));
      bj::value got = call ? testing::call_to_json(*call) : bj::value(nullptr);
      testing::SyntheticIds ids;
      ids.mask(got);
      EXPECT_EQ(text(got), text(c.at(key))) << key;
    }
  });
  EXPECT_GT(n, 0);
}

}  // namespace
}  // namespace velmora::proxy
