/*
 * Follows calls through the dispatcher, from the command name and payload to the single reply the
 * page receives. Functions are bound to a registry by name, a harness joins that registry to a
 * dispatcher, and replies are captured by callbacks. Async commands are queued until the harness's
 * io context runs, while sync ones answer inside invoke(). The case table compares bound and
 * unbound commands on the same input; the later tests cover unknown names, exceptions, dropped
 * replies and refused bindings. Each test builds its own harness or registry, so no binding
 * carries over.
 */
#include "commands/dispatcher.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>

#include "commands/arguments.hpp"
#include "commands/harness.hpp"
#include "commands/test_records.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "records/io.hpp"

namespace velmora::commands {
namespace {

using namespace testing;
namespace bj = boost::json;
using Text = std::expected<bj::value, std::string>;

// Writes an absent optional as null, so an echo shows a missing argument instead of leaving it
// out.
template <class T>
bj::value opt(const std::optional<T>& v) {
  return v ? bj::value(*v) : bj::value(nullptr);
}

// Binds functions that echo what they received, one per kind of argument.
void bind_echoes(CommandRegistry& r) {
  // ASSERT_TRUE returns only from this lambda, so a refused binding is recorded as a failure and
  // the remaining ones are still tried.
  auto ok = [](base::Result<void> b) { ASSERT_TRUE(b) << b.error().to_string(); };
  // Parameter types and order must match the command's row in the table, or bind refuses the
  // function. The injected state takes its place in the list but is left out of the echo.
  ok(r.bind("get_request_logs", [](std::shared_ptr<FakeAppState>, LogFiltersT f, std::uint32_t page,
                                   std::uint32_t size) -> Text {
    return bj::object{{"filters", records::to_value(f)}, {"page", page}, {"pageSize", size}};
  }));
  ok(r.bind("get_config_dir", [](std::string app) -> Text { return bj::value(app); }));
  ok(r.bind("add_provider", [](std::shared_ptr<FakeAppState>, std::string app, ProviderT p,
                               std::optional<bool> add) -> Text {
    return bj::object{{"app", app}, {"provider", records::to_value(p)}, {"addToLive", opt(add)}};
  }));
  ok(r.bind("test_api_endpoints", [](std::vector<std::string> urls, std::optional<std::uint64_t> t) -> Text {
    return bj::object{{"urls", bj::value_from(urls)}, {"timeoutSecs", opt(t)}};
  }));
  ok(r.bind("get_usage_summary",
            [](std::shared_ptr<FakeAppState>, std::optional<std::int64_t> s, std::optional<std::int64_t> e,
               std::optional<std::string> a, std::optional<std::string> p, std::optional<std::string> m) -> Text {
              return bj::array{opt(s), opt(e), opt(a), opt(p), opt(m)};
            }));
  // The spec is taken as raw JSON instead of a record, so the echo shows the value just as the
  // function got it.
  ok(r.bind("upsert_claude_mcp_server",
            [](std::string id, bj::value spec) -> Text { return bj::object{{"id", id}, {"spec", spec}}; }));
  ok(r.bind("stream_check_provider", [](std::shared_ptr<FakeAppState>, std::shared_ptr<FakeCopilotState>,
                                        records::AppType app, std::string id) -> Text {
    return bj::array{records::as_str(app), id};
  }));
  ok(r.bind("get_hermes_memory", [](records::HermesMemoryKind k) -> Text {
    return bj::value(records::enum_spelling(k));
  }));
  // The state comes last here because this row declares it after its argument.
  ok(r.bind("migrate_skill_storage", [](records::SkillStorageLocation l, std::shared_ptr<FakeAppState>) -> Text {
    return bj::value(records::enum_spelling(l));
  }));
  ok(r.bind("delete_sessions", [](std::vector<DeleteSessionRequestT> items) -> Text {
    bj::array out;
    for (auto& i : items) out.push_back(records::to_value(i));
    return out;
  }));
  ok(r.bind("set_openclaw_model_catalog", [](records::OrderedMap<CatalogEntryT> c) -> Text {
    return records::to_value(c);
  }));
  // Keeps an absent list apart from an empty one: the first echoes null, the second [].
  ok(r.bind("get_tool_versions", [](std::optional<std::vector<std::string>> tools,
                                    std::optional<records::OrderedMap<WslShellT>> shells) -> Text {
    return bj::array{tools ? bj::value_from(*tools) : bj::value(nullptr),
                     shells ? records::to_value(*shells) : bj::value(nullptr)};
  }));
  ok(r.bind("set_openclaw_env", [](OpenClawEnvT env) -> Text { return records::to_value(env); }));
  ok(r.bind("search_skills_sh", [](std::string q, std::uint64_t limit, std::uint64_t offset) -> Text {
    return bj::array{q, limit, offset};
  }));
}

// The case table: each line a call with its payload, and either the echo
// of the typed function or the rejection text. Commands whose function is
// not bound must reject the same arguments with the same texts (record
// readers aside, marked typed_only) and accept the rest only to say that
// the feature is not built.
TEST(DispatcherArguments, CaseTable) {
  // The path is built from the source directory, so the test doesn't depend on where it is
  // started.
  std::ifstream in(std::string(VELMORA_SOURCE_DIR) + "/tests/cases/command_arguments.jsonl");
  ASSERT_TRUE(in);
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    auto parsed = json::parse(line);
    ASSERT_TRUE(parsed) << line;
    const auto& c = parsed->as_object();
    if (c.contains("note")) continue;
    ++n;
    std::string command(c.at("command").as_string());
    // The mere presence of the key switches the states off; its value is not looked at.
    bool managed = !c.contains("unmanaged");
    // Called once for each harness, so both get a payload of their own. A case with "bytes" sends
    // a raw body in place of JSON.
    auto payload = [&] {
      if (auto* b = c.if_contains("bytes")) return Payload::bytes(std::string(b->as_string()));
      return Payload::json(c.at("payload"));
    };
    SCOPED_TRACE(line);

    // Two harnesses get the same call: one with the echo functions bound, one with nothing bound.
    // This shows that arguments are checked the same way whether or not a feature exists.
    Harness typed(managed);
    bind_echoes(typed.registry);
    auto a = typed.call(command, payload());
    ASSERT_TRUE(a);
    Harness untyped(managed);
    auto b = untyped.call(command, payload());
    ASSERT_TRUE(b);

    if (auto* expect = c.if_contains("expect")) {
      EXPECT_TRUE(a->ok) << a->json;
      EXPECT_EQ(a->json, json::write_compact(*expect));
      // With no function bound, good arguments still end in a rejection, but one that names the
      // missing feature instead of an argument.
      EXPECT_FALSE(b->ok);
      EXPECT_EQ(b->text(), not_built_text(command));
    } else {
      std::string error(c.at("error").as_string());
      EXPECT_FALSE(a->ok);
      EXPECT_EQ(a->text(), error);
      EXPECT_FALSE(b->ok);
      if (!c.contains("typed_only")) {
        EXPECT_EQ(b->text(), error);
      }
    }
  }
  // Guards against a case file that is empty or holds only notes, with which the loop would pass
  // without checking anything. At least 41 cases must have run.
  EXPECT_GT(n, 40);
}

TEST(Dispatcher, UnknownNamesAreLeftToTheShell) {
  Harness h;
  std::optional<Answer> answer;
  Invocation inv;
  inv.command = "Get_providers";
  inv.payload = Payload::json(bj::object{});
  inv.reply = Reply(inv.command, [&](bool ok, std::string json) { answer = Answer{ok, json}; });
  // std::move only offers the invocation; when invoke() returns false it must not have taken
  // anything. The checks below read the command and use the reply again, as the shell does.
  EXPECT_FALSE(h.dispatcher.invoke(std::move(inv)));
  EXPECT_FALSE(answer);  // the reply is the shell's to use
  EXPECT_EQ(inv.command, "Get_providers");
  inv.reply.reject(command_not_found_text(inv.command));
  EXPECT_EQ(answer->text(), "Command Get_providers not found");

  EXPECT_FALSE(h.call_json("nope", "{}"));
  EXPECT_FALSE(h.call_json("Get_providers", "{}"));
  EXPECT_FALSE(h.call_json("get_providers ", "{}"));
  // The name is quoted unchanged, so its trailing space gives two spaces before "not found".
  EXPECT_EQ(command_not_found_text("get_providers "), "Command get_providers  not found");
}

TEST(Dispatcher, SyncCommandsAnswerBeforeInvokeReturnsInArrivalOrder) {
  Harness h;
  std::vector<std::string> order;
  ASSERT_TRUE(h.registry.bind("delete_db_backup", [&](std::string name) {
    order.push_back(name);
    return std::expected<void, std::string>{};
  }));
  std::vector<std::string> answers;
  for (auto name : {"a", "b", "c"}) {
    Invocation inv;
    inv.command = "delete_db_backup";
    inv.payload = Payload::json(bj::object{{"filename", name}});
    // The name is captured by value because each reply needs its own, whereas answers is shared by
    // reference to record the order across calls.
    inv.reply = Reply(inv.command, [&answers, name](bool ok, std::string json) {
      answers.push_back(std::string(name) + "=" + json);
    });
    ASSERT_TRUE(h.dispatcher.invoke(std::move(inv)));
    // The io context is never run in this test, so equal sizes after each call mean that the
    // answer was given inside invoke(). A function without a result answers null.
    EXPECT_EQ(answers.size(), order.size());  // answered before invoke returned
  }
  EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(answers, (std::vector<std::string>{"a=null", "b=null", "c=null"}));
}

TEST(Dispatcher, AsyncCommandsReadTheirArgumentsInsideTheTask) {
  Harness h;
  int ran = 0;
  ASSERT_TRUE(h.registry.bind("get_config_dir", [&](std::string) -> Text {
    ++ran;
    return bj::value("dir");
  }));
  std::optional<Answer> answer;
  Invocation inv;
  inv.command = "get_config_dir";
  inv.payload = Payload::json(bj::object{});
  inv.reply = Reply(inv.command, [&](bool ok, std::string json) { answer = Answer{ok, json}; });
  // An empty payload is still accepted here: invoke() reports only that the name is known. The
  // missing key is found when the queued task runs, and the bound function is never entered.
  ASSERT_TRUE(h.dispatcher.invoke(std::move(inv)));
  EXPECT_FALSE(answer);  // recognised, nothing read or answered yet
  h.io.run();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->text(), "invalid args `app` for command `get_config_dir`: command get_config_dir missing required key app");
  EXPECT_EQ(ran, 0);
}

