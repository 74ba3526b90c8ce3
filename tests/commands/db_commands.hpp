#pragma once
// Every built command bound to a dispatcher whose application state holds a
// real database in the test's own data directory.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "commands/builtin.hpp"
#include "commands/harness.hpp"
#include "commands/states.hpp"
#include "core/settings_store.hpp"
#include "database/db_support.hpp"

namespace velmora::commands::testing {

class DatabaseCommandsTest : public database::testing::DataDirTest {
 protected:
  void SetUp() override {
    DataDirTest::SetUp();
    core::reload_settings();
    auto failures = register_built_commands(h.registry);
    ASSERT_TRUE(failures.empty()) << failures.front();
    db_ = open();
    ASSERT_TRUE(db_);
    h.states.manage(std::make_shared<core::AppState>(core::AppState{db_, nullptr, nullptr, nullptr}));
  }
  void TearDown() override {
    db_.reset();
    DataDirTest::TearDown();
  }
  // The success JSON, or "rejected: " and the text the page receives.
  std::string call(std::string name, std::string_view payload = "{}") {
    auto a = h.call_json(std::move(name), payload);
    return a ? (a->ok ? a->json : "rejected: " + a->text()) : "unknown";
  }

  Harness h{false};
  std::shared_ptr<database::Database> db_;
};

}  // namespace velmora::commands::testing
