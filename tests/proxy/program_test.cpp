// The proxy as its users reach it: the real `velmora` on a scratch home,
// driven through `velmora invoke`, answering HTTP on the configured port.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <boost/asio/ip/tcp.hpp>

#include "json/reader.hpp"
#include "proxy/http_client.hpp"
#include "proxy/routes.hpp"
#include "shell/process.hpp"
#include "shell/runtime.hpp"

namespace velmora::proxy {
namespace {

using velmora::testing::Child;
using velmora::testing::eventually;
using velmora::testing::read_file;
using velmora::testing::TempDir;

const std::string kVelmora = std::string(VELMORA_BUILD_DIR) + "/velmora";

// Binding to port 0 makes the kernel pick an unused port. The acceptor closes on return, so the
// program under test can bind that number, but nothing reserves it in between.
std::uint16_t free_port() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return a.local_endpoint().port();
}

// Each test gets its own scratch home and its own host process. Commands go through a second,
// short-lived process, while sql and sql_value open the database file directly. The leading :: on
// the base class is needed because plain testing here names velmora::proxy::testing.
class ProxyProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(tmp / "run");
    std::filesystem::permissions(tmp / "run", std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    env = {{"ZEMBRA_TEST_HOME", (tmp / "home").string()},
           {"HOME", (tmp / "user").string()},
           {"XDG_RUNTIME_DIR", (tmp / "run").string()},
           {"LANG", "C"}};
    ::setenv("XDG_RUNTIME_DIR", env["XDG_RUNTIME_DIR"].c_str(), 1);
    // The endpoint is worked out in this process, so XDG_RUNTIME_DIR is set here first, to the
    // same value the child gets through env.
    auto paths = shell::runtime_paths(tmp / "home", false);
    ASSERT_TRUE(paths);
    endpoint = paths->endpoint;
    host = std::make_unique<Child>(std::vector<std::string>{kVelmora}, env);
    // Waits for both the endpoint file and the log line, so that no test sends a command before
    // the host reports that it is serving.
    ASSERT_TRUE(eventually([&] {
      return std::filesystem::exists(endpoint) && read_file(log_file()).find("serving commands on") != std::string::npos;
    }));
  }
  void TearDown() override {
    host->signal(SIGTERM);
    host->wait(std::chrono::seconds(15));
  }
  std::filesystem::path log_file() const { return tmp / "home" / ".velmora" / "logs" / "velmora.log"; }

  // Runs the same binary with the host's environment, so both share one home. The result carries
  // the exit code and the separate out and err texts that the tests compare.
  velmora::testing::ProcessResult invoke(std::string command, std::string args = "{}") {
    return velmora::testing::run({kVelmora, "invoke", std::move(command), std::move(args)}, env);
  }
  // A statement on the program's database, beside the running program.
  void sql(const std::string& statement) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((tmp / "home" / ".velmora" / "velmora.db").c_str(), &db), SQLITE_OK);
    // The running program may hold a lock on the database, so a statement retries for up to 5000
    // ms before it fails as busy.
    sqlite3_busy_timeout(db, 5000);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, statement.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
  }
  // Gives the first column of the first row as text, so an integer 1 is compared as "1". A query
  // that fails to prepare or finds no row gives an empty string.
  std::string sql_value(const std::string& query) {
    sqlite3* db = nullptr;
    sqlite3_open((tmp / "home" / ".velmora" / "velmora.db").c_str(), &db);
    sqlite3_stmt* stmt = nullptr;
    std::string out;
    if (sqlite3_prepare_v2(db, query.c_str(), -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW)
      out = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return out;
  }

  // Declared first and so destroyed last: host is gone before the scratch directory object is.
  TempDir tmp;
  std::map<std::string, std::string> env;
  std::filesystem::path endpoint;
  std::unique_ptr<Child> host;
};

