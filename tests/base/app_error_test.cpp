/*
 * Checks AppError from three sides: the display text, the debug form, and which accessors a given
 * kind of error fills. Tables pair an error from one of its factory functions with the expected
 * string, so a changed message or an argument stored in the wrong field shows up as one failing
 * row. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include "base/app_error.hpp"

namespace velmora::base {
namespace {

TEST(AppError, DisplayTexts) {
  // The plain message row comes out without a prefix, and the localized row joins Chinese and
  // English but leaves out its key "k". The io row takes its wording from the system's text for
  // the error code, followed by the errno number, here 2.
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
  // A variant without data prints its bare name, one with a single text prints it quoted in
  // brackets, and Localized above prints named fields.
  EXPECT_EQ(AppError::no_providers_configured().debug_string(), "NoProvidersConfigured");
  EXPECT_EQ(AppError::config("x").debug_string(), R"(Config("x"))");
  // A path that is not UTF-8 is shown with replacement characters.
  EXPECT_EQ(AppError::io(std::filesystem::path("/tmp/\xFF"), "e").path(), "/tmp/\xEF\xBF\xBD");
}

// Every accessor of an error that does not read as empty, by name.
std::string filled_fields(const AppError& e) {
  // An empty string stands for an absent field, so the result lists just the filled accessors in
  // the fixed order below, such as "path=/p source=s".
  std::string out;
  auto add = [&](std::string_view name, const std::string& value) {
    if (!value.empty()) out += (out.empty() ? "" : " ") + std::string(name) + "=" + value;
  };
  add("text", e.text());
  add("path", e.path());
  add("context", e.context());
  add("source", e.source());
  // The status is a number, so 0 is turned into an empty string here; otherwise errors without a
  // status would show "status=0".
  add("status", e.status() ? std::to_string(e.status()) : "");
  add("body", e.body());
  add("key", e.key());
  add("zh", e.zh());
  add("en", e.en());
  return out;
}

TEST(AppError, EachFieldHoldsOneMeaning) {
  const std::pair<AppError, std::string> cases[] = {
      {AppError::config("t"), "text=t"},
      {AppError::database("t"), "text=t"},
      {AppError::io("/p", "s"), "path=/p source=s"},
      {AppError::io_context("c", "s"), "context=c source=s"},
      {AppError::json("/p", "s"), "path=/p source=s"},
      {AppError::json_serialize("s"), "source=s"},
      {AppError::toml("/p", "s"), "path=/p source=s"},
      {AppError::http_status(502, "b"), "status=502 body=b"},
      {AppError::localized("k", "z", "e"), "key=k zh=z en=e"},
      {AppError::no_providers_configured(), ""},
  };
  // Several rows expect the same "path=/p source=s", so the debug form is printed to tell which
  // variant failed.
  for (const auto& [error, expected] : cases) EXPECT_EQ(filled_fields(error), expected) << error.debug_string();
}

TEST(AppError, ReaderErrorsAreMappedByTheirOwnDisplayText) {
  // A reader's error object keeps its position through its own text.
  struct ReaderError {
    // The type has nothing but to_string(), which is therefore all that json() and toml() may ask
    // of a reader's error.
    std::string to_string() const { return "expected `=` at line 3 column 7"; }
  };
  EXPECT_EQ(AppError::json("/c.json", ReaderError{}).to_string(),
            "JSON 解析错误: /c.json: expected `=` at line 3 column 7");
  EXPECT_EQ(AppError::toml("/c.toml", ReaderError{}).to_string(),
            "TOML 解析错误: /c.toml: expected `=` at line 3 column 7");
  // source() holds the system's part alone; the path "/f" stays in its own field.
  EXPECT_EQ(AppError::io("/f", std::make_error_code(std::errc::permission_denied)).source(),
            "Permission denied (os error 13)");
}

}  // namespace
}  // namespace velmora::base
