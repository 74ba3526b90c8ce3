#pragma once
// A scratch home with the application's database and the stand-in adapters
// of the other tools, for the live writer and reader tests; and the case
// helpers shared by the provider layer's tests.

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <memory>
#include <string>

#include "adapters/case_lines.hpp"
#include "adapters/temp_home.hpp"
#include "database/dao/providers.hpp"
#include "database/dao/settings.hpp"
#include "database/database.hpp"
#include "json/writer.hpp"
#include "records/io.hpp"
#include "services/fake_tools.hpp"
#include "core/app_type.hpp"
#include "services/provider/live.hpp"
#include "services/provider/messages.hpp"

namespace velmora::services::provider::testing {

using adapters::testing::for_each_case;
using velmora::testing::read_file;
using velmora::testing::ScopedEnv;
using velmora::testing::write_file;

inline records::Provider provider_of(const bj::value& value) {
  auto provider = records::from_value<records::Provider>(value);
  EXPECT_TRUE(provider) << provider.error().to_string();
  return provider ? *provider : records::Provider{};
}

inline AppType app_of(const bj::object& c) {
  auto app = core::app_type_from_str(c.at("app").as_string());
  EXPECT_TRUE(app) << c.at("app");
  return app ? *app : AppType::Claude;
}

// "{home}" in a case's text stands for the scratch home.
inline std::string with_home(std::string text, const fs::path& home) {
  for (std::size_t at; (at = text.find("{home}")) != std::string::npos;) text.replace(at, 6, home.string());
  return text;
}

// A file of a case: a text, or {"text": T, "repeat": N} for T N times.
inline std::string case_file_text(const bj::value& spec) {
  if (spec.is_string()) return std::string(spec.get_string());
  std::string out;
  for (std::int64_t i = 0; i < spec.at("repeat").to_number<std::int64_t>(); ++i) out += spec.at("text").as_string();
  return out;
}

// While it lives, files the process writes may not grow beyond `bytes`
// (and exceeding it is an error, not a signal): a write failure that even
// the superuser meets.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = old_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, old_handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit old_{};
  void (*old_handler_)(int) = nullptr;
};

class LiveTest : public adapters::testing::TempHomeTest {
 protected:
  void SetUp() override {
    TempHomeTest::SetUp();
    auto opened = database::Database::init();
    ASSERT_TRUE(opened) << opened.error().to_string();
    db_ = *opened;
  }

  LiveContext context(bool with_tools = true) { return LiveContext{*db_, with_tools ? &tools_ : nullptr, {}}; }
  fs::path at(const std::string& relative) const { return home() / relative; }
  void put(const std::string& relative, const std::string& text) { write_file(at(relative), text); }
  std::string text_of(const std::string& relative) const { return read_file(at(relative)); }
  void set_snippet(records::AppType app, const std::string& snippet) {
    auto done = database::SettingsStore{*db_}.set_common_config_snippet(records::as_str(app), snippet);
    ASSERT_TRUE(done) << done.error().to_string();
  }

  std::shared_ptr<database::Database> db_;
  FakeOtherTools tools_;
  // Claude Desktop's files under the scratch home.
  ScopedEnv local_app_data_{"LOCALAPPDATA", std::nullopt};
};

}  // namespace velmora::services::provider::testing