TEST_F(ProxyProgram, StartsServesAndStops) {
  auto idle = invoke("get_proxy_status");
  ASSERT_EQ(idle.exit_code, 0) << idle.err;
  // Compared as raw text, so member order, the 0.0 form and the closing newline are all part of
  // the check.
  EXPECT_EQ(idle.out,
            R"({"running":false,"address":"","port":0,"active_connections":0,"total_requests":0,"success_requests":0,)"
            R"("failed_requests":0,"success_rate":0.0,"uptime_seconds":0,"current_provider":null,)"
            R"("current_provider_id":null,"last_request_at":null,"last_error":null,"failover_count":0,)"
            R"("active_targets":[]})"
            "\n");

  std::uint16_t port = free_port();
  // Without a WHERE clause the port goes into every row, so it does not matter which app_type row
  // the server reads.
  sql("UPDATE proxy_config SET listen_port = " + std::to_string(port));
  auto started = invoke("start_proxy_server");
  ASSERT_EQ(started.exit_code, 0) << started.err;
  auto info = json::parse(started.out);
  ASSERT_TRUE(info) << started.out;
  EXPECT_EQ(info->at("address"), "127.0.0.1");
  EXPECT_EQ(info->at("port").to_number<int>(), port);
  EXPECT_EQ(sql_value("SELECT proxy_enabled FROM proxy_config WHERE app_type = 'claude'"), "1");

  // One connection carries all the requests up to the stop, so every answer, the 404s and 405s
  // included, must leave it usable for the next.
  testing::HttpConnection conn(port);
  auto health = conn.request(testing::request_text("GET", "/health"));
  EXPECT_EQ(health.result_int(), 200);
  EXPECT_TRUE(health.body().starts_with(R"({"status":"healthy","timestamp":")")) << health.body();
  auto status = json::parse(conn.request(testing::request_text("GET", "/status")).body());
  ASSERT_TRUE(status);
  EXPECT_EQ(status->at("running"), true);
  EXPECT_EQ(status->at("port").to_number<int>(), port);
  EXPECT_EQ(status->at("uptime_seconds").to_number<int>(), 0);

  // Every route of the table: its own method gets past the table, another
  // gets 405; a path not in the table gets 404.
  for (const auto& route : proxy_routes()) {
    std::string path(route.path);
    // A catch-all route's path is only a prefix, so a tail is added to make a concrete target.
    if (route.catch_all) path += "models/m:generateContent";
    // A Get route is tried with POST; Post and Any routes are tried with GET. For an Any route
    // both tries are therefore legitimate methods, and this one must give 503.
    auto other = conn.request(testing::request_text(route.method == RouteMethod::Get ? "POST" : "GET", path));
    // The Gemini routes take every method; without a Gemini provider they
    // answer that none is configured.
    EXPECT_EQ(other.result_int(), route.method == RouteMethod::Any ? 503 : 405) << path;
    auto own = conn.request(testing::request_text(route.method == RouteMethod::Get ? "GET" : "POST", path));
    EXPECT_NE(own.result_int(), 404) << path;
    EXPECT_NE(own.result_int(), 405) << path;
  }
  // These fix the edges of the match: a trailing slash is not ignored, and a Gemini path with
  // another version is not caught by the catch-all.
  for (auto path : {"/v1/messages/", "/nope", "/gemini/v2/x"})
    EXPECT_EQ(conn.request(testing::request_text("POST", path)).result_int(), 404) << path;

  // Starting again answers the running server's address and port.
  auto again = invoke("start_proxy_server");
  // A repeated start is a success that leaves the listener alone, not an error.
  ASSERT_EQ(again.exit_code, 0) << again.err;
  auto again_info = json::parse(again.out);
  EXPECT_EQ(again_info->at("port").to_number<int>(), port);
  EXPECT_EQ(again_info->at("address"), "127.0.0.1");
  auto running = json::parse(invoke("get_proxy_status").out);
  EXPECT_EQ(running->at("running"), true);
  EXPECT_EQ(running->at("port").to_number<int>(), port);

  // Not while a tool is taken over.
  sql("UPDATE proxy_config SET enabled = 1 WHERE app_type = 'codex'");
  // The codex row alone is enough to refuse the stop. Clearing the flag afterwards is what lets
  // the next stop succeed.
  auto refused = invoke("stop_proxy_server");
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.err, "仍有应用处于代理接管状态，请先在设置中关闭对应应用接管后再停止本地路由。\n");
  sql("UPDATE proxy_config SET enabled = 0");

  // A stop that did not end within its time would answer its time-out.
  auto stopped = invoke("stop_proxy_server");
  // The client side of conn is still open here, so the stop has to finish without waiting for the
  // client to hang up. A command with no result prints null.
  EXPECT_EQ(stopped.exit_code, 0) << stopped.err;
  EXPECT_EQ(stopped.out, "null\n");
  EXPECT_EQ(sql_value("SELECT proxy_enabled FROM proxy_config WHERE app_type = 'claude'"), "0");
  // The constructor connects, so a closed port throws from it. The braces matter: with parentheses
  // the statement would declare a variable named port.
  EXPECT_THROW(testing::HttpConnection{port}, boost::system::system_error);
  auto twice = invoke("stop_proxy_server");
  EXPECT_EQ(twice.err, "代理服务器未运行\n");
  EXPECT_EQ(json::parse(invoke("get_proxy_status").out)->at("running"), false);

  auto log = read_file(log_file());
  EXPECT_NE(log.find("[SRV-001] 代理服务器启动于 127.0.0.1:" + std::to_string(port)), std::string::npos) << log;
  EXPECT_NE(log.find("[SRV-002] 代理服务器已完全停止"), std::string::npos) << log;
}

