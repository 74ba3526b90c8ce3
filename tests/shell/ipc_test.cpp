#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <fstream>
#include <thread>

#include "commands/builtin.hpp"
#include "commands/process_flags.hpp"
#include "core/app_state.hpp"
#include "shell/host.hpp"
#include "shell/ipc_client.hpp"
#include "shell/process.hpp"
#include "shell/setup.hpp"

namespace velmora::shell {
namespace {

using velmora::testing::eventually;
using velmora::testing::TempDir;

// An empty type is enough here, since only the presence of a managed state matters.
struct DummyAppState {};

}  // namespace
}  // namespace velmora::shell

// The specialisation has to be declared outside velmora::shell, in a namespace enclosing the
// template, so the namespaces above are closed and opened again below. It must also come before
// the first use of the type with the state store.
template <>
struct velmora::commands::ManagedKind<velmora::shell::DummyAppState> {
  // Makes the dummy count as the application state, so the store finds it under that kind.
  static constexpr StateKind kind = StateKind::AppState;
};

namespace velmora::shell {
namespace {

// Gives the same answer to each question and keeps the titles, so a test can tell both that a
// dialog was asked for and in which language.
class ScriptedQuitDialogs : public DialogProvider {
 public:
  explicit ScriptedQuitDialogs(DialogAnswer a) : answer(a) {}
  DialogAnswer ask(const MessageDialog& d) override {
    titles.push_back(d.title);
    return answer;
  }
  DialogAnswer answer;
  std::vector<std::string> titles;
};

// A running host in this process on a temporary runtime directory and an
// ephemeral port, with the built commands and a few counting ones.
class HostFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // The start-up status is shared by the whole process, so an error left by an earlier test is
    // cleared before this one begins.
    core::reset_startup_status();
    std::filesystem::create_directories(tmp.path() / "run");
    // The runtime directory gets owner-only access. Replacing the permissions removes whatever the
    // umask left for group and others.
    std::filesystem::permissions(tmp.path() / "run", std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    ::setenv("XDG_RUNTIME_DIR", (tmp.path() / "run").c_str(), 1);
    ::setenv("ZEMBRA_TEST_HOME", (tmp.path() / "home").c_str(), 1);
    ::setenv("HOME", (tmp.path() / "home").c_str(), 1);
    ASSERT_TRUE(registry.bind("delete_db_backup", [this](std::string name) {
      ++ran;
      int now = ++running;
      int seen = max_running.load();
      // Raises the maximum without a lock. A failed exchange loads the current value into seen:
      // with now at 3 and seen at 2, if another thread has just stored 3, seen becomes 3 and the
      // loop ends with the higher value kept.
      while (now > seen && !max_running.compare_exchange_weak(seen, now)) {
      }
      // Staying inside for 40 ms gives calls that overlap the time to be counted together.
      if (name == "slow") std::this_thread::sleep_for(std::chrono::milliseconds(40));
      --running;
      return std::expected<void, std::string>{};
    }));
    ASSERT_TRUE(registry.bind("get_config_dir", [this](std::string app) -> boost::asio::awaitable<std::expected<std::string, std::string>> {
      ++ran;
      int now = ++running;
      int seen = max_running.load();
      while (now > seen && !max_running.compare_exchange_weak(seen, now)) {
      }
      boost::asio::steady_timer t(co_await boost::asio::this_coro::executor, std::chrono::milliseconds(60));
      co_await t.async_wait(boost::asio::use_awaitable);
      --running;
      // Thrown after running has been lowered, so the failure does not leave the count too high.
      if (app == "throw") throw std::runtime_error("broken on purpose");
      co_return "/dir/" + app;
    }));
    // The built commands around the two counting stand-ins, which keep
    // their places.
    auto failures = commands::register_built_commands(registry);
    std::erase_if(failures, [](const std::string& f) {
      return f == "command delete_db_backup is bound twice" || f == "command get_config_dir is bound twice";
    });
    ASSERT_TRUE(failures.empty()) << failures.front();
    auto p = runtime_paths(tmp.path() / "home", true);
    ASSERT_TRUE(p);
    paths = *p;
  }

