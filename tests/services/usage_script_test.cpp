// Usage scripts: the URL rules, the two engine steps, the result checks, the
// engine's limits, and the run around them with an outbound client that
// answers from memory (the commands' tests run the same against loopback
// servers).

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json/value.hpp>

#include <chrono>
#include <thread>

#include "json/reader.hpp"
#include "json/writer.hpp"
#include "proxy/cases.hpp"
#include "records/io.hpp"
#include "services/outbound/http.hpp"
#include "services/usage/runner.hpp"
#include "services/usage_support.hpp"
#include "services/usage_script/contract.hpp"
#include "services/usage_script/js_engine.hpp"

namespace velmora::services::usage {
namespace {

namespace bj = boost::json;
using proxy::testing::load_cases;
using proxy::testing::str;
using usage_script::JsLimits;
using usage_script::JsSession;
using testing::inline_blocking;
using testing::run_async;


// Creates an engine session with the given deadline, five seconds unless a test asks for another.
// A failed creation is recorded with EXPECT, which does not end the test, and null comes back, so
// the pointer has to be checked before it is dereferenced.
std::unique_ptr<JsSession> session(std::chrono::milliseconds deadline = std::chrono::seconds(5)) {
  JsLimits limits;
  limits.deadline = deadline;
  auto s = JsSession::create(limits);
  EXPECT_TRUE(s) << (s ? "" : s.error().message);
  return s ? std::move(*s) : nullptr;
}

// The key of a failed check, or "" for success.
template <class T>
std::string key_of(const base::Result<T>& r) {
  return r ? std::string() : r.error().key();
}

// A missing member, or one that is not a string, gives "", the same value key_of returns for
// success. A row without a key therefore states that the call must succeed, and one comparison
// covers both outcomes.
std::string expected_key(const bj::object& row, std::string_view member) {
  const auto* v = row.if_contains(member);
  return v && v->is_string() ? std::string(v->get_string()) : std::string();
}

TEST(UsageScriptContract, PlaceholdersAreFilledInOrderAndAbsentOnesStay) {
  // An empty value and an absent one differ: the empty base URL is filled in and leaves nothing
  // between the bars, while the two nullopt values leave their placeholders standing.
  EXPECT_EQ(usage_script::substitute_script_variables("{{apiKey}}|{{baseUrl}}|{{accessToken}}|{{userId}}", "k", "",
                                                      std::nullopt, std::nullopt),
            "k||{{accessToken}}|{{userId}}");
  // Text brought in by an earlier value is still open to later replacements. Both {{apiKey}}
  // become {{baseUrl}}, and the base URL step then turns the pair into BB.
  EXPECT_EQ(usage_script::substitute_script_variables("{{apiKey}}{{apiKey}}", "{{baseUrl}}", "B", "t", "u"), "BB");
  // The access token is filled in before the user id. The token puts a second {{userId}} into the
  // text and the last step replaces both; the reverse order would leave U-{{userId}}.
  EXPECT_EQ(usage_script::substitute_script_variables("{{userId}}-{{accessToken}}", "", "", "{{userId}}", "U"), "U-U");
}

TEST(UsageScriptContract, UrlRules) {
  for (const auto& c : load_cases("usage_script_urls.jsonl")) {
    // Names the case file and line, since a failed expectation inside the loop would otherwise not
    // tell which row it belongs to.
    SCOPED_TRACE("usage_script_urls.jsonl:" + std::to_string(c.line) + " " + str(c.row, "note"));
    // A row that does not mention custom is run under the ordinary rules.
    bool custom = c.row.contains("custom") && c.row.at("custom").as_bool();
    // Only the check value "base" selects the base URL rule; a row with another value goes through
    // the request rule, which also takes the base URL and the custom flag.
    auto r = str(c.row, "check") == "base"
                 ? usage_script::validate_base_url(str(c.row, "url"))
                 : usage_script::validate_request_url(str(c.row, "url"), str(c.row, "base"), custom);
    EXPECT_EQ(key_of(r), expected_key(c.row, "key"));
    // The message is compared only if the row gives one, so a row may pin the key alone. An
    // unexpected success needs no extra branch, because the key comparison above has already
    // failed.
    if (!r && c.row.contains("en")) {
      EXPECT_EQ(r.error().en(), str(c.row, "en"));
    }
    if (!r && c.row.contains("zh")) {
      EXPECT_EQ(r.error().zh(), str(c.row, "zh"));
    }
  }
}

TEST(UsageScriptContract, TemplateTypeCustomIsExact) {
  // The comparison is exact: a capital letter makes it an ordinary template, and so does having no
  // template type.
  EXPECT_TRUE(usage_script::is_custom_template(std::string("custom")));
  EXPECT_FALSE(usage_script::is_custom_template(std::string("Custom")));
  EXPECT_FALSE(usage_script::is_custom_template(std::nullopt));
}

TEST(UsageScriptContract, EngineSteps) {
  for (const auto& c : load_cases("usage_script_engine.jsonl")) {
    SCOPED_TRACE("usage_script_engine.jsonl:" + std::to_string(c.line) + " " + str(c.row, "note"));
    std::string script = str(c.row, "script");
    // A row can drive the request step, the extractor step or both. Each step gets its own
    // session, so globals left behind by one evaluation cannot help or spoil the other.
    if (c.row.contains("request") || c.row.contains("request_key")) {
      auto s = session();
      ASSERT_TRUE(s);
      auto r = usage_script::eval_request_config(*s, script);
      EXPECT_EQ(key_of(r), expected_key(c.row, "request_key"));
      // The request is compared as text, so member order and spacing count as well as the values.
      if (r && c.row.contains("request")) {
        EXPECT_EQ(*r, str(c.row, "request"));
      }
      if (!r && c.row.contains("en")) {
        EXPECT_EQ(r.error().en(), str(c.row, "en"));
      }
      // Unlike en, which must match the whole message, en_contains asks only for a part of it.
      if (!r && c.row.contains("en_contains")) {
        EXPECT_NE(r.error().en().find(str(c.row, "en_contains")), std::string::npos) << r.error().en();
      }
    }
    if (c.row.contains("body")) {
      auto s = session();
      ASSERT_TRUE(s);
      auto r = usage_script::run_extractor(*s, script, str(c.row, "body"));
      EXPECT_EQ(key_of(r), expected_key(c.row, "extract_key"));
      if (r && c.row.contains("result")) {
        EXPECT_EQ(json::write_compact(*r), str(c.row, "result"));
      }
      // The extractor step reads the same en_contains member as the request step, so a row in
      // which both steps fail needs a text found in both messages. The en member is compared for
      // the request step only.
      if (!r && c.row.contains("en_contains")) {
        EXPECT_NE(r.error().en().find(str(c.row, "en_contains")), std::string::npos) << r.error().en();
      }
    } else if (c.row.contains("extract_key")) {
      // A row with an expected key but no body feeds the extractor an empty JSON object, for
      // failures that do not depend on what the server answered.
      auto s = session();
      ASSERT_TRUE(s);
      EXPECT_EQ(key_of(usage_script::run_extractor(*s, script, "{}")), expected_key(c.row, "extract_key"));
    }
  }
}

TEST(UsageScriptContract, ResultChecks) {
  for (const auto& c : load_cases("usage_script_results.jsonl")) {
    SCOPED_TRACE("usage_script_results.jsonl:" + std::to_string(c.line));
    // at() throws when the member is missing, so each row in this file has to carry a value.
    auto r = usage_script::validate_script_array(c.row.at("value"));
    EXPECT_EQ(key_of(r), expected_key(c.row, "key"));
    if (!r && c.row.contains("en")) {
      EXPECT_EQ(r.error().en(), str(c.row, "en"));
    }
    if (!r && c.row.contains("zh")) {
      EXPECT_EQ(r.error().zh(), str(c.row, "zh"));
    }
  }
}

// A script that never ends or allocates without bound is stopped inside the
// engine with a clear text, and the next session runs normally.
TEST(UsageScriptEngine, EndlessAndGreedyScriptsAreStopped) {
  // A script with a part of the message it must end with; the text also decides which deadline the
  // script is given below.
  struct Greedy {
    const char* script;
    const char* text;
  };
  // One endless loop, then three ways to fill the heap: many small objects, buffers of 1 << 20 =
  // 1048576 bytes each, and arrays of 100000 filled elements.
  const Greedy cases[] = {
      {"while (true) {}", "timed out"},
      {"const a = []; while (true) a.push({x: Math.random()});", "out of memory"},
      {"const a = []; while (true) a.push(new ArrayBuffer(1 << 20));", "out of memory"},
      {"const a = []; while (true) a.push(new Array(100000).fill(1));", "out of memory"},
  };
  for (const auto& g : cases) {
    SCOPED_TRACE(g.script);
    // The greedy ones get time enough to reach the heap limit first.
    bool endless = std::string_view(g.text) == "timed out";
    // The loop needs its whole deadline to fail, so two seconds keep the test short. With the same
    // two seconds an allocating script might run out of time first and report the wrong text.
    auto s = session(endless ? std::chrono::seconds(2) : std::chrono::seconds(60));
    ASSERT_TRUE(s);
    auto r = usage_script::eval_request_config(*s, g.script);
    ASSERT_FALSE(r);
    // Both limits come back under the key of a script that could not be read, so only the message
    // tells a timeout from a full heap.
    EXPECT_EQ(r.error().key(), "usage_script.config_parse_failed");
    EXPECT_NE(r.error().en().find(g.text), std::string::npos) << r.error().en();
  }
  // The extractor is bounded the same way.
  auto s = session(std::chrono::seconds(2));
  // The object itself evaluates at once and the loop starts only when the extractor is called. The
  // different key shows that the call was stopped, not the evaluation before it.
  auto r = usage_script::run_extractor(*s, "({request: {}, extractor: r => { for (;;) {} }})", "{}");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().key(), "usage_script.extractor_exec_failed");
  EXPECT_NE(r.error().en().find("timed out"), std::string::npos) << r.error().en();

