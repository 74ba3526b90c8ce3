// The translation of a Claude client's request by the provider's API format.

#include <gtest/gtest.h>

#include "json/reader.hpp"
#include "proxy/providers/anthropic_transform.hpp"

namespace velmora::proxy {
namespace {

// The shape of the result tells which translator ran: an "input" member for the Responses format,
// "messages" without "input" for the other two.
TEST(DialectRequestTransform, ChoosesTheTranslatorByApiFormat) {
  auto body = *json::parse(R"({"model":"gpt-4o","max_tokens":8,"messages":[{"role":"user","content":"hi"}]})");
  records::Provider provider;
  provider.id = "p1";
  auto responses = transform_anthropic_request(body, provider, "openai_responses", std::nullopt, nullptr);
  ASSERT_TRUE(responses);
  EXPECT_TRUE(responses->as_object().contains("input"));
  // The "anthropic" format is expected to give a body with messages as well, so both formats share
  // the same checks.
  for (std::string_view format : {"openai_chat", "anthropic"}) {
    auto chat = transform_anthropic_request(body, provider, format, std::nullopt, nullptr);
    ASSERT_TRUE(chat) << format;
    EXPECT_TRUE(chat->as_object().contains("messages")) << format;
    EXPECT_FALSE(chat->as_object().contains("input")) << format;
  }
}

// The format itself is refused, as a configuration error and not as a bad request, even though the
// body is a JSON object with an empty message list.
TEST(DialectRequestTransform, GeminiRequestsFailBeforeTheGeminiTranslationExists) {
  auto body = *json::parse(R"({"messages":[]})");
  records::Provider provider;
  auto gemini = transform_anthropic_request(body, provider, "gemini_native", "session-1", nullptr);
  ASSERT_FALSE(gemini);
  EXPECT_EQ(gemini.error().kind(), ProxyErrorKind::ConfigError);
}

// A body that is valid JSON but not an object is the client's mistake, so the error maps to status
// 400.
TEST(DialectRequestTransform, UnusableRequestsAreInvalid) {
  records::Provider provider;
  auto result = transform_anthropic_request(*json::parse("[]"), provider, "openai_chat", std::nullopt, nullptr);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), ProxyErrorKind::InvalidRequest);
  EXPECT_EQ(proxy_error_status(result.error()), 400);
}

}  // namespace
}  // namespace velmora::proxy