  // Called by the tests rather than by SetUp, so that a test can choose its options. The paths are
  // overwritten here in any case, and binding comes before serving.
  void start(HostOptions options = {}) {
    options.paths = paths;
    host = Host::create(options, registry);
    ASSERT_TRUE(host->bind());
    host->start_serving();
    // The code is stored only when the loop returns, so -1 in exit_code means that the program is
    // still running.
    loop = std::thread([this] { exit_code = host->run_event_loop(); });
  }

  void TearDown() override {
    if (host) {
      // A test that has already seen the host quit has joined the thread itself. Otherwise the
      // loop is asked to end and joined first, because its thread still uses host, which is
      // released below.
      if (loop.joinable()) {
        host->request_exit(0);
        loop.join();
      }
      host->shutdown();
      host.reset();
    }
    // Also shared by the whole process: a quit confirmed in one test must not count as confirmed
    // in the next.
    commands::PROXY_EXIT_CONFIRMED = false;
    core::reset_startup_status();
  }

  IpcClient client(Transport t = Transport::Tcp) {
    auto c = IpcClient::connect(paths, t);
    EXPECT_TRUE(c) << (c ? "" : c.error().to_string());
    return std::move(*c);
  }

  TempDir tmp;
  RuntimePaths paths;
  commands::CommandRegistry registry;
  std::shared_ptr<Host> host;
  std::thread loop;
  std::atomic<int> exit_code{-1};
  std::atomic<int> ran{0}, running{0}, max_running{0};
};

TEST_F(HostFixture, CallsAnswerWithTheResultOrTheRejection) {
  start();
  // Both transports have to give the same answers, so the same calls are made over each.
  for (auto t : {Transport::Tcp, Transport::Unix}) {
    auto c = client(t);
    auto a = c.invoke("get_init_error", "{}");
    ASSERT_TRUE(a);
    EXPECT_TRUE(a->ok);
    EXPECT_EQ(a->json, "null");
    a = c.invoke("nope", "{}");
    EXPECT_FALSE(a->ok);
    EXPECT_EQ(a->error_text(), "Command nope not found");
    // The name is not trimmed: the trailing space makes it an unknown command and shows up as the
    // double space in the message.
    a = c.invoke("get_providers ", "{}");
    EXPECT_EQ(a->error_text(), "Command get_providers  not found");
    // The result is JSON, so a string comes back with its quotes.
    a = c.invoke("get_config_dir", R"({"app":"claude"})");
    EXPECT_EQ(a->json, R"("/dir/claude")");
    // This is the real command, and no test state has been stored, so it is turned down for the
    // missing state although its arguments are right.
    a = c.invoke("get_providers", R"({"app":"claude"})");
    EXPECT_EQ(a->error_text(),
              "state not managed for field `state` on command `get_providers`. You must call `.manage()` before using "
              "this command");
    a = c.invoke("get_request_logs", "\x01\x02", /*bytes=*/true);
    EXPECT_EQ(a->error_text(),
              "state not managed for field `state` on command `get_request_logs`. You must call `.manage()` before "
              "using this command");
    a = c.invoke("delete_db_backup", "raw", /*bytes=*/true);
    EXPECT_EQ(a->error_text(),
              "invalid args `filename` for command `delete_db_backup`: command delete_db_backup expected a value for "
              "key filename but the IPC call used a bytes payload");
  }
}

// Requests refused by the transport never reach a command.
TEST_F(HostFixture, RequestsWithoutTheTokenOrFromForeignPagesRunNothing) {
  start();
  const std::string port = std::to_string(host->port());
  // Without a host or authorization value the client sends its usual one, as the last row shows,
  // where nothing is set and the call is allowed. send_authorization set to false leaves the
  // header out altogether.
  struct Case {
    Transport transport;
    std::optional<std::string> host, origin, authorization;
    bool send_authorization;
    int status;
  } cases[] = {
      {Transport::Tcp, std::nullopt, std::nullopt, std::nullopt, false, 401},
      {Transport::Tcp, std::nullopt, std::nullopt, "Bearer wrong", true, 401},
      {Transport::Tcp, std::nullopt, std::nullopt, "Basic " + host->token(), true, 401},
      {Transport::Tcp, std::nullopt, std::nullopt, "Bearer " + host->token() + "x", true, 401},
      {Transport::Tcp, std::nullopt, "http://evil.example", std::nullopt, true, 403},
      {Transport::Tcp, std::nullopt, "http://127.0.0.1:1", std::nullopt, true, 403},
      {Transport::Tcp, std::nullopt, "null", std::nullopt, true, 403},
      {Transport::Tcp, "evil.example:" + port, std::nullopt, std::nullopt, true, 403},
      {Transport::Tcp, "127.0.0.1", std::nullopt, std::nullopt, true, 403},
      {Transport::Tcp, "evil.example:" + port, "http://evil.example", std::nullopt, false, 403},
      {Transport::Unix, std::nullopt, "http://localhost:" + port, std::nullopt, true, 403},
      {Transport::Unix, "example.com", std::nullopt, std::nullopt, true, 403},
      {Transport::Unix, std::nullopt, std::nullopt, std::nullopt, false, 401},
      // allowed
      {Transport::Tcp, std::nullopt, "http://127.0.0.1:" + port, std::nullopt, true, 200},
      {Transport::Tcp, "localhost:" + port, "http://localhost:" + port, std::nullopt, true, 200},
      {Transport::Tcp, std::nullopt, std::nullopt, "bearer " + host->token(), true, 200},
      {Transport::Unix, std::nullopt, std::nullopt, std::nullopt, true, 200},
  };
  int allowed = 0;
  // Where both the host and the token are wrong the answer is 403, so the page is checked before
  // the token. Over TCP a host without its port is refused; over the Unix socket even the
  // localhost origin is, though TCP accepts it. The word Bearer may be written in lower case.
  for (const auto& c : cases) {
    auto cl = client(c.transport);
    RawRequest r;
    r.target = "/ipc/delete_db_backup";
    r.body = R"({"filename":"f"})";
    r.host = c.host;
    r.origin = c.origin;
    r.authorization = c.authorization;
    r.send_authorization = c.send_authorization;
    auto res = cl.send(r);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status) << (c.host ? *c.host : "-") << " " << (c.origin ? *c.origin : "-") << " "
                                     << (c.authorization ? *c.authorization : "-");
    // ran has to equal the number of allowed rows after each request, so a refused call that still
    // ran the command shows up at its own row.
    allowed += c.status == 200;
    EXPECT_EQ(ran.load(), allowed);
  }
  // The event stream is guarded the same way.
  auto cl = client();
  RawRequest r;
  r.method = "GET";
  r.target = "/events";
  r.send_authorization = false;
  EXPECT_EQ(cl.send(r)->status, 401);
}