  // This session is created while the stopped one is still alive, so it also shows that the two do
  // not share the exhausted deadline.
  auto next = session();
  auto fine = usage_script::eval_request_config(*next, "({request: {url: 'u', method: 'GET'}})");
  ASSERT_TRUE(fine) << fine.error().to_string();
}

// Sessions on several threads at once do not disturb each other.
TEST(UsageScriptEngine, SessionsRunSideBySideOnThreads) {
  std::vector<std::thread> threads;
  // Sized before the threads start, so the vector never reallocates and each thread writes only
  // its own element. That is why no lock is needed; the results are read after the joins.
  std::vector<std::string> results(4);
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([i, &results] {
      auto s = session();
      // The element then stays empty, and the comparison at the end fails for this index too.
      if (!s) return;
      // The sessions use the same global name with different values. If they shared globals, a URL
      // could carry another thread's number.
      std::string script = "var n = " + std::to_string(i) + "; ({request: {url: 'u' + n, method: 'GET'}})";
      auto r = usage_script::eval_request_config(*s, script);
      // An error is stored in place of the request, so the failed comparison prints its text.
      results[i] = r ? *r : r.error().to_string();
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(results[i], "{\"url\":\"u" + std::to_string(i) + "\",\"method\":\"GET\"}");
}

// ---- the run, with an outbound client that answers from memory

class MemoryHttp : public OutboundHttp {
 public:
  // What the next send returns. A test replaces it before a run, either with a response or with an
  // error.
  std::expected<OutboundResponse, OutboundError> answer = OutboundResponse{200, "{}"};
  std::vector<OutboundRequest> sent;
  // Records the request before answering, so it is kept even when the answer is an error, and
  // finishes without ever suspending.
  boost::asio::awaitable<std::expected<OutboundResponse, OutboundError>> send(OutboundRequest request) override {
    sent.push_back(request);
    co_return answer;
  }
};


class ScriptRunTest : public ::testing::Test {
 protected:
  // Built anew for each run, so a test can change the language between two runs. The client is
  // passed as a pointer to the fixture's own member, which is how tests can read the sent requests
  // afterwards.
  ScriptRunDeps deps() {
    ScriptRunDeps d;
    d.http = &http;
    // Script work runs in place on the calling thread, so the run needs no real thread pool.
    d.blocking = &inline_blocking;
    d.ui_language = language;
    return d;
  }
  base::Result<records::UsageResult> run(ScriptRun r) { return run_async(run_usage_script(deps(), std::move(r))); }
  // The fixed key sk-1 is the one expected in the Authorization header below. Fields not set here
  // keep their defaults, among them the time limit.
  static ScriptRun script(std::string code, std::string base_url = "https://api.example.com") {
    ScriptRun r;
    r.code = std::move(code);
    r.api_key = "sk-1";
    r.base_url = std::move(base_url);
    return r;
  }
  // The failed result's text, or the error's key.
  std::string failure(const base::Result<records::UsageResult>& r) {
    if (!r) return "error:" + r.error().key();
    // A run can fail in two ways: as an error, told apart by the "error:" prefix, or as a result
    // whose success is false. A successful result is itself recorded as a test failure here.
    EXPECT_FALSE(r->success);
    return r->error.value_or("<none>");
  }

  MemoryHttp http;
  std::string language = "en";
};

// The placeholders stand inside quoted strings, so the script is valid JavaScript whether they are
// filled or not. The body goes through JSON.stringify because a request body has to be a string;
// an object is refused, as a row further down shows.
constexpr const char* kBalanceScript =
    "({request: {url: '{{baseUrl}}/balance', method: 'POST', headers: {Authorization: 'Bearer {{apiKey}}'},"
    " body: JSON.stringify({q: 1})}, extractor: r => r.items.map(i => ({planName: i.name, remaining: i.left}))})";

TEST_F(ScriptRunTest, SendsTheDescribedRequestAndReadsTheLines) {
  http.answer = OutboundResponse{200, R"({"items": [{"name": "a", "left": 1}, {"name": "b", "left": 2.5}]})"};
  auto r = run(script(kBalanceScript));
  ASSERT_TRUE(r) << r.error().to_string();
  // The whole number 1 comes back as 1.0, since the amounts are held as floating point, and
  // members the extractor did not give are left out of the text.
  EXPECT_EQ(records::to_compact(*r),
            R"({"success":true,"data":[{"planName":"a","remaining":1.0},{"planName":"b","remaining":2.5}]})");
  ASSERT_EQ(http.sent.size(), 1u);
  const auto& sent = http.sent[0];
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.url, "https://api.example.com/balance");
  ASSERT_EQ(sent.headers.size(), 1u);
  EXPECT_EQ(sent.headers[0], (std::pair<std::string, std::string>{"Authorization", "Bearer sk-1"}));
  EXPECT_EQ(sent.body, std::optional<std::string>(R"({"q":1})"));
  // The run did not set a time limit, so this is the default of ten seconds.
  EXPECT_EQ(sent.timeout, std::chrono::seconds(10));
}

TEST_F(ScriptRunTest, TimeLimitIsClamped) {
  // Limits are held between 2 and 30 seconds: 0 and 1 are raised to 2, 10 passes unchanged and 120
  // is lowered to 30.
  for (auto [given, limit] : {std::pair<std::uint64_t, int>{0, 2}, {1, 2}, {10, 10}, {120, 30}}) {
    auto r = script(kBalanceScript);
    r.timeout_secs = given;
    // No items means an empty array, which makes the run a failed result. The request has been
    // sent by then, and its timeout is what counts here, so the result is ignored.
    http.answer = OutboundResponse{200, R"({"items": []})"};
    (void)run(r);
    EXPECT_EQ(http.sent.back().timeout, std::chrono::seconds(limit)) << given;
  }
}

TEST_F(ScriptRunTest, FailuresBecomeFailedResultsInTheUiLanguage) {
  // One failing run; en is only the beginning of the expected message.
  struct Row {
    std::string code;
    std::string base_url;
    std::optional<std::string> template_type;
    std::string en;
  };
  // The port rows compare 8443 with 443, the port an https URL has when it names none. The second
  // of them shows that "Custom" with a capital letter does not lift the URL rules.
  const std::vector<Row> rows = {
      {kBalanceScript, "http://api.example.com", std::nullopt, "base_url must use HTTPS (localhost allowed)"},
      {"({request: {url: 'https://api.example.com/x', method: 'GET', body: {a: 1}}})", "https://api.example.com",
       std::nullopt, "Invalid request config format: "},
      {"({request: {url: 'https://api.example.com/x', method: 'G T'}})", "https://api.example.com", std::nullopt,
       "Unsupported HTTP method: G T"},
      {"({request: {url: 'https://api.example.com:8443/x', method: 'GET'}})", "https://api.example.com",
       std::nullopt, "Request port 8443 must match base_url port 443"},
      {"({request: {url: 'https://api.example.com:8443/x', method: 'GET'}})", "https://api.example.com",
       std::string("Custom"), "Request port 8443 must match base_url port 443"},
      {"({request: {url: 'https://api.example.com/x', method: 'GET'}, extractor: r => []})",
       "https://api.example.com", std::nullopt, "Script returned empty array"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.code);
    auto r = script(row.code, row.base_url);
    r.template_type = row.template_type;
    std::string text = failure(run(r));
    // Only the prefix is compared, because the message about the request format goes on with
    // details after the colon.
    EXPECT_EQ(text.substr(0, row.en.size()), row.en);
  }
  language = "zh";
  EXPECT_EQ(failure(run(script("({request: {url: 'https://api.example.com/x', method: 'GET'}, extractor: r => []})"))),
            "脚本返回的数组不能为空");
}

TEST_F(ScriptRunTest, CustomTemplateSkipsTheUrlRulesButStillSends) {
  // Both URLs would be refused under the ordinary rules: the base URL is plain http, and the
  // request goes to another host. The extractor returns a single object instead of an array, which
  // is accepted as well.
  auto r = script("({request: {url: 'http://elsewhere.example.org/x', method: 'get'}, extractor: r => ({})})",
                  "http://not-https.example.com");
  r.template_type = "custom";
  auto result = run(r);
  // The streamed text is evaluated only when the assertion fails. That matters because failure()
  // records a test failure of its own when given a successful result.
  ASSERT_TRUE(result && result->success) << failure(result);
  EXPECT_EQ(http.sent.at(0).method, "get");  // method names are case-sensitive
}

TEST_F(ScriptRunTest, HttpErrorShowsStatusAndACutBody) {
  // The text before the first c is 150 + 3 + 47 = 200 bytes long and the expected message stops
  // exactly there, so the limit counts bytes. Counting 200 characters would let two c's through.
  std::string body(150, 'a');
  body += "\xE4\xB8\xAD";  // a three-byte character across byte 200
  body += std::string(47, 'b');
  body += std::string(800, 'c');
  http.answer = OutboundResponse{500, body};
  std::string expected = "HTTP 500 Internal Server Error : " + std::string(150, 'a') + "\xE4\xB8\xAD" +
                         std::string(47, 'b') + "...";
  EXPECT_EQ(failure(run(script(kBalanceScript))), expected);
  // The message for an HTTP status is the same in both languages.
  language = "zh";
  EXPECT_EQ(failure(run(script(kBalanceScript))), expected);
  // A body shorter than the limit is shown whole, without the dots.
  http.answer = OutboundResponse{404, "gone"};
  EXPECT_EQ(failure(run(script(kBalanceScript))), "HTTP 404 Not Found : gone");
  // Status 452 has no standard reason phrase, so a fixed text takes its place; with an empty body
  // the message ends right after the separator.
  http.answer = OutboundResponse{452, ""};
  EXPECT_EQ(failure(run(script(kBalanceScript))), "HTTP 452 <unknown status code> : ");
}

TEST_F(ScriptRunTest, NetworkFailuresAreErrors) {
  // When no response arrives the run returns an error and not a failed result, unlike the HTTP
  // statuses above.
  http.answer = std::unexpected(OutboundError{OutboundError::Stage::Send, OutboundError::Kind::Connect, "refused"});
  auto sent = run(script(kBalanceScript));
  ASSERT_FALSE(sent);
  // to_string gives the Chinese text first and the English one in brackets, whatever the interface
  // language is.
  EXPECT_EQ(sent.error().to_string(), "请求失败: refused (Request failed: refused)");
  // A failure while reading the body has its own key, apart from one while sending.
  http.answer = std::unexpected(OutboundError{OutboundError::Stage::Body, OutboundError::Kind::Timeout, "slow"});
  EXPECT_EQ(failure(run(script(kBalanceScript))), "error:usage_script.read_response_failed");
  // A header the client could not send never reaches it.
  http.sent.clear();
  EXPECT_EQ(failure(run(script("({request: {url: 'https://api.example.com/x', method: 'GET', headers: {'a b': 'c'}}})"))),
            "error:usage_script.request_failed");
  // The doubled backslashes reach the script as the escapes \r\n, so the header value holds a real
  // line break.
  EXPECT_EQ(failure(run(script("({request: {url: 'https://api.example.com/x', method: 'GET', headers: {a: 'c\\r\\nd: e'}}})"))),
            "error:usage_script.request_failed");
  EXPECT_TRUE(http.sent.empty());
}

TEST_F(ScriptRunTest, DataFormatAndPlaceholderLeftInPlace) {
  http.answer = OutboundResponse{200, "{}"};
  // 1e400 overflows to Infinity in JavaScript, and Infinity minus itself is NaN, which is falsy,
  // so remaining becomes null. The null amount is then left out of the result.
  auto r = script("({request: {url: 'https://api.example.com/{{userId}}', method: 'GET'}, extractor: r => ({remaining: 1e400 - 1e400 || null, extra: '{{accessToken}}'})})");
  r.user_id = std::nullopt;
  auto result = run(r);
  ASSERT_TRUE(result && result->success) << failure(result);
  // With no user id the placeholder goes out as it stands, braces included, and is not
  // percent-encoded.
  EXPECT_EQ(http.sent.at(0).url, "https://api.example.com/{{userId}}");
  EXPECT_EQ(records::to_compact(*result), R"({"success":true,"data":[{"extra":"{{accessToken}}"}]})");
}

}  // namespace
}  // namespace velmora::services::usage
