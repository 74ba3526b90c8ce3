#pragma once
// The proxy's error values that the upstream clients produce. The proxy's
// full error type carries more kinds; the clients only ever fail with
// these three.

#include <string>
#include <utility>

namespace velmora::proxy {

enum class ProxyErrorKind { ForwardFailed, Timeout, AuthError };

class ProxyError {
 public:
  static ProxyError forward_failed(std::string text) { return {ProxyErrorKind::ForwardFailed, std::move(text)}; }
  static ProxyError timeout(std::string text) { return {ProxyErrorKind::Timeout, std::move(text)}; }
  static ProxyError auth_error(std::string text) { return {ProxyErrorKind::AuthError, std::move(text)}; }

  ProxyErrorKind kind() const noexcept { return kind_; }
  const std::string& text() const noexcept { return text_; }

  friend bool operator==(const ProxyError&, const ProxyError&) = default;

 private:
  ProxyError(ProxyErrorKind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  ProxyErrorKind kind_;
  std::string text_;
};

// The display text, as log lines and the status's last error show it.
std::string fmt_proxy_error(const ProxyError& error);

}  // namespace velmora::proxy