TEST_F(HostFixture, MalformedRequestsAreRefusedBeforeAnyCommandRuns) {
  // The last option limits the body to 4096 bytes, which the 5002 bytes of the final row exceed.
  // The empty paths are filled in by start().
  start(HostOptions{{}, 0, 0, 4096});
  // One malformed request and the status it must get. Cut-off, empty or trailing-text JSON gives
  // 400, as does %ZZ, which is not a valid percent escape; a wrong content type gives 415, a wrong
  // method 405 and an unknown path 404.
  struct Case {
    std::string method, target, body;
    std::optional<std::string> type;
    int status;
  } cases[] = {
      {"POST", "/ipc/delete_db_backup", R"({"filename":)", "application/json", 400},
      {"POST", "/ipc/delete_db_backup", "", "application/json", 400},
      {"POST", "/ipc/delete_db_backup", R"({"filename":"f"} x)", "application/json", 400},
      {"POST", "/ipc/delete_db_backup", R"({"filename":"f"})", "text/plain", 415},
      {"GET", "/ipc/delete_db_backup", "", std::nullopt, 405},
      {"POST", "/ipc/delete%ZZ", "{}", "application/json", 400},
      {"POST", "/elsewhere", "{}", "application/json", 404},
      {"POST", "/ipc/delete_db_backup", std::string(5000, ' ') + "{}", "application/json", 413},
  };
  for (const auto& c : cases) {
    auto cl = client();
    RawRequest r;
    r.method = c.method;
    r.target = c.target;
    r.body = c.body;
    r.content_type = c.type;
    auto res = cl.send(r);
    ASSERT_TRUE(res) << c.target;
    EXPECT_EQ(res->status, c.status) << c.method << " " << c.target << " " << c.body.substr(0, 20);
  }
  // One check after the loop is enough, since the counter only ever goes up.
  EXPECT_EQ(ran.load(), 0);
  // A JSON body with a charset is fine.
  auto cl = client();
  RawRequest r;
  r.target = "/ipc/delete_db_backup";
  r.body = R"({"filename":"f"})";
  r.content_type = "application/json; charset=utf-8";
  EXPECT_EQ(cl.send(r)->status, 200);
  EXPECT_EQ(ran.load(), 1);
}

