/*
 * Builds the fixture that the provider service tests run on. ServiceTest makes a new
 * ServiceContext for each call, but each one reaches the same database, FakeProxy and tool
 * adapters, so a test can change state between two calls and the next call sees it. FakeProxy
 * writes down takeover calls as short text lines and fails those a test has scripted to fail; the
 * MCP callback does the same for tool syncs. Both records are guarded by a mutex and handed out as
 * copies.
 */
#pragma once
// The provider service on a scratch home: the real database and live
// writer, the stand-in adapters of the other tools, and a recording
// stand-in of the proxy service's takeover road (with real switch locks).

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "database/dao/providers.hpp"
#include "database/dao/proxy_state.hpp"
#include "services/live_support.hpp"
#include "services/provider/provider_service.hpp"
#include "services/provider/proxy_takeover.hpp"
#include "support/log_capture.hpp"

namespace velmora::services::provider::testing {

class FakeProxy final : public ProxyTakeover {
 public:
  bool running = false;
  bool placeholder = false;
  // A set text makes the matching call fail with it; fail_restore applies to set_takeover_for_app
  // whether it turns the takeover on or off. The two live sync calls cannot be made to fail.
  std::optional<std::string> fail_hot, fail_refresh, fail_restore;
  // Counts requests, not grants: it goes up before the lock is waited for.
  std::atomic<int> locks_taken{0};

  std::vector<std::string> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  bool is_proxy_service_running() const override { return running; }
  SwitchLockManager::Guard acquire_switch_lock(records::AppType app) override {
    ++locks_taken;
    return locks_.acquire_switch_lock(records::as_str(app));
  }
  Outcome switch_provider_in_takeover(records::AppType app, std::string_view id) override {
    return record("hot " + std::string(records::as_str(app)) + " " + std::string(id), fail_hot);
  }
  bool live_config_has_placeholder(records::AppType) override { return placeholder; }
  Outcome refresh_takeover_backup(records::AppType app, const records::Provider& provider) override {
    return record("refresh " + std::string(records::as_str(app)) + " " + provider.id, fail_refresh);
  }
  Outcome sync_claude_live_in_takeover(const records::Provider& provider) override {
    return record("sync_claude " + provider.id, std::nullopt);
  }
  Outcome sync_codex_live_in_takeover(const records::Provider& provider) override {
    return record("sync_codex " + provider.id, std::nullopt);
  }
  Outcome set_takeover_for_app(records::AppType app, bool enable) override {
    return record("takeover " + std::string(records::as_str(app)) + (enable ? " on" : " off"), fail_restore);
  }

 private:
  // The call is stored before the failure is looked at, so a scripted failure still shows up in
  // calls().
  Outcome record(std::string call, const std::optional<std::string>& failure) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
    if (failure) return std::unexpected(*failure);
    return {};
  }
  std::mutex mutex_;
  std::vector<std::string> calls_;
  SwitchLockManager locks_;
};

// Collects the warnings logged while it lives.
class WarningLog : public velmora::testing::LogCapture {
 public:
  WarningLog() : LogCapture(base::log::Level::Warn, base::log::Level::Warn) {}
};

class ServiceTest : public LiveTest {
 protected:
  // The callback captures this, so a context must not outlive the fixture. It reads fail_mcp_ at
  // call time, which lets a test switch the failure on after the context was built.
  ServiceContext ctx() {
    return ServiceContext{*db_, proxy_, &tools_,
                          [this](AppType app) -> Result<void> {
                            std::lock_guard lock(mcp_mutex_);
                            mcp_syncs_.emplace_back(records::as_str(app));
                            if (fail_mcp_) return std::unexpected(base::AppError::message("mcp down"));
                            return {};
                          },
                          {}, {}};
  }
  ProviderService service() { return ProviderService(ctx()); }
  database::ProviderStore store() { return database::ProviderStore{*db_}; }

  // A provider from its JSON form.
  static records::Provider make(std::string_view json_text) { return provider_of(parse(std::string(json_text))); }
  // A failed ASSERT leaves only this helper; the calling test carries on with the failure
  // recorded.
  void add(AppType app, std::string_view json_text, bool to_live = true) {
    auto done = service().add(app, make(json_text), to_live);
    ASSERT_TRUE(done) << done.error().to_string();
  }
  // A missing row is reported with its id and replaced by an empty provider, so the caller does
  // not dereference nothing.
  records::Provider stored(AppType app, std::string_view id) {
    auto p = store().get_provider_by_id(id, records::as_str(app));
    EXPECT_TRUE(p && *p) << id;
    return p && *p ? **p : records::Provider{};
  }
  std::optional<std::string> db_current(AppType app) {
    auto current = store().get_current_provider_id(records::as_str(app));
    return current ? *current : std::nullopt;
  }
  // A stored live backup is what marks a tool as taken over; proxy_.running stays as it was.
  void take_over(AppType app) {
    ASSERT_TRUE(database::ProxyStateStore{*db_}.save_live_backup(records::as_str(app), "{}"));
  }
  std::vector<std::string> mcp_syncs() {
    std::lock_guard lock(mcp_mutex_);
    return mcp_syncs_;
  }

  FakeProxy proxy_;
  bool fail_mcp_ = false;
  std::mutex mcp_mutex_;
  std::vector<std::string> mcp_syncs_;
};

}  // namespace velmora::services::provider::testing
