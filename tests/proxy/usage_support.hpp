#pragma once
// A scratch data directory with the application database for the usage
// accounting tests, and a way to read its request log back.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/paths.hpp"
#include "core/test_support.hpp"
#include "database/database.hpp"
#include "database/query.hpp"

namespace velmora::proxy::testing {

class UsageDbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    core::set_app_config_dir_override(tmp_ / "data");
    auto opened = database::Database::init();
    ASSERT_TRUE(opened) << opened.error().to_string();
    db_ = *opened;
  }
  void TearDown() override { core::set_app_config_dir_override(std::nullopt); }

  void sql(const std::string& text) {
    auto done = db_->with_lock([&](database::Connection& c) { return database::to_result(c.exec(text)); });
    ASSERT_TRUE(done) << done.error().to_string();
  }

  // The rows of a query, each column as SQLite's quote() of it.
  std::vector<std::vector<std::string>> quoted(const std::vector<std::string>& columns, const std::string& rest) {
    std::string select = "SELECT ";
    for (std::size_t i = 0; i < columns.size(); ++i) select += (i ? ", quote(" : "quote(") + columns[i] + ")";
    select += " " + rest;
    auto all = db_->with_lock([&](database::Connection& c) {
      return database::Query(c, select).all([&](database::RowReader& r) {
        std::vector<std::string> row;
        for (std::size_t i = 0; i < columns.size(); ++i) row.push_back(r.text());
        return row;
      });
    });
    EXPECT_TRUE(all) << (all ? "" : all.error().to_string());
    return all ? *all : std::vector<std::vector<std::string>>{};
  }

  velmora::testing::TempDir tmp_;
  std::shared_ptr<database::Database> db_;
};

}  // namespace velmora::proxy::testing