TEST_F(HostFixture, SyncCommandsRunOneAtATimeAsyncOnesTogether) {
  start();
  // Starts n calls at once and waits for them. Command and body are copied into each thread; the
  // rest is used by reference, which holds because the threads are joined before this returns.
  auto fire = [&](std::string command, std::string body, int n) {
    std::vector<std::thread> threads;
    for (int i = 0; i < n; ++i)
      threads.emplace_back([&, command, body] {
        // Each thread has its own connection, so calls are not held in line merely by sharing one.
        auto c = client();
        auto a = c.invoke(command, body);
        EXPECT_TRUE(a && a->ok);
      });
    for (auto& t : threads) t.join();
  };
  fire("delete_db_backup", R"({"filename":"slow"})", 4);
  // Four calls of 40 ms sent together never overlapped, so synchronous commands are run one after
  // another.
  EXPECT_EQ(max_running.load(), 1);
  // The maximum never falls by itself, so it is reset before the second round.
  max_running = 0;
  fire("get_config_dir", R"({"app":"x"})", 4);
  // Only some overlap is required, not all four at once, because the moment each thread connects
  // is left to the scheduler.
  EXPECT_GT(max_running.load(), 1);
}

TEST_F(HostFixture, AnAsyncCommandThatThrowsStillAnswersAndIsRecorded) {
  start();
  auto c = client();
  auto a = c.invoke("get_config_dir", R"({"app":"throw"})");
  ASSERT_TRUE(a);
  // The caller learns only that the command ended abnormally; the reason thrown goes to the crash
  // log, which is read next.
  EXPECT_EQ(a->error_text(), "Command get_config_dir ended abnormally");
  auto crash = tmp.path() / "home" / ".velmora" / "crash.log";
  std::ifstream in(crash);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(text.find("Message: command get_config_dir ended abnormally: broken on purpose"), std::string::npos) << text;
  // The same connection still answers after the failure.
  EXPECT_TRUE(c.invoke("get_init_error", "{}")->ok);
}

