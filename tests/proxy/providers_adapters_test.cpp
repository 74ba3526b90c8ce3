// The dialect adapters and the provider classification, driven by one case
// table: each line is a provider record and what is asked of it; only the
// members a line names are checked.

#include <gtest/gtest.h>

#include "adapters/provider_kind.hpp"
#include "json/reader.hpp"
#include "proxy/case_table.hpp"
#include "proxy/providers/adapter.hpp"
#include "proxy/providers/claude_adapter.hpp"
#include "proxy/providers/codex_adapter.hpp"
#include "proxy/providers/codex_reasoning.hpp"
#include "proxy/providers/provider_format.hpp"
#include "records/io.hpp"

namespace velmora::proxy {
namespace {

namespace bj = boost::json;
using testing::for_each_case;
using testing::text;

// The position is the numeric value of the strategy enum, because auth_result indexes with a cast.
// The order must therefore follow the enum's declaration, and a new strategy needs its name added
// here at the same position before a table line can use it.
constexpr std::string_view kStrategies[] = {"Anthropic", "Bearer",        "OpenRouter", "Google",
                                            "GoogleOAuth", "GitHubCopilot", "CodexOAuth"};

// Folds both outcomes into one JSON value, so a table line can expect a plain string for success
// or {"error": "..."} for failure through the same comparison.
bj::value base_url_result(const ProxyResult<std::string>& r) {
  if (!r) return bj::object{{"error", r.error().to_string()}};
  return bj::value(*r);
}

// The credentials and the headers they give.
bj::value auth_result(const ProviderAdapter& adapter, const std::optional<AuthInfo>& auth) {
  // A provider without credentials becomes null, which a table line can state as its expected
  // value. Returning here also keeps the dereferences below valid.
  if (!auth) return nullptr;
  bj::object out{{"strategy", kStrategies[static_cast<int>(auth->strategy)]}, {"api_key", auth->api_key}};
  // The member is written only when a token exists, so an expected object without "access_token"
  // also asserts that there was none.
  if (auth->access_token) out["access_token"] = *auth->access_token;
  auto headers = adapter.add_auth_headers(*auth);
  // A failure to build headers is recorded under "headers" instead of ending the case, so the
  // strategy and key are still compared alongside the error.
  if (!headers) {
    out["headers"] = bj::object{{"error", headers.error().to_string()}};
  } else {
    // Pairs go into an array of two-element arrays rather than an object, which keeps the order of
    // the headers and any repeated name visible to the comparison.
    bj::array list;
    for (const auto& [name, value] : *headers) list.push_back(bj::array{bj::value(name), bj::value(value)});
    out["headers"] = std::move(list);
  }
  return out;
}

TEST(ProvidersAdapters, CaseTable) {
  const auto& claude = adapter_for_app(records::AppType::Claude);
  const auto& codex = adapter_for_app(records::AppType::Codex);
  int n = for_each_case("providers_adapters.jsonl", [&](const bj::object& c) {
    auto provider = records::from_value<records::Provider>(c.at("provider"));
    // ASSERT_TRUE returns from the lambda, not from the test, so a record that cannot be read ends
    // its own case before the provider is dereferenced.
    ASSERT_TRUE(provider) << provider.error().to_string();
    // The value is computed before the lookup, since it is passed as an argument. Each query below
    // therefore runs for a readable provider even when its line names no expectation, and must
    // cope with records written for another purpose.
    auto check = [&](std::string_view key, const bj::value& got) {
      if (const auto* want = c.if_contains(key)) {
        EXPECT_EQ(text(got), text(*want)) << key;
      }
    };
    check("claude_api_format", bj::value(get_claude_api_format(*provider)));
    check("claude_needs_transform", bj::value(claude.needs_transform(*provider)));
    check("claude_base_url", base_url_result(claude.extract_base_url(*provider)));
    check("claude_auth", auth_result(claude, claude.extract_auth(*provider)));
    check("codex_base_url", base_url_result(codex.extract_base_url(*provider)));
    check("codex_auth", auth_result(codex, codex.extract_auth(*provider)));
    // An absent model is turned into null, so a line can tell "no model" apart from an empty
    // string. The reasoning result below is treated the same way.
    auto model = adapters::codex_provider_model(*provider);
    check("codex_model", model ? bj::value(*model) : bj::value(nullptr));
    auto reasoning = resolve_codex_chat_reasoning(*provider);
    check("codex_reasoning", reasoning ? records::to_value(*reasoning) : bj::value(nullptr));
    // The member is an object keyed by endpoint. An entry such as "/x": [true, false] would demand
    // that the first predicate accepts "/x" and the second refuses it.
    if (const auto* paths = c.if_contains("responses_paths")) {
      // endpoint -> [for anthropic, for chat]
      for (const auto& [endpoint, want] : paths->as_object()) {
        bj::array got{is_responses_path_for_anthropic(*provider, endpoint),
                      is_responses_path_for_chat(*provider, endpoint)};
        EXPECT_EQ(text(got), text(want)) << endpoint;
      }
    }
  });
  // Without this a table that yields no cases would let the test pass with nothing compared.
  EXPECT_GT(n, 0);
}

TEST(ProvidersAdapters, AdapterTable) {
  using records::AppType;
  EXPECT_EQ(adapter_for_app(AppType::Claude).name(), "Claude");
  EXPECT_EQ(adapter_for_app(AppType::ClaudeDesktop).name(), "Claude");
  EXPECT_EQ(adapter_for_app(AppType::Gemini).name(), "Gemini");
  // These apps share one adapter, and a default-constructed provider asks for no translation
  // there.
  for (auto app : {AppType::Codex, AppType::GrokBuild, AppType::OpenCode, AppType::OpenClaw, AppType::Hermes}) {
    EXPECT_EQ(adapter_for_app(app).name(), "Codex");
    EXPECT_FALSE(adapter_for_app(app).needs_transform(records::Provider{}));
  }
}

TEST(ProvidersAdapters, UrlJoining) {
  const auto& claude = adapter_for_app(records::AppType::Claude);
  struct Case {
    std::string_view base, endpoint, want;
  } cases[] = {
      {"https://h/", "/v1/messages", "https://h/v1/messages"},
      {"https://h/v1//", "/v1/chat/completions", "https://h/v1/chat/completions"},
      {"https://h/api/v1", "v1/messages?beta=true", "https://h/api/v1/messages?beta=true"},
      {"https://h/v1", "/v1beta/models", "https://h/v1/v1beta/models"},
      {"https://h", "responses", "https://h/responses"},
  };
  for (const auto& c : cases) EXPECT_EQ(claude.build_url(c.base, c.endpoint), c.want) << c.base << " " << c.endpoint;
}

TEST(ProvidersAdapters, TranslationFollowsTheProvider) {
  const auto& claude = adapter_for_app(records::AppType::Claude);
  // The format comes from the provider's meta alone here, as its settings are empty. It selects
  // the Responses dialect, so the translated request must carry "input".
  auto provider = records::from_value<records::Provider>(
      *json::parse(R"({"id":"p","name":"p","settingsConfig":{},"meta":{"apiFormat":"openai_responses"}})"));
  ASSERT_TRUE(provider);
  auto request = claude.transform_request(
      *json::parse(R"({"model":"gpt-5","max_tokens":8,"messages":[{"role":"user","content":"hi"}]})"), *provider);
  ASSERT_TRUE(request);
  EXPECT_TRUE(request->as_object().contains("input"));
  // Answers are recognised by their shape.
  auto chat = claude.transform_response(*json::parse(R"({"id":"c","choices":[{"message":{"content":"a"}}]})"));
  // transform_response receives no provider, so "choices" in the body is what marks a chat
  // completion. Its message text must end up in the first content block.
  ASSERT_TRUE(chat);
  EXPECT_EQ(chat->at("content").at(0).at("text"), "a");
  auto responses = claude.transform_response(*json::parse(R"({"id":"r","status":"completed","output":[]})"));
  ASSERT_TRUE(responses);
  // The completed status without a tool call in the output maps to "end_turn".
  EXPECT_EQ(responses->at("stop_reason"), "end_turn");
  auto other = claude.transform_response(*json::parse(R"({"type":"message","content":[]})"));
  ASSERT_TRUE(other);
  // A body with neither shape passes through unchanged instead of failing.
  EXPECT_EQ(text(*other), R"({"type":"message","content":[]})");
}

}  // namespace
}  // namespace velmora::proxy
