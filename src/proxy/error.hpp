#pragma once
// The one error type of the local proxy: server start and stop, request
// handling and forwarding all fail with a ProxyError. Each variant has a
// display text, an HTTP status and a shorter user-facing text; a failed
// request is answered with the JSON body built from it here.
//
// Deliberately light: included by every part of the proxy.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::proxy {

// In declaration order; the order is part of the type's identity.
enum class ProxyErrorKind : std::uint8_t {
  AlreadyRunning,
  NotRunning,
  BindFailed,
  StopTimeout,
  StopFailed,
  ForwardFailed,
  NoAvailableProvider,
  AllProvidersCircuitOpen,
  NoProvidersConfigured,
  ProviderUnhealthy,
  UpstreamError,
  MaxRetriesExceeded,
  DatabaseError,
  ConfigError,
  TransformError,
  InvalidRequest,
  Timeout,
  StreamIdleTimeout,
  AuthError,
  Internal,
};

class ProxyError {
 public:
  using Kind = ProxyErrorKind;

  static ProxyError already_running() { return ProxyError(Kind::AlreadyRunning); }
  static ProxyError not_running() { return ProxyError(Kind::NotRunning); }
  static ProxyError bind_failed(std::string text) { return ProxyError(Kind::BindFailed, std::move(text)); }
  static ProxyError stop_timeout() { return ProxyError(Kind::StopTimeout); }
  static ProxyError stop_failed(std::string text) { return ProxyError(Kind::StopFailed, std::move(text)); }
  static ProxyError forward_failed(std::string text) { return ProxyError(Kind::ForwardFailed, std::move(text)); }
  static ProxyError no_available_provider() { return ProxyError(Kind::NoAvailableProvider); }
  static ProxyError all_providers_circuit_open() { return ProxyError(Kind::AllProvidersCircuitOpen); }
  static ProxyError no_providers_configured() { return ProxyError(Kind::NoProvidersConfigured); }
  static ProxyError provider_unhealthy(std::string text) { return ProxyError(Kind::ProviderUnhealthy, std::move(text)); }
  // `status` is kept as given, even when it is no valid HTTP status.
  static ProxyError upstream_error(std::uint16_t status, std::optional<std::string> body) {
    ProxyError e(Kind::UpstreamError, body ? std::move(*body) : std::string());
    e.number_ = status;
    e.has_body_ = body.has_value();
    return e;
  }
  static ProxyError max_retries_exceeded() { return ProxyError(Kind::MaxRetriesExceeded); }
  static ProxyError database_error(std::string text) { return ProxyError(Kind::DatabaseError, std::move(text)); }
  static ProxyError config_error(std::string text) { return ProxyError(Kind::ConfigError, std::move(text)); }
  static ProxyError transform_error(std::string text) { return ProxyError(Kind::TransformError, std::move(text)); }
  static ProxyError invalid_request(std::string text) { return ProxyError(Kind::InvalidRequest, std::move(text)); }
  static ProxyError timeout(std::string text) { return ProxyError(Kind::Timeout, std::move(text)); }
  static ProxyError stream_idle_timeout(std::uint64_t seconds) {
    ProxyError e(Kind::StreamIdleTimeout);
    e.number_ = seconds;
    return e;
  }
  static ProxyError auth_error(std::string text) { return ProxyError(Kind::AuthError, std::move(text)); }
  static ProxyError internal(std::string text) { return ProxyError(Kind::Internal, std::move(text)); }

  Kind kind() const noexcept { return kind_; }
  // The text payload of the text variants; the body of UpstreamError.
  const std::string& text() const noexcept { return text_; }
  // UpstreamError: the stored status.
  std::uint16_t upstream_status() const noexcept { return static_cast<std::uint16_t>(number_); }
  // UpstreamError: the upstream body, when there was one.
  std::optional<std::string_view> upstream_body() const {
    if (!has_body_) return std::nullopt;
    return std::string_view(text_);
  }
  // StreamIdleTimeout: the idle seconds.
  std::uint64_t seconds() const noexcept { return number_; }

  // The display text (fmt_proxy_error).
  std::string to_string() const;

  friend bool operator==(const ProxyError&, const ProxyError&) = default;

 private:
  explicit ProxyError(Kind kind, std::string text = {}) : kind_(kind), text_(std::move(text)) {}

  Kind kind_;
  std::string text_;
  std::uint64_t number_ = 0;
  bool has_body_ = false;
};

template <class T>
using ProxyResult = std::expected<T, ProxyError>;

// The display text, as log lines and the proxy status show it.
std::string fmt_proxy_error(const ProxyError& error);
// The debug form of an optional text that display texts and log lines
// carry: None, or Some("...") with quotes, backslashes and characters a
// reader could not see escaped.
std::string debug_optional_text(std::optional<std::string_view> text);
// The HTTP status of a variant; UpstreamError gives its stored status
// unchanged.
std::uint16_t proxy_error_status(const ProxyError& error);
// The user-facing text: failed-request rows and the Codex error bodies.
std::string proxy_error_message(const ProxyError& error);

// What a client receives for an error: the status and a JSON body, sent
// with the content type "application/json" and no other header.
struct ErrorResponse {
  std::uint16_t status = 500;
  std::string body;
};
ErrorResponse proxy_error_into_response(ProxyError error);

}  // namespace velmora::proxy