// The page gets a fixed text without the exception's message, while the observer receives the
// command and the message, as in "get_config_dir: boom".
TEST(Dispatcher, ACommandThatFailsUnexpectedlyStillAnswersItsCall) {
  for (std::string command : {"get_config_dir", "rename_db_backup"}) {
    Harness h;
    std::vector<std::string> seen;
    h.dispatcher.set_abnormal_end_observer(
        [&](std::string_view c, std::string_view why) { seen.push_back(std::string(c) + ": " + std::string(why)); });
    if (command == "get_config_dir") {
      ASSERT_TRUE(h.registry.bind(command, [](std::string) -> Text { throw std::runtime_error("boom"); }));
      auto a = h.call_json(command, R"({"app":"claude"})");
      ASSERT_TRUE(a);
      EXPECT_EQ(a->text(), "Command get_config_dir ended abnormally");
    } else {
      ASSERT_TRUE(h.registry.bind(command, [](std::string, std::string) -> Text { throw std::runtime_error("boom"); }));
      auto a = h.call_json(command, R"({"oldFilename":"a","newName":"b"})");
      ASSERT_TRUE(a);
      EXPECT_EQ(a->text(), "Command rename_db_backup ended abnormally");
    }
    EXPECT_EQ(seen, std::vector<std::string>{command + ": boom"});
    // The dispatcher goes on working.
    auto again = h.call_json("is_lightweight_mode", "{}");
    // Nothing is bound to this command, so the check asks only for an answer of some kind, not for
    // a success.
    ASSERT_TRUE(again);
  }
}

