#pragma once
// The application's one error type. Each kind renders one fixed display
// text, which is what the user interface shows for a failed command.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace velmora::base {

enum class AppErrorKind {
  Config,
  InvalidInput,
  Io,
  IoContext,
  Json,
  JsonSerialize,
  Toml,
  Lock,
  McpValidation,
  Message,
  HttpStatus,
  Localized,
  Database,
  OmoConfigNotFound,
  AllProvidersCircuitOpen,
  NoProvidersConfigured,
};

class AppError {
 public:
  static AppError config(std::string text) { return {AppErrorKind::Config, std::move(text)}; }
  static AppError invalid_input(std::string text) { return {AppErrorKind::InvalidInput, std::move(text)}; }
  // The path is kept as its display text (invalid UTF-8 replaced).
  static AppError io(const std::filesystem::path& path, std::error_code source);
  static AppError io(const std::filesystem::path& path, std::string source_message);
  static AppError io_context(std::string context, std::error_code source);
  static AppError io_context(std::string context, std::string source_message);
  // `source` is the reader's whole message, position included.
  static AppError json(const std::filesystem::path& path, std::string source);
  static AppError json_serialize(std::string source) { return {AppErrorKind::JsonSerialize, {}, std::move(source)}; }
  static AppError toml(const std::filesystem::path& path, std::string source);
  static AppError lock(std::string text) { return {AppErrorKind::Lock, std::move(text)}; }
  static AppError mcp_validation(std::string text) { return {AppErrorKind::McpValidation, std::move(text)}; }
  static AppError message(std::string text) { return {AppErrorKind::Message, std::move(text)}; }
  static AppError http_status(std::uint16_t status, std::string body);
  static AppError localized(std::string_view key, std::string zh, std::string en);
  static AppError database(std::string text) { return {AppErrorKind::Database, std::move(text)}; }
  static AppError omo_config_not_found() { return {AppErrorKind::OmoConfigNotFound, {}}; }
  static AppError all_providers_circuit_open() { return {AppErrorKind::AllProvidersCircuitOpen, {}}; }
  static AppError no_providers_configured() { return {AppErrorKind::NoProvidersConfigured, {}}; }

  AppErrorKind kind() const noexcept { return kind_; }
  // The one text of the text variants; the path of Io, Json and Toml; the
  // context of IoContext.
  const std::string& text() const noexcept { return text_; }
  // The wrapped error's message (Io, IoContext, Json, JsonSerialize, Toml).
  const std::string& source() const noexcept { return source_; }
  std::uint16_t status() const noexcept { return status_; }
  const std::string& body() const noexcept { return source_; }
  const std::string& key() const noexcept { return key_; }
  const std::string& zh() const noexcept { return text_; }
  const std::string& en() const noexcept { return source_; }

  // The display text shown to the user.
  std::string to_string() const;
  // The variant and its fields by name, for log lines.
  std::string debug_string() const;

  friend bool operator==(const AppError&, const AppError&) = default;

 private:
  AppError(AppErrorKind kind, std::string text, std::string source = {})
      : kind_(kind), text_(std::move(text)), source_(std::move(source)) {}

  AppErrorKind kind_;
  std::string text_;
  std::string source_;
  std::uint16_t status_ = 0;
  std::string key_;
};

// Consumes the error into its display text, as commands hand it to the UI.
inline std::string app_error_to_string(AppError error) { return error.to_string(); }

template <class T>
using Result = std::expected<T, AppError>;

// Text of an operating-system error as the error messages show it.
std::string os_error_text(std::error_code ec);

// A path's display text, with U+FFFD for bytes that are not UTF-8.
std::string path_display(const std::filesystem::path& path);

}  // namespace velmora::base
