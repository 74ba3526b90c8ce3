#include "base/app_error.hpp"

#include "base/messages.hpp"
#include "base/unicode.hpp"

namespace velmora::base {

std::string path_display(const std::filesystem::path& path) { return utf8_lossy(path.native()); }

std::string os_error_text(std::error_code ec) {
  if (ec.category() == std::system_category() || ec.category() == std::generic_category()) {
    return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
  }
  return ec.message();
}

AppError AppError::io(const std::filesystem::path& path, std::error_code source) {
  return {AppErrorKind::Io, path_display(path), os_error_text(source)};
}

AppError AppError::io(const std::filesystem::path& path, std::string source_message) {
  return {AppErrorKind::Io, path_display(path), std::move(source_message)};
}

AppError AppError::io_context(std::string context, std::error_code source) {
  return {AppErrorKind::IoContext, std::move(context), os_error_text(source)};
}

AppError AppError::io_context(std::string context, std::string source_message) {
  return {AppErrorKind::IoContext, std::move(context), std::move(source_message)};
}

AppError AppError::json(const std::filesystem::path& path, std::string source) {
  return {AppErrorKind::Json, path_display(path), std::move(source)};
}

AppError AppError::toml(const std::filesystem::path& path, std::string source) {
  return {AppErrorKind::Toml, path_display(path), std::move(source)};
}

AppError AppError::http_status(std::uint16_t status, std::string body) {
  AppError e{AppErrorKind::HttpStatus, {}, std::move(body)};
  e.status_ = status;
  return e;
}

AppError AppError::localized(std::string_view key, std::string zh, std::string en) {
  AppError e{AppErrorKind::Localized, std::move(zh), std::move(en)};
  e.key_ = std::string(key);
  return e;
}

std::string AppError::to_string() const {
  using msg::fill;
  switch (kind_) {
    case AppErrorKind::Config: return fill(msg::kErrConfig, {text_});
    case AppErrorKind::InvalidInput: return fill(msg::kErrInvalidInput, {text_});
    case AppErrorKind::Io: return fill(msg::kErrIo, {text_, source_});
    case AppErrorKind::IoContext: return fill(msg::kErrIoContext, {text_, source_});
    case AppErrorKind::Json: return fill(msg::kErrJson, {text_, source_});
    case AppErrorKind::JsonSerialize: return fill(msg::kErrJsonSerialize, {source_});
    case AppErrorKind::Toml: return fill(msg::kErrToml, {text_, source_});
    case AppErrorKind::Lock: return fill(msg::kErrLock, {text_});
    case AppErrorKind::McpValidation: return fill(msg::kErrMcpValidation, {text_});
    case AppErrorKind::Message: return text_;
    case AppErrorKind::HttpStatus: return fill(msg::kErrHttpStatus, {std::to_string(status_), source_});
    case AppErrorKind::Localized: return fill(msg::kErrLocalized, {text_, source_});
    case AppErrorKind::Database: return fill(msg::kErrDatabase, {text_});
    case AppErrorKind::OmoConfigNotFound: return std::string(msg::kErrOmoConfigNotFound);
    case AppErrorKind::AllProvidersCircuitOpen: return std::string(msg::kErrAllProvidersCircuitOpen);
    case AppErrorKind::NoProvidersConfigured: return std::string(msg::kErrNoProvidersConfigured);
  }
  return text_;
}

namespace {

std::string debug_quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

}  // namespace

std::string AppError::debug_string() const {
  switch (kind_) {
    case AppErrorKind::Config: return "Config(" + debug_quoted(text_) + ")";
    case AppErrorKind::InvalidInput: return "InvalidInput(" + debug_quoted(text_) + ")";
    case AppErrorKind::Io: return "Io { path: " + debug_quoted(text_) + ", source: " + debug_quoted(source_) + " }";
    case AppErrorKind::IoContext: return "IoContext { context: " + debug_quoted(text_) + ", source: " + debug_quoted(source_) + " }";
    case AppErrorKind::Json: return "Json { path: " + debug_quoted(text_) + ", source: " + debug_quoted(source_) + " }";
    case AppErrorKind::JsonSerialize: return "JsonSerialize { source: " + debug_quoted(source_) + " }";
    case AppErrorKind::Toml: return "Toml { path: " + debug_quoted(text_) + ", source: " + debug_quoted(source_) + " }";
    case AppErrorKind::Lock: return "Lock(" + debug_quoted(text_) + ")";
    case AppErrorKind::McpValidation: return "McpValidation(" + debug_quoted(text_) + ")";
    case AppErrorKind::Message: return "Message(" + debug_quoted(text_) + ")";
    case AppErrorKind::HttpStatus:
      return "HttpStatus { status: " + std::to_string(status_) + ", body: " + debug_quoted(source_) + " }";
    case AppErrorKind::Localized:
      return "Localized { key: " + debug_quoted(key_) + ", zh: " + debug_quoted(text_) + ", en: " + debug_quoted(source_) + " }";
    case AppErrorKind::Database: return "Database(" + debug_quoted(text_) + ")";
    case AppErrorKind::OmoConfigNotFound: return "OmoConfigNotFound";
    case AppErrorKind::AllProvidersCircuitOpen: return "AllProvidersCircuitOpen";
    case AppErrorKind::NoProvidersConfigured: return "NoProvidersConfigured";
  }
  return {};
}

}  // namespace velmora::base
