#pragma once
// A scratch data directory with the application database for the usage
// accounting tests, and a way to read its request log back.

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <vector>

#include "core/paths.hpp"
#include "core/test_support.hpp"
#include "database/database.hpp"
#include "database/query.hpp"
#include "proxy/usage/logger.hpp"

namespace velmora::proxy::testing {

// A request-log row with only the fields every row needs.
inline usage::ProxyRequestLog sample_log_row(std::string id) {
  usage::ProxyRequestLog r;
  r.request_id = std::move(id);
  r.provider_id = "p";
  r.app_type = "claude";
  r.model = "m";
  r.status_code = 200;
  return r;
}

// A writer job that builds sample_log_row(id).
inline usage::RequestLogWriter::Job sample_log_job(std::string id) {
  return usage::RequestLogWriter::Job{
      [id](database::Database&) -> base::Result<usage::ProxyRequestLog> { return sample_log_row(id); },
      "zembra_lib::proxy::usage::logger", "{}"};
}

// Holds a writer's thread on a first job (the row `id`) until released, so
// that what is handed over next queues behind it.
class WriterHold {
 public:
  WriterHold(usage::RequestLogWriter& writer, std::string id) {
    std::promise<void> started;
    auto begun = started.get_future();
    auto gate = release_.get_future().share();
    bool queued = writer.submit(
        {[id, gate, started = std::make_shared<std::promise<void>>(std::move(started))](
             database::Database&) -> base::Result<usage::ProxyRequestLog> {
           started->set_value();
           gate.wait();
           return sample_log_row(id);
         },
         "zembra_lib::proxy::usage::logger", "{}"});
    EXPECT_TRUE(queued);
    if (queued) begun.wait();
  }
  ~WriterHold() { release(); }
  WriterHold(const WriterHold&) = delete;
  WriterHold& operator=(const WriterHold&) = delete;
  void release() {
    if (!released_) release_.set_value();
    released_ = true;
  }

 private:
  std::promise<void> release_;
  bool released_ = false;
};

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
