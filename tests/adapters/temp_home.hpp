#pragma once
// A scratch home and data directory for each adapter test: the home
// directory (ZEMBRA_TEST_HOME) and the application's data directory point
// into a temporary folder, and the settings are read afresh from there, so
// configuration-directory overrides and switches are set per test.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>

#include "core/paths.hpp"
#include "core/settings_store.hpp"
#include "core/test_support.hpp"
#include "json/reader.hpp"

namespace velmora::adapters::testing {

namespace fs = std::filesystem;
using velmora::testing::read_file;
using velmora::testing::ScopedEnv;
using velmora::testing::TempDir;
using velmora::testing::write_file;

class TempHomeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home());
    core::set_app_config_dir_override(tmp_ / "data");
    core::reload_settings();
  }
  void TearDown() override {
    core::set_app_config_dir_override(std::nullopt);
    core::reload_settings();
  }

  fs::path home() const { return tmp_ / "home"; }
  // Changes the application settings (saved into the scratch data folder).
  void settings(const std::function<void(records::AppSettings&)>& change) {
    auto done = core::modify_settings(change);
    ASSERT_TRUE(done) << done.error().to_string();
  }

  static unsigned mode_of(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
  }
  static boost::json::value parse(const std::string& text) {
    auto value = json::parse(text);
    EXPECT_TRUE(value) << text;
    return value ? *value : boost::json::value();
  }

  TempDir tmp_;
  ScopedEnv home_env_{"ZEMBRA_TEST_HOME", (tmp_ / "home").string()};
};

}  // namespace velmora::adapters::testing