TEST_F(ProxyProgram, APortChosenByTheSystemIsKept) {
  sql("UPDATE proxy_config SET listen_port = 0");
  auto started = invoke("start_proxy_server");
  ASSERT_EQ(started.exit_code, 0) << started.err;
  int port = json::parse(started.out)->at("port").to_number<int>();
  EXPECT_NE(port, 0);
  // The port the kernel chose replaces the stored 0. Reading the gemini row shows that the write
  // is not limited to the claude row.
  EXPECT_EQ(sql_value("SELECT listen_port FROM proxy_config WHERE app_type = 'gemini'"), std::to_string(port));
  // Quitting while it runs stops it on the way out.
  host->signal(SIGTERM);
  // No stop command was sent, so the log line checked next can only come from the host's own
  // shutdown. Waiting first makes sure that the log is complete.
  auto ended = host->wait(std::chrono::seconds(15));
  EXPECT_EQ(ended.exit_code, 0) << ended.err;
  EXPECT_NE(read_file(log_file()).find("[SRV-002] 代理服务器已完全停止"), std::string::npos);
}

TEST_F(ProxyProgram, SettingsChangesAndABindFailure) {
  sql("UPDATE proxy_config SET listen_port = 0");
  auto started = invoke("start_proxy_server");
  ASSERT_EQ(started.exit_code, 0) << started.err;
  int port = json::parse(started.out)->at("port").to_number<int>();
  // Only the port and the first-byte timeout vary. The other fields stay fixed, so two calls
  // differ just in what the step is about.
  auto settings = [](int listen_port, int first_byte) {
    return R"({"config":{"listen_address":"127.0.0.1","listen_port":)" + std::to_string(listen_port) +
           R"(,"max_retries":3,"request_timeout":600,"enable_logging":true,"live_takeover_active":false,)"
           R"("streaming_first_byte_timeout":)" + std::to_string(first_byte) +
           R"(,"streaming_idle_timeout":120,"non_streaming_timeout":600}})";
  };

  // Timeouts alone: applied in place, same listener.
  auto in_place = invoke("update_proxy_config", settings(port, 45));
  ASSERT_EQ(in_place.exit_code, 0) << in_place.err;
  EXPECT_EQ(in_place.out, "null\n");
  EXPECT_NE(read_file(log_file()).find("代理配置已实时应用，无需重启代理服务器"), std::string::npos);
  testing::HttpConnection same(port);
  EXPECT_EQ(same.request(testing::request_text("GET", "/health")).result_int(), 200);

  // A new port: the server restarts there and the old one is closed.
  std::uint16_t moved = free_port();
  // The timeout stays at 45 from the previous update, so the port is the only change and must by
  // itself cause the restart.
  auto restarted = invoke("update_proxy_config", settings(moved, 45));
  ASSERT_EQ(restarted.exit_code, 0) << restarted.err;
  EXPECT_EQ(restarted.out, "null\n");
  EXPECT_NE(read_file(log_file()).find("代理配置已更新，服务器已自动重启应用最新配置"), std::string::npos);
  EXPECT_EQ(json::parse(invoke("get_proxy_status").out)->at("port").to_number<int>(), moved);
  testing::HttpConnection there(moved);
  EXPECT_EQ(there.request(testing::request_text("GET", "/health")).result_int(), 200);
  EXPECT_EQ(sql_value("SELECT listen_port FROM proxy_config WHERE app_type = 'codex'"), std::to_string(moved));

  // Stopping turns the switch to "0", so the "1" read after the failed start below must come from
  // that start.
  auto stopped = invoke("stop_proxy_server");
  ASSERT_EQ(stopped.exit_code, 0) << stopped.err;
  EXPECT_EQ(sql_value("SELECT proxy_enabled FROM proxy_config WHERE app_type = 'claude'"), "0");

  // A port held by another listener: the bind error, the master switch on,
  // nothing running.
  boost::asio::io_context io;
  // The constructor binds and listens at once, and the kernel keeps the port taken while held
  // lives, so io never needs to run.
  boost::asio::ip::tcp::acceptor held(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  sql("UPDATE proxy_config SET listen_port = " + std::to_string(held.local_endpoint().port()));
  auto refused = invoke("start_proxy_server");
  EXPECT_EQ(refused.exit_code, 1);
  // Only the fixed beginning is compared, since the rest of the message is the bind error's own
  // text.
  EXPECT_TRUE(refused.err.starts_with("启动代理服务器失败: 地址绑定失败: ")) << refused.err;
  EXPECT_EQ(sql_value("SELECT proxy_enabled FROM proxy_config WHERE app_type = 'claude'"), "1");
  EXPECT_EQ(json::parse(invoke("get_proxy_status").out)->at("running"), false);
  EXPECT_EQ(invoke("is_proxy_running").out, "false\n");
}

}  // namespace
}  // namespace velmora::proxy
