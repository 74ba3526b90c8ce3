// The proxy service at the program's exit, on a scratch home with taken-over
// tools: their own files come back while their takeover flags stay (the
// next start takes them over again); without a takeover the server stops.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "database/dao/proxy_state.hpp"
#include "proxy/service.hpp"
#include "proxy/takeover.hpp"
#include "proxy/takeover_support.hpp"

namespace velmora::proxy::testing {
namespace {

using records::AppType;

class ServiceExit : public TakeoverTest {
 protected:
  void exit_cleanup() { boost::asio::co_spawn(io_, service_->exit_cleanup(), boost::asio::use_future).get(); }
};

TEST_F(ServiceExit, TakenOverToolsGetTheirFilesBackAndKeepTheirFlags) {
  for (auto app : {AppType::Claude, AppType::Gemini}) ASSERT_TRUE(service_->set_takeover_for_app(app, true));
  ASSERT_TRUE(service_->is_proxy_service_running());
  ASSERT_TRUE(database::ProxyStateStore{*db_}.update_provider_health("acme", "claude", false, "boom", 5));

  exit_cleanup();
  EXPECT_FALSE(service_->is_proxy_service_running());
  EXPECT_EQ(json_of(claude_path()), parse(std::string(kClaudeSettings)));
  EXPECT_EQ(read_file(gemini_dir() / ".env"), kGeminiEnv);
  EXPECT_EQ(read_file(codex_dir() / "config.toml"), kCodexConfig) << "a tool not taken over is left alone";
  EXPECT_TRUE(flag_of(AppType::Claude));
  EXPECT_TRUE(flag_of(AppType::Gemini));
  EXPECT_FALSE(flag_of(AppType::Codex));
  EXPECT_FALSE(backup_of(AppType::Claude));
  EXPECT_FALSE(*database::ProxyStateStore{*db_}.has_live_backups());
  EXPECT_FALSE(any_live_takeover_residue());
  auto health = database::ProxyStateStore{*db_}.get_provider_health("acme", "claude");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->consecutive_failures, 0u) << "the health records are reset";
}

TEST_F(ServiceExit, WithoutATakeoverARunningServerStops) {
  ASSERT_TRUE(service_->start_proxy_service_blocking());
  exit_cleanup();
  EXPECT_FALSE(service_->is_proxy_service_running());
  EXPECT_EQ(json_of(claude_path()), parse(std::string(kClaudeSettings)));
  // Nothing running, nothing taken over: nothing to do.
  exit_cleanup();
  EXPECT_FALSE(service_->is_proxy_service_running());
}

}  // namespace
}  // namespace velmora::proxy::testing
