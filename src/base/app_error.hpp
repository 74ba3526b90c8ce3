#pragma once
// The application's one error type. Each kind renders one fixed display
// text, which is what the user interface shows for a failed command.

#include <concepts>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

namespace velmora::base {

// The error object of a format reader: it renders itself, position included.
template <class E>
concept ReaderErrorLike = requires(const E& e) {
  { e.to_string() } -> std::convertible_to<std::string>;
};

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

// Each field holds one meaning: `text` is only the text of the one-text
// variants, `path` only the path of Io, Json and Toml, and so on; a field
// that the variant does not have reads as empty.
//
// The mapping of each error family lives here, in one place each: an
// operating-system error (std::error_code) through `io`/`io_context`, a
// JSON or TOML reader's error (any error object with `to_string()`, the
// reader's own display text with its position) through `json`/`toml`.
// The overloads taking a string are for sources that are no such object
// (a message the caller already holds). SQLite failures map to `Database`
// in the database layer (map_sqlite_error).
class AppError {
 public:
  static AppError config(std::string text) { return {AppErrorKind::Config, Text{std::move(text)}}; }
  static AppError invalid_input(std::string text) { return {AppErrorKind::InvalidInput, Text{std::move(text)}}; }
  // The path is kept as its display text (invalid UTF-8 replaced).
  static AppError io(const std::filesystem::path& path, std::error_code source);
  static AppError io(const std::filesystem::path& path, std::string source_message);
  static AppError io_context(std::string context, std::error_code source);
  static AppError io_context(std::string context, std::string source_message);
  // `source` is the reader's whole message, position included.
  static AppError json(const std::filesystem::path& path, std::string source);
  template <ReaderErrorLike ReaderError>
  static AppError json(const std::filesystem::path& path, const ReaderError& source) {
    return json(path, std::string(source.to_string()));
  }
  static AppError json_serialize(std::string source) {
    return {AppErrorKind::JsonSerialize, Source{std::move(source)}};
  }
  static AppError toml(const std::filesystem::path& path, std::string source);
  template <ReaderErrorLike ReaderError>
  static AppError toml(const std::filesystem::path& path, const ReaderError& source) {
    return toml(path, std::string(source.to_string()));
  }
  static AppError lock(std::string text) { return {AppErrorKind::Lock, Text{std::move(text)}}; }
  static AppError mcp_validation(std::string text) { return {AppErrorKind::McpValidation, Text{std::move(text)}}; }
  static AppError message(std::string text) { return {AppErrorKind::Message, Text{std::move(text)}}; }
  static AppError http_status(std::uint16_t status, std::string body) {
    return {AppErrorKind::HttpStatus, Http{status, std::move(body)}};
  }
  static AppError localized(std::string_view key, std::string zh, std::string en) {
    return {AppErrorKind::Localized, Localized{std::string(key), std::move(zh), std::move(en)}};
  }
  static AppError database(std::string text) { return {AppErrorKind::Database, Text{std::move(text)}}; }
  static AppError omo_config_not_found() { return {AppErrorKind::OmoConfigNotFound, {}}; }
  static AppError all_providers_circuit_open() { return {AppErrorKind::AllProvidersCircuitOpen, {}}; }
  static AppError no_providers_configured() { return {AppErrorKind::NoProvidersConfigured, {}}; }

  AppErrorKind kind() const noexcept { return kind_; }
  // The text of Config, InvalidInput, Lock, McpValidation, Message and
  // Database.
  const std::string& text() const noexcept;
  // The path of Io, Json and Toml, as its display text.
  const std::string& path() const noexcept;
  // The sentence of IoContext.
  const std::string& context() const noexcept;
  // The wrapped error's message (Io, IoContext, Json, JsonSerialize, Toml).
  const std::string& source() const noexcept;
  // The status and body of HttpStatus.
  std::uint16_t status() const noexcept;
  const std::string& body() const noexcept;
  // The key and the two messages of Localized.
  const std::string& key() const noexcept;
  const std::string& zh() const noexcept;
  const std::string& en() const noexcept;

  // The display text shown to the user.
  std::string to_string() const;
  // The variant and its fields by name, for log lines.
  std::string debug_string() const;

  friend bool operator==(const AppError&, const AppError&) = default;

 private:
  struct Text {
    std::string text;
    friend bool operator==(const Text&, const Text&) = default;
  };
  struct PathSource {
    std::string path, source;
    friend bool operator==(const PathSource&, const PathSource&) = default;
  };
  struct ContextSource {
    std::string context, source;
    friend bool operator==(const ContextSource&, const ContextSource&) = default;
  };
  struct Source {
    std::string source;
    friend bool operator==(const Source&, const Source&) = default;
  };
  struct Http {
    std::uint16_t status = 0;
    std::string body;
    friend bool operator==(const Http&, const Http&) = default;
  };
  struct Localized {
    std::string key, zh, en;
    friend bool operator==(const Localized&, const Localized&) = default;
  };
  using Fields = std::variant<std::monostate, Text, PathSource, ContextSource, Source, Http, Localized>;

  AppError(AppErrorKind kind, Fields fields) : kind_(kind), fields_(std::move(fields)) {}

  AppErrorKind kind_;
  Fields fields_;
};

// Consumes the error into its display text, as commands hand it to the UI.
inline std::string app_error_to_string(AppError error) { return error.to_string(); }

template <class T>
using Result = std::expected<T, AppError>;

// Text of an operating-system error as the error messages show it.
std::string os_error_text(std::error_code ec);

// The error the last failed system call left in errno.
std::error_code last_os_error();

// A path's display text, with U+FFFD for bytes that are not UTF-8.
std::string path_display(const std::filesystem::path& path);

}  // namespace velmora::base