TEST_F(HostFixture, EventsReachEveryListenerInOrder) {
  start();
  std::vector<std::string> a, b;
  // Collects events until two have arrived: the callback returns false on the second one, which
  // ends the stream and lets the thread finish.
  auto listen = [&](std::vector<std::string>& into, Transport t) {
    auto c = client(t);
    auto r = c.stream_events([&](std::string_view name, std::string_view data) {
      into.push_back(std::string(name) + " " + std::string(data));
      return into.size() < 2;
    });
    EXPECT_TRUE(r);
  };
  std::thread ta([&] { listen(a, Transport::Tcp); });
  std::thread tb([&] { listen(b, Transport::Unix); });
  // Events are sent only once both listeners are registered; one emitted earlier could miss a
  // listener, which would then wait for a second event that never comes.
  ASSERT_TRUE(eventually([&] { return host->events().listener_count() == 2; }));
  ASSERT_TRUE(host->handle()->emit("provider-switched", boost::json::object{{"appType", "claude"}, {"providerId", "p"}}));
  ASSERT_TRUE(host->handle()->emit("proxy-exit-confirmation-requested", nullptr));
  ta.join();
  tb.join();
  std::vector<std::string> expected = {R"(provider-switched {"appType":"claude","providerId":"p"})",
                                       "proxy-exit-confirmation-requested null"};
  EXPECT_EQ(a, expected);
  EXPECT_EQ(b, expected);
  // The host notices a closed stream a little later, so the count is polled instead of read once.
  EXPECT_TRUE(eventually([&] { return host->events().listener_count() == 0; }));
}

TEST_F(HostFixture, TheEventsCommandPrintsOneJsonLinePerEvent) {
  start();
  // Starts the real command line program, which has to find this host through the environment
  // prepared in SetUp. With a count of 2 it ends by itself after the second event.
  velmora::testing::Child cli({std::string(VELMORA_BUILD_DIR) + "/velmora", "events", "--count", "2"}, {});
  ASSERT_TRUE(eventually([&] { return host->events().listener_count() == 1; }));
  ASSERT_TRUE(host->handle()->emit("deeplink-error", boost::json::object{{"url", "zembra://x"}, {"error", "bad"}}));
  ASSERT_TRUE(host->handle()->emit("usage-log-recorded", nullptr));
  auto r = cli.wait(std::chrono::seconds(10));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // Each event is printed with its name and payload on one line, and an empty payload appears as
  // null instead of being left out.
  EXPECT_EQ(r.out,
            "{\"event\":\"deeplink-error\",\"payload\":{\"url\":\"zembra://x\",\"error\":\"bad\"}}\n"
            "{\"event\":\"usage-log-recorded\",\"payload\":null}\n");
}

TEST_F(HostFixture, ASecondStartHandsOverItsArguments) {
  std::vector<std::string> got_args;
  std::string got_cwd;
  std::atomic<bool> got{false};
  start();
  host->set_second_instance_handler([&](std::vector<std::string> args, std::string cwd) {
    got_args = std::move(args);
    got_cwd = std::move(cwd);
    // Set last, after both strings are stored. The test waits for this atomic flag before reading
    // them, so it never sees them half written.
    got = true;
  });
  auto c = client(Transport::Unix);
  ASSERT_TRUE(c.forward_args({"/usr/bin/velmora", "zembra://v1/import?resource=mcp"}, "/work"));
  ASSERT_TRUE(eventually([&] { return got.load(); }));
  EXPECT_EQ(got_args, (std::vector<std::string>{"/usr/bin/velmora", "zembra://v1/import?resource=mcp"}));
  EXPECT_EQ(got_cwd, "/work");
}

TEST_F(HostFixture, QuittingWhileTheProxyRunsAsksThePageFirst) {
  start();
  host->states().manage(std::make_shared<DummyAppState>());
  // Stands in for a running proxy, the condition under which a quit has to be confirmed.
  host->set_proxy_running_query([] { return true; });
  std::vector<std::string> events;
  std::thread listener([&] {
    auto c = client();
    (void)c.stream_events([&](std::string_view name, std::string_view) {
      events.emplace_back(name);
      // Ends the stream after the first event, so joining the listener below means waiting until
      // the question has been sent.
      return false;
    });
  });
  ASSERT_TRUE(eventually([&] { return host->events().listener_count() == 1; }));
  // Hidden and off the taskbar, as when closed to the tray, so that the checks below can show the
  // question bringing the window back.
  host->window().hide();
  host->window().set_skip_taskbar(true);
  host->request_exit(0);
  listener.join();
  EXPECT_EQ(events, std::vector<std::string>{"proxy-exit-confirmation-requested"});
  EXPECT_TRUE(host->window().state().visible);
  EXPECT_FALSE(host->window().state().skip_taskbar);
  EXPECT_EQ(exit_code.load(), -1);  // still running

  // The page confirms; the quit goes ahead.
  auto c = client();
  EXPECT_EQ(c.invoke("confirm_proxy_exit", "{}")->json, "null");
  // Returns only if the confirmation really ended the event loop; a quit that was dropped would
  // leave the test hanging here.
  loop.join();
  EXPECT_EQ(exit_code.load(), 0);
}

