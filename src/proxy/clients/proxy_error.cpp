/*
 * Turns an error into display text by putting a prefix for its kind before the error's own text.
 */
#include "proxy/clients/proxy_error.hpp"

namespace velmora::proxy {

std::string fmt_proxy_error(const ProxyError& error) {
  switch (error.kind()) {
    case ProxyErrorKind::ForwardFailed: return "请求转发失败: " + error.text();
    case ProxyErrorKind::Timeout: return "超时: " + error.text();
    case ProxyErrorKind::AuthError: return "认证失败: " + error.text();
  }
  return error.text();
}

}  // namespace velmora::proxy
