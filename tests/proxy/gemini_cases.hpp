#pragma once
// What the Gemini translation tests share: recorded turns written as JSON
// in the case tables, and synthetic call ids, which are random, replaced by
// numbered marks so that a table can say which of them are the same.

#include <gtest/gtest.h>

#include <boost/json/value.hpp>

#include <map>
#include <regex>
#include <string>

#include "proxy/case_table.hpp"
#include "proxy/error.hpp"
#include "proxy/providers/gemini_shadow.hpp"

namespace velmora::proxy::testing {

// {"id", "name", "sig", "args"}, "id" and "sig" only when present.
inline boost::json::value call_to_json(const ShadowFunctionCall& call) {
  boost::json::object o;
  if (call.id) o["id"] = *call.id;
  o["name"] = call.name;
  if (call.thought_signature) o["sig"] = *call.thought_signature;
  o["args"] = call.args;
  return o;
}

inline ShadowFunctionCall call_from_json(const boost::json::value& v) {
  const auto& o = v.as_object();
  ShadowFunctionCall call;
  call.name = o.at("name").as_string();
  if (const auto* id = o.if_contains("id")) call.id = std::string(id->as_string());
  if (const auto* sig = o.if_contains("sig")) call.thought_signature = std::string(sig->as_string());
  if (const auto* args = o.if_contains("args")) call.args = *args;
  return call;
}

inline void record_turns(GeminiShadowStore& store, std::string_view provider, std::string_view session,
                         const boost::json::value* turns) {
  if (!turns) return;
  for (const auto& t : turns->as_array()) {
    std::vector<ShadowFunctionCall> calls;
    for (const auto& c : t.at("calls").as_array()) calls.push_back(call_from_json(c));
    store.record(provider, session, t.at("content"), std::move(calls));
  }
}

inline boost::json::value turn_to_json(const ShadowTurn& turn) {
  boost::json::array calls;
  for (const auto& c : turn.calls) calls.push_back(call_to_json(c));
  return boost::json::object{{"content", turn.content}, {"calls", std::move(calls)}};
}

// The last recorded turn of the conversation, or null.
inline boost::json::value last_recorded(GeminiShadowStore& store, std::string_view provider, std::string_view session) {
  auto snapshot = store.lookup(provider, session);
  if (!snapshot || snapshot->turns.empty()) return nullptr;
  return turn_to_json(snapshot->turns.back());
}

// A translation against its case: the case's "error" (the display text),
// or its member `key`, member order included.
template <class T>
void expect_case(const ProxyResult<T>& got, const boost::json::object& c, std::string_view key) {
  if (const auto* error = c.if_contains("error")) {
    ASSERT_FALSE(got) << text(*got);
    EXPECT_EQ(got.error().to_string(), std::string(error->as_string()));
    return;
  }
  ASSERT_TRUE(got) << got.error().to_string();
  EXPECT_EQ(text(*got), text(c.at(key)));
}

// Every synthetic id (checked to be a version-4 UUID in hex) becomes
// "gemini_synth_#N", N counting distinct ids in order of appearance.
class SyntheticIds {
 public:
  void mask(boost::json::value& v) {
    if (auto* s = v.if_string()) {
      std::string text(*s);
      if (!text.starts_with(kGeminiSynthPrefix)) return;
      static const std::regex shape("gemini_synth_[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}");
      EXPECT_TRUE(std::regex_match(text, shape)) << text;
      auto [it, added] = seen_.emplace(text, seen_.size() + 1);
      *s = "gemini_synth_#" + std::to_string(it->second);
    } else if (auto* a = v.if_array()) {
      for (auto& e : *a) mask(e);
    } else if (auto* o = v.if_object()) {
      for (auto& m : *o) mask(m.value());
    }
  }

  void mask(boost::json::array& a) {
    for (auto& e : a) mask(e);
  }

 private:
  std::map<std::string, std::size_t> seen_;
};

}  // namespace velmora::proxy::testing