TEST_F(HostFixture, WithoutAWindowTheQuitQuestionIsANativeDialog) {
  start();
  host->states().manage(std::make_shared<DummyAppState>());
  host->set_proxy_running_query([] { return true; });
  // With the window gone there is no page to ask, so the question has to go to the dialog
  // provider.
  host->window().destroy();
  auto keep = std::make_unique<ScriptedQuitDialogs>(DialogAnswer::Cancel);
  // The host takes ownership of the provider, and this plain pointer is kept to read the titles.
  // It must not be used after the next set_dialogs call, which replaces the provider.
  auto* keep_ptr = keep.get();
  host->set_dialogs(std::move(keep));
  host->set_language_query([] { return "zh"; });
  host->request_exit(0);
  ASSERT_TRUE(eventually([&] { return keep_ptr->titles.size() == 1; }));
  EXPECT_EQ(keep_ptr->titles[0], "本地路由正在运行");
  // Nothing signals that a quit did not happen, so a wrong exit is given 50 ms to show itself.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(exit_code.load(), -1);

  auto quit = std::make_unique<ScriptedQuitDialogs>(DialogAnswer::Confirm);
  host->set_dialogs(std::move(quit));
  // The cancelled attempt leaves nothing behind: a second request asks again, and this time the
  // answer lets it through.
  host->request_exit(0);
  loop.join();
  EXPECT_EQ(exit_code.load(), 0);
}