// Leaving the scope destroys both copies with no answer given, and the callback still has to fire.
// The variable it writes to is declared outside the block so that it outlives them.
TEST(Dispatcher, AReplyDroppedUnansweredStillAnswers) {
  std::optional<Answer> answer;
  {
    Reply r("get_settings", [&](bool ok, std::string json) { answer = Answer{ok, json}; });
    Reply copy = r;
  }
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->ok);
  EXPECT_EQ(answer->text(), "Command get_settings was not answered: the application is stopping");

  // A task that never ran: its call is answered when the runtime goes away.
  std::optional<Answer> late;
  {
    Harness h;
    Invocation inv;
    inv.command = "get_settings";
    inv.payload = Payload::json(bj::object{});
    inv.reply = Reply(inv.command, [&](bool ok, std::string json) { late = Answer{ok, json}; });
    // The task is queued but the io context never runs. Destroying the harness drops the task
    // together with its reply, which is what produces the late answer.
    ASSERT_TRUE(h.dispatcher.invoke(std::move(inv)));
    EXPECT_FALSE(late);
  }
  ASSERT_TRUE(late);
  EXPECT_FALSE(late->ok);
}

// The first answer wins and later ones are ignored, whether they resolve or reject: three calls,
// one callback.
TEST(Dispatcher, RepliesAreAnsweredOnce) {
  int count = 0;
  Reply r("x", [&](bool, std::string) { ++count; });
  r.resolve_json("1");
  r.reject("no");
  r.resolve_json("2");
  EXPECT_EQ(count, 1);
}

