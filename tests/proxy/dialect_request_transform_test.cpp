// The translation of a Claude client's request by the provider's API format.

#include <gtest/gtest.h>

#include "json/reader.hpp"
#include "json/writer.hpp"
#include "proxy/providers/anthropic_transform.hpp"
#include "proxy/providers/gemini_shadow.hpp"

namespace velmora::proxy {
namespace {

TEST(DialectRequestTransform, ChoosesTheTranslatorByApiFormat) {
  auto body = *json::parse(R"({"model":"gpt-4o","max_tokens":8,"messages":[{"role":"user","content":"hi"}]})");
  records::Provider provider;
  provider.id = "p1";
  auto responses = transform_anthropic_request(body, provider, "openai_responses", std::nullopt, nullptr);
  ASSERT_TRUE(responses);
  EXPECT_TRUE(responses->as_object().contains("input"));
  for (std::string_view format : {"openai_chat", "anthropic"}) {
    auto chat = transform_anthropic_request(body, provider, format, std::nullopt, nullptr);
    ASSERT_TRUE(chat) << format;
    EXPECT_TRUE(chat->as_object().contains("messages")) << format;
    EXPECT_FALSE(chat->as_object().contains("input")) << format;
  }
}

// A "gemini_native" request goes to the Gemini translation with the store,
// the provider's id and the session id: the conversation recorded under
// that pair is replayed, and only then.
TEST(DialectRequestTransform, GeminiRequestsReplayTheProvidersConversation) {
  auto body = *json::parse(R"({"messages":[{"role":"assistant","content":"as the client saw it"}]})");
  records::Provider provider;
  provider.id = "g1";
  auto store = std::make_shared<GeminiShadowStore>();
  store->record("g1", "session-1", *json::parse(R"({"parts":[{"text":"as Gemini said it"}]})"), {});
  auto contents = [&](std::optional<std::string_view> session, std::shared_ptr<GeminiShadowStore> with) {
    auto gemini = transform_anthropic_request(body, provider, "gemini_native", session, std::move(with));
    EXPECT_TRUE(gemini);
    return gemini ? json::write_compact(gemini->at("contents").at(0).at("parts").at(0).at("text")) : "";
  };
  EXPECT_EQ(contents("session-1", store), R"("as Gemini said it")");
  EXPECT_EQ(contents(std::nullopt, store), R"("as the client saw it")");
  EXPECT_EQ(contents("session-2", store), R"("as the client saw it")");
  EXPECT_EQ(contents("session-1", nullptr), R"("as the client saw it")");
}

TEST(DialectRequestTransform, UnusableRequestsAreInvalid) {
  records::Provider provider;
  auto result = transform_anthropic_request(*json::parse("[]"), provider, "openai_chat", std::nullopt, nullptr);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), ProxyErrorKind::InvalidRequest);
  EXPECT_EQ(proxy_error_status(result.error()), 400);
}

}  // namespace
}  // namespace velmora::proxy