TEST_F(HostFixture, ExitRequestsWithoutACodeKeepTheProgramRunning) {
  start();
  // Posted to the event loop so that the handler runs on the loop's thread, as it would for a real
  // exit request. No value means that the request carries no exit code.
  boost::asio::post(host->event_loop(), [&] { host->handle_exit_request(std::nullopt); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(exit_code.load(), -1);
  auto c = client();
  EXPECT_TRUE(c.invoke("get_init_error", "{}")->ok);
}

TEST_F(HostFixture, ClosingTheWindowHidesItOrQuits) {
  start();
  boost::asio::post(host->event_loop(), [&] { host->on_main_window_close_requested(); });
  // The posted call runs on another thread, so its effect is awaited before the remaining state is
  // checked.
  ASSERT_TRUE(eventually([&] { return host->window().state().skip_taskbar; }));
  EXPECT_FALSE(host->window().state().visible);
  EXPECT_EQ(exit_code.load(), -1);

  // With a start-up error stored, closing the window quits instead of hiding it. The two numbers
  // are the version found, 15, and the newest one supported, 14.
  core::set_init_error({"db", "e", "db_version_too_new", 15, 14});
  boost::asio::post(host->event_loop(), [&] { host->on_main_window_close_requested(); });
  loop.join();
  EXPECT_EQ(exit_code.load(), 0);
}

TEST_F(HostFixture, ClosingTheWindowQuitsWhenTrayIsOff) {
  start();
  // Closing hides the window only while this query says so; with false the same close request ends
  // the program.
  host->set_minimize_to_tray_query([] { return false; });
  boost::asio::post(host->event_loop(), [&] { host->on_main_window_close_requested(); });
  loop.join();
  EXPECT_EQ(exit_code.load(), 0);
}

TEST_F(HostFixture, ExitStepsRunBeforeTheProgramEnds) {
  start();
  std::vector<int> order;
  // Both steps write to order without a lock. The test reads it only after the loop has been
  // joined, and the expected 1, 2 shows that they run in the order they were added.
  host->add_exit_step([&]() -> boost::asio::awaitable<void> {
    order.push_back(1);
    co_return;
  });
  host->add_exit_step([&]() -> boost::asio::awaitable<void> {
    order.push_back(2);
    co_return;
  });
  host->request_exit(0);
  loop.join();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

// A command may still hold the application handle when the host is gone:
// the states it was given stay reachable, events fail with the stopping
// text and exit requests are dropped.
TEST_F(HostFixture, TheHandleKeepsTheStatesAfterTheHostIsGone) {
  start();
  auto state = std::make_shared<DummyAppState>();
  ASSERT_TRUE(host->states().manage(state));
  // Shared ownership lets the handle outlive the host, as it does for a command still at work.
  std::shared_ptr<commands::AppHandle> handle = host->handle();
  host->request_exit(0);
  loop.join();
  host->shutdown();
  // Shut down and released by hand, in the same order as TearDown, which then finds no host and
  // skips that part.
  host.reset();

  // The very same object comes back, so the handle reaches the original store and not a fresh one.
  EXPECT_EQ(handle->states().get<DummyAppState>(), state);
  EXPECT_TRUE(handle->states().has(commands::StateKind::AppState));
  auto sent = handle->emit("usage-log-recorded", nullptr);
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().to_string(), "the application is stopping");
  // There is no loop left to act on this; the call only has to return without touching the
  // released host.
  handle->request_exit(0);
  EXPECT_EQ(exit_code.load(), 0);
}

// A database newer than this build: setup stops early, the host keeps
// serving, and the page learns why.
class TooNewStorage : public InterimStartupStorage {
 public:
  explicit TooNewStorage(std::filesystem::path dir) : dir_(std::move(dir)) {}
  std::filesystem::path app_config_dir() override { return dir_; }
  // Reports version 15 whatever path is given, one more than the supported 14.
  base::Result<std::optional<std::uint32_t>> precheck_db_version(const std::filesystem::path&) override {
    return std::optional<std::uint32_t>{15};
  }
  base::Result<void> open_database(const std::filesystem::path&) override {
    // Remembers that setup went on to open the database, which it must not do after the version
    // check has failed.
    opened = true;
    return {};
  }
  bool opened = false;

 private:
  std::filesystem::path dir_;
};

TEST_F(HostFixture, ATooNewDatabaseLeavesTheHostRunningWithTheStartUpError) {
  // The host serves before setup runs, so it can still answer when setup gives up.
  start();
  TooNewStorage storage(tmp.path() / "home" / ".velmora");
  SetupContext setup{storage, host->dialogs(), host->handle(), host->window(), false, {}};
  auto outcome = run_setup(setup);
  ASSERT_TRUE(outcome);
  // Stopping early is a normal outcome and not an error, which is why the result itself holds a
  // value.
  EXPECT_EQ(outcome->kind, SetupOutcome::Kind::StoppedEarly);
  EXPECT_FALSE(storage.opened);
  auto c = client(Transport::Unix);
  auto a = c.invoke("get_init_error", "{}");
  // The page gets the database path, the message and both versions, so it can explain the problem
  // without a database.
  EXPECT_EQ(a->json, R"({"path":")" + (tmp.path() / "home" / ".velmora" / "velmora.db").string() +
                         R"(","error":"数据库版本过新（15），当前应用仅支持 14，请升级应用后再尝试。","kind":"db_version_too_new","db_version":15,"supported_version":14})");
  // Setup stopped before storing the application state, so commands that need it are turned down,
  // while the call below, which does not, still answers.
  EXPECT_EQ(c.invoke("get_providers", R"({"app":"claude"})")->error_text(),
            "state not managed for field `state` on command `get_providers`. You must call `.manage()` before using "
            "this command");
  EXPECT_EQ(c.invoke("is_lightweight_mode", "{}")->json, "false");
}

}  // namespace
}  // namespace velmora::shell