TEST(Dispatcher, ResultsAndErrorsAreWrittenAsJson) {
  Harness h;
  ASSERT_TRUE(h.registry.bind("get_config_dir", [](std::string app) -> base::Result<std::string> {
    if (app == "x") return std::unexpected(base::AppError::config("bad"));
    return "/home/u/.claude";
  }));
  ASSERT_TRUE(h.registry.bind("delete_db_backup",
                              [](std::string) -> std::expected<void, std::string> { return std::unexpected("gone \"x\""); }));
  EXPECT_EQ(h.call_json("get_config_dir", R"({"app":"claude"})")->json, "\"/home/u/.claude\"");
  EXPECT_EQ(h.call_json("get_config_dir", R"({"app":"x"})")->text(), "配置错误: bad");
  auto a = h.call_json("delete_db_backup", R"({"filename":"f"})");
  // Compares the raw JSON instead of text(), to show that the error is sent as a quoted string
  // with its inner quotes escaped.
  EXPECT_EQ(a->json, R"("gone \"x\"")");
}

TEST(Dispatcher, BindingRefusesFunctionsThatDoNotMatchTheirRow) {
  CommandRegistry r;
  EXPECT_FALSE(r.bind("get_config_dir", [](std::uint32_t) { return true; }));                 // wrong kind
  EXPECT_FALSE(r.bind("get_config_dir", [] { return true; }));                                // wrong count
  EXPECT_FALSE(r.bind("add_provider", [](std::shared_ptr<FakeAppState>, std::string, CatalogEntryT,
                                         std::optional<bool>) { return true; }));              // wrong record
  // The state's type is checked as well: this row doesn't accept the Copilot state in that place.
  EXPECT_FALSE(r.bind("get_providers", [](std::shared_ptr<FakeCopilotState>, std::string) { return true; }));
  // A plain bool is refused where the row has an optional one, so a function can't quietly turn an
  // optional argument into a required one.
  EXPECT_FALSE(r.bind("add_provider", [](std::shared_ptr<FakeAppState>, std::string, ProviderT, bool) { return true; }));
  EXPECT_FALSE(r.bind("no_such_command", [] { return true; }));
  // The two refused attempts on this name left it free, so a matching function still binds. After
  // that the name is taken, and the count includes only this success.
  EXPECT_TRUE(r.bind("get_config_dir", [](std::string) { return true; }));
  EXPECT_FALSE(r.bind("get_config_dir", [](std::string) { return true; }));  // twice
  EXPECT_EQ(r.bound_count(), 1u);
}

TEST(Dispatcher, StatesAreNeverReadFromThePayload) {
  Harness h(false);
  // The payload offers its own "state" key, yet the call is refused as unmanaged, so the key
  // doesn't stand in for the real state.
  auto a = h.call_json("get_providers", R"({"app":"claude","state":{"x":1}})");
  EXPECT_EQ(a->text(),
            "state not managed for field `state` on command `get_providers`. You must call `.manage()` before using "
            "this command");
  Harness managed;
  // With the state managed, the odd value under "state" raises no type error; the only complaint
  // is about the missing app key.
  EXPECT_EQ(managed.call_json("get_providers", R"({"state":1})")->text(),
            "invalid args `app` for command `get_providers`: command get_providers missing required key app");
}

}  // namespace
}  // namespace velmora::commands
