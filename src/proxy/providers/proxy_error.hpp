#pragma once
// The errors the dialect translators and adapters report, with the display
// text and HTTP status of each. They are four kinds of the proxy's one error
// type; this header stands in for it until the proxy's error module exists,
// and is then replaced by it.

#include <cstdint>
#include <string>
#include <utility>

namespace velmora::proxy {

enum class ProxyErrorKind {
  ConfigError,
  TransformError,
  InvalidRequest,
  AuthError,
};

class ProxyError {
 public:
  // A provider's configuration is missing or wrong (400).
  static ProxyError config_error(std::string text) { return {ProxyErrorKind::ConfigError, std::move(text)}; }
  // A body that cannot be translated (422).
  static ProxyError transform_error(std::string text) { return {ProxyErrorKind::TransformError, std::move(text)}; }
  // The client's request cannot be used (400).
  static ProxyError invalid_request(std::string text) { return {ProxyErrorKind::InvalidRequest, std::move(text)}; }
  // Credentials that cannot be used (401).
  static ProxyError auth_error(std::string text) { return {ProxyErrorKind::AuthError, std::move(text)}; }

  ProxyErrorKind kind() const noexcept { return kind_; }
  const std::string& text() const noexcept { return text_; }

  // The display text.
  std::string to_string() const {
    switch (kind_) {
      case ProxyErrorKind::ConfigError: return "配置错误: " + text_;
      case ProxyErrorKind::TransformError: return "格式转换错误: " + text_;
      case ProxyErrorKind::InvalidRequest: return "无效的请求: " + text_;
      case ProxyErrorKind::AuthError: return "认证失败: " + text_;
    }
    return text_;
  }

  std::uint16_t status() const noexcept {
    switch (kind_) {
      case ProxyErrorKind::TransformError: return 422;
      case ProxyErrorKind::AuthError: return 401;
      default: return 400;
    }
  }

  friend bool operator==(const ProxyError&, const ProxyError&) = default;

 private:
  ProxyError(ProxyErrorKind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  ProxyErrorKind kind_;
  std::string text_;
};

}  // namespace velmora::proxy
