#include <gtest/gtest.h>

#include "base/app_error.hpp"

namespace velmora::base {
namespace {

TEST(AppError, DisplayTexts) {
  const std::pair<AppError, std::string> cases[] = {
      {AppError::config("x"), "配置错误: x"},
      {AppError::invalid_input("x"), "无效输入: x"},
      {AppError::io("/a/b", std::make_error_code(std::errc::no_such_file_or_directory)),
       "IO 错误: /a/b: No such file or directory (os error 2)"},
      {AppError::io_context("复制文件失败 (a -> b)", "denied"), "复制文件失败 (a -> b): denied"},
      {AppError::json("/s.json", "expected value at line 1 column 1"),
       "JSON 解析错误: /s.json: expected value at line 1 column 1"},
      {AppError::json_serialize("x"), "JSON 序列化失败: x"},
      {AppError::toml("/c.toml", "bad"), "TOML 解析错误: /c.toml: bad"},
      {AppError::lock("x"), "锁获取失败: x"},
      {AppError::mcp_validation("x"), "MCP 校验失败: x"},
      {AppError::message("x"), "x"},
      {AppError::http_status(404, "not found"), "HTTP 404: not found"},
      {AppError::localized("k", "中文", "English"), "中文 (English)"},
      {AppError::database("x"), "数据库错误: x"},
      {AppError::omo_config_not_found(), "OMO 配置文件不存在"},
      {AppError::all_providers_circuit_open(), "所有供应商已熔断，无可用渠道"},
      {AppError::no_providers_configured(), "未配置供应商"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(app_error_to_string(error), text);
}

TEST(AppError, DebugFormNamesTheVariant) {
  EXPECT_EQ(AppError::localized("unsupported_app", "a", "b").debug_string(),
            R"(Localized { key: "unsupported_app", zh: "a", en: "b" })");
  EXPECT_EQ(AppError::no_providers_configured().debug_string(), "NoProvidersConfigured");
  EXPECT_EQ(AppError::config("x").debug_string(), R"(Config("x"))");
  // A path that is not UTF-8 is shown with replacement characters.
  EXPECT_EQ(AppError::io(std::filesystem::path("/tmp/\xFF"), "e").text(), "/tmp/\xEF\xBF\xBD");
}

}  // namespace
}  // namespace velmora::base
