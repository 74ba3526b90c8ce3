// The JSON helpers shared by the translators and stream converters, driven
// by one case table: each line names a helper, its input and the result.

#include <gtest/gtest.h>

#include <map>

#include "base/base64.hpp"
#include "base/log.hpp"
#include "proxy/providers/auth.hpp"
#include "proxy/providers/gemini_auth.hpp"
#include "proxy/providers/items.hpp"
#include "proxy/providers/reasoning.hpp"
#include "proxy/providers/responses_usage.hpp"
#include "proxy/providers/sse_event.hpp"
#include "proxy/case_table.hpp"

namespace velmora::proxy {
namespace {

namespace bj = boost::json;
using testing::for_each_case;
using testing::text;

// Two overloads exist because some helpers return an owned string and others a view. Both write
// null for an absent value, which keeps it distinct from an empty string.
bj::value opt(const std::optional<std::string>& s) { return s ? bj::value(*s) : bj::value(nullptr); }
bj::value opt(std::optional<std::string_view> s) { return s ? bj::value(*s) : bj::value(nullptr); }
// A missing member and one that is not a string both count as absent, so {"text": null} equals
// leaving "text" out. The view points into the input object and is valid only while that object
// lives.
std::optional<std::string_view> opt_arg(const bj::object& in, std::string_view key) {
  const auto* v = in.if_contains(key);
  if (!v || !v->is_string()) return std::nullopt;
  return std::string_view(v->get_string());
}
// as_string throws when the value has another type, so a badly written table line fails loudly
// instead of feeding an empty string to a helper.
std::string_view str(const bj::value& v) { return v.as_string(); }

using Helper = std::function<bj::value(const bj::value&)>;

// Gives each helper the same JSON-to-JSON signature, so the case table can call it by name. The
// map is built on the first call and returned by reference, which matters because the test
// compares an iterator from one call with end() from another.
const std::map<std::string, Helper>& helpers() {
  static const std::map<std::string, Helper> table = {
      {"is_openai_reasoning_model", [](const bj::value& in) { return bj::value(is_openai_reasoning_model(str(in))); }},
      {"ensure_stream_include_usage",
       [](const bj::value& in) {
         // The helper edits its argument in place while the table's input is const, so it works on
         // a copy and the edited copy is the result.
         bj::object o = in.as_object();
         ensure_stream_include_usage(o);
         return bj::value(std::move(o));
       }},
      {"append_reasoning_content",
       [](const bj::value& in) {
         // Here "message" must be an object and "text" a string; either one missing or of another
         // type throws.
         bj::object message = in.at("message").as_object();
         append_reasoning_content(message, str(in.at("text")));
         return bj::value(std::move(message));
       }},
      {"set_reasoning_content",
       [](const bj::value& in) {
         // Takes the value as it is, without demanding an object, so a line can also try other
         // JSON types. The text may be absent, unlike in the case above.
         bj::value v = in.at("value");
         set_reasoning_content(v, opt_arg(in.as_object(), "text"));
         return v;
       }},
      {"extract_chat_reasoning_text", [](const bj::value& in) { return opt(extract_chat_reasoning_text(in)); }},
      {"split_think_tags",
       [](const bj::value& in) -> bj::value {
         // A split gives a two-element array and no split gives null, so a line can tell an empty
         // part from text without tags.
         auto split = split_think_tags(str(in));
         if (!split) return nullptr;
         return bj::array{bj::value(split->first), bj::value(split->second)};
       }},
      {"extract_reasoning_summary_text", [](const bj::value& in) { return bj::value(extract_reasoning_summary_text(in)); }},
      {"decode_reasoning_item_signature",
       [](const bj::value& in) -> bj::value {
         auto item = decode_reasoning_item_signature(str(in));
         return item ? *item : bj::value(nullptr);
       }},
      {"encode_reasoning_item_signature", [](const bj::value& in) { return opt(encode_reasoning_item_signature(in)); }},
      {"item_call_id", [](const bj::value& in) { return opt(item_call_id(in)); }},
      {"is_tool_call_item_type", [](const bj::value& in) { return bj::value(is_tool_call_item_type(str(in))); }},
      {"is_tool_output_item_type", [](const bj::value& in) { return bj::value(is_tool_output_item_type(str(in))); }},
      {"build_function_call_item",
       [](const bj::value& in) {
         // Five members are required and throw when missing; "reasoning" alone may be left out.
         // The string views passed on refer to this object, so it is held by reference rather than
         // built as a temporary.
         const auto& o = in.as_object();
         return bj::value(build_function_call_item(str(o.at("id")), str(o.at("status")), str(o.at("call_id")),
                                                   str(o.at("name")), str(o.at("arguments")),
                                                   opt_arg(o, "reasoning")));
       }},
      {"fix_read_tool_input",
       [](const bj::value& in) { return fix_read_tool_input(str(in.at("name")), in.at("input")); }},
      {"normalize_tool_arguments",
       [](const bj::value& in) {
         return bj::value(normalize_tool_arguments(str(in.at("name")), str(in.at("arguments"))));
       }},
      {"remove_tool_result_blocks",
       [](const bj::value& in) {
         bj::array blocks = in.as_array();
         remove_tool_result_blocks(blocks);
         return bj::value(std::move(blocks));
       }},
      {"is_not_batch_tool", [](const bj::value& in) { return bj::value(is_not_batch_tool(in)); }},
      {"format_sse_event",
       [](const bj::value& in) { return bj::value(format_sse_event(str(in.at("name")), in.at("data"))); }},
      {"responses_usage_to_anthropic", [](const bj::value& in) { return bj::value(responses_usage_to_anthropic(in)); }},
      {"responses_status_to_stop_reason",
       [](const bj::value& in) {
         // The status and the reason may be absent, which is an input worth testing in itself,
         // while "saw_tool_call" must be given as a boolean.
         const auto& o = in.as_object();
         return opt(responses_status_to_stop_reason(opt_arg(o, "status"), o.at("saw_tool_call").as_bool(),
                                                    opt_arg(o, "reason")));
       }},
      {"parse_google_oauth_credentials",
       [](const bj::value& in) -> bj::value {
         // Unparsable credentials give null for the whole result. Otherwise all four members are
         // written, with null for an absent optional one, so the expected object has to spell them
         // all out.
         auto c = parse_google_oauth_credentials(str(in));
         if (!c) return nullptr;
         return bj::object{{"access_token", c->access_token},
                           {"refresh_token", opt(c->refresh_token)},
                           {"client_id", opt(c->client_id)},
                           {"client_secret", opt(c->client_secret)}};
       }},
      {"gemini_auth_key_from_env",
       [](const bj::value& in) {
         // The input becomes the provider's settings and the other members keep their defaults, so
         // the result can depend on nothing but those settings.
         records::Provider p;
         p.settings_config = in;
         return opt(gemini_auth_key_from_env(p));
       }},
      {"auth_header_value",
       [](const bj::value& in) -> bj::value {
         // A value that cannot be used as a header gives an object with "error", so refusals are
         // part of the table as well.
         auto v = auth_header_value(str(in));
         if (!v) return bj::object{{"error", v.error().to_string()}};
         return bj::value(*v);
       }},
  };
  return table;
}

TEST(ProvidersHelpers, CaseTable) {
  int n = for_each_case("providers_helpers.jsonl", [](const bj::object& c) {
    // The map is keyed by std::string with the default ordering, so find needs a real string and
    // not a view of the JSON one.
    std::string name(c.at("fn").as_string());
    auto it = helpers().find(name);
    // An unknown name ends this case before the end iterator is dereferenced, so a misspelt helper
    // is reported by name.
    ASSERT_NE(it, helpers().end()) << "no helper " << name;
    EXPECT_EQ(text(it->second(c.at("in"))), text(c.at("expect"))) << name << " " << text(c.at("in"));
  });
  // Guards against a table that supplies no cases, which would otherwise count as a pass.
  EXPECT_GT(n, 0);
}

TEST(ProvidersHelpers, ReasoningSignatureCarriesTheWholeItem) {
  // Non-ASCII text and members in upstream order must come back byte for
  // byte: the upstream checks the item it issued.
  auto item = json::parse(
      R"({"type":"reasoning","id":"rs_1","summary":[{"type":"summary_text","text":"思考 ✓"}],"encrypted_content":"gAAA+/=="})");
  ASSERT_TRUE(item);
  auto signature = encode_reasoning_item_signature(*item);
  ASSERT_TRUE(signature);
  EXPECT_TRUE(signature->starts_with("zembra-openai-reasoning-v1:"));
  // The prefix is 27 characters long, so the search starts at the first payload character. The
  // item holds a raw "+/==" in its encrypted content; finding any of these characters here would
  // mean the payload was left unencoded or used the padded standard alphabet.
  EXPECT_EQ(signature->find_first_of("+/=", 27), std::string::npos);
  auto back = decode_reasoning_item_signature(*signature);
  ASSERT_TRUE(back);
  EXPECT_EQ(text(*back), text(*item));
}

TEST(ProvidersHelpers, Base64UrlIsStrict) {
  // Lengths 0 to 4 cover each remainder modulo 3, hence each shape of the unpadded tail. The last
  // sample encodes to "__79", which exercises the URL alphabet where the standard one would have a
  // slash.
  for (std::string_view bytes : {"", "a", "ab", "abc", "abcd", "\xff\xfe\xfd"}) {
    auto encoded = base::base64url_encode_unpadded(bytes);
    EXPECT_EQ(base::base64url_decode_unpadded(encoded), std::optional<std::string>(bytes)) << encoded;
  }
  // The bits of "ab?" end in 111111, which is index 63: a slash in the standard alphabet, an
  // underscore in the URL one. These two lines pin down the padded standard encoder, whose output
  // the strict decoder below must refuse.
  EXPECT_EQ(base::base64_encode("ab?"), "YWI/");
  EXPECT_EQ(base::base64_encode("a"), "YQ==");
  // Padding, the standard alphabet, a dangling character and stray low bits.
  for (std::string_view bad : {"YQ==", "YWI/", "YWI+", "Y", "YR", "YWJ"}) {
    // "YQ" decodes to "a", because Q is 010000 and its four spare bits are zero. R is 010001, so
    // "YR" has a spare bit set and is refused; "YWJ" fails likewise next to "YWI". Each byte
    // string thus has a single accepted spelling.
    EXPECT_EQ(base::base64url_decode_unpadded(bad), std::nullopt) << bad;
  }
}

TEST(ProvidersHelpers, UsageFallbacksAreLogged) {
  // The capture has to exist before the calls, as it is what the counts below are read from.
  base::log::Capture capture;
  responses_usage_to_anthropic(bj::object{});
  responses_usage_to_anthropic(bj::value(3));
  // Two calls were made and one line is expected: a non-object such as 3 must not add to the
  // warning about an empty object.
  EXPECT_EQ(capture.count(base::log::Level::Warn, "[Responses] Empty usage object received, using defaults"), 1u);
  responses_usage_to_anthropic(bj::object{{"prompt_tokens", 1}, {"completion_tokens", 2}});
  // The count spans the three calls, so a value of 1 also shows that the two unusable inputs
  // reported no fallback.
  EXPECT_EQ(capture.count(base::log::Level::Debug, "fallback 'prompt_tokens' for input_tokens"), 1u);
  EXPECT_EQ(capture.count(base::log::Level::Debug, "fallback 'completion_tokens' for output_tokens"), 1u);
}

}  // namespace
}  // namespace velmora::proxy
