/*
 * Builds the errors that wrap a path or a context, and renders any error as display text or as a
 * log line. An error is a kind plus a variant of fields; several kinds share one alternative, so
 * the kind picks the wording and the variant only holds the data. The factories set the two
 * together, and both renderers switch on the kind and read the fields through the accessors, which
 * give an empty value when the alternative does not match.
 */
#include "base/app_error.hpp"

#include <cerrno>

#include "base/messages.hpp"
#include "base/unicode.hpp"

namespace velmora::base {

// The path-carrying factories below all go through this, so an error stores text, and bytes that
// were replaced cannot be recovered from it.
std::string path_display(const std::filesystem::path& path) { return utf8_lossy(path.native()); }

std::string os_error_text(std::error_code ec) {
  // The number is added only for these two categories, where it is an operating-system or errno
  // code. On Linux, ENOENT gives "No such file or directory (os error 2)". Other categories number
  // their errors in their own way, so they show the message alone.
  if (ec.category() == std::system_category() || ec.category() == std::generic_category()) {
    return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
  }
  return ec.message();
}

// Call this straight after the failed call, before any other library call or cleanup, since those
// may overwrite errno.
std::error_code last_os_error() { return {errno, std::system_category()}; }

AppError AppError::io(const std::filesystem::path& path, std::error_code source) {
  return io(path, os_error_text(source));
}

// The overload taking an error_code ends here too, so both forms store the same shape and compare
// equal when their texts match.
AppError AppError::io(const std::filesystem::path& path, std::string source_message) {
  return {AppErrorKind::Io, PathSource{path_display(path), std::move(source_message)}};
}

AppError AppError::io_context(std::string context, std::error_code source) {
  return io_context(std::move(context), os_error_text(source));
}

AppError AppError::io_context(std::string context, std::string source_message) {
  return {AppErrorKind::IoContext, ContextSource{std::move(context), std::move(source_message)}};
}

AppError AppError::json(const std::filesystem::path& path, std::string source) {
  return {AppErrorKind::Json, PathSource{path_display(path), std::move(source)}};
}

AppError AppError::toml(const std::filesystem::path& path, std::string source) {
  return {AppErrorKind::Toml, PathSource{path_display(path), std::move(source)}};
}

namespace {

// The accessors return references, so the empty answer needs an object that outlives the call.
const std::string kNone;

// The member `field` of the alternative `Fields` holds, or an empty text.
template <class Alternative, class Fields, class Member>
const std::string& field_of(const Fields& fields, Member Alternative::*field) {
  // get_if gives null on a mismatch where std::get would throw, which the noexcept accessors could
  // not let out.
  if (const auto* held = std::get_if<Alternative>(&fields)) return held->*field;
  return kNone;
}

}  // namespace

// These references point into the error itself or at the shared empty string, so they must not be
// kept after the error is gone.
const std::string& AppError::text() const noexcept { return field_of(fields_, &Text::text); }
const std::string& AppError::context() const noexcept { return field_of(fields_, &ContextSource::context); }
const std::string& AppError::body() const noexcept { return field_of(fields_, &Http::body); }
const std::string& AppError::key() const noexcept { return field_of(fields_, &Localized::key); }
const std::string& AppError::zh() const noexcept { return field_of(fields_, &Localized::zh); }
const std::string& AppError::en() const noexcept { return field_of(fields_, &Localized::en); }
const std::string& AppError::path() const noexcept { return field_of(fields_, &PathSource::path); }

// Three alternatives have a source member, so the first two are tried by hand and the last, with
// the empty fallback, is left to field_of.
const std::string& AppError::source() const noexcept {
  if (const auto* held = std::get_if<PathSource>(&fields_)) return held->source;
  if (const auto* held = std::get_if<ContextSource>(&fields_)) return held->source;
  return field_of(fields_, &Source::source);
}

std::uint16_t AppError::status() const noexcept {
  const auto* held = std::get_if<Http>(&fields_);
  // Zero means that this is not an HTTP error.
  return held ? held->status : 0;
}

std::string AppError::to_string() const {
  using msg::fill;
  // Every kind has a case and there is no default, which lets the compiler warn when a new kind is
  // left out. The return after the switch serves only a value outside the enumeration.
  switch (kind_) {
    case AppErrorKind::Config: return fill(msg::kErrConfig, {text()});
    case AppErrorKind::InvalidInput: return fill(msg::kErrInvalidInput, {text()});
    // The arguments carry no names, so their order has to agree with the message template.
    case AppErrorKind::Io: return fill(msg::kErrIo, {path(), source()});
    case AppErrorKind::IoContext: return fill(msg::kErrIoContext, {context(), source()});
    case AppErrorKind::Json: return fill(msg::kErrJson, {path(), source()});
    case AppErrorKind::JsonSerialize: return fill(msg::kErrJsonSerialize, {source()});
    case AppErrorKind::Toml: return fill(msg::kErrToml, {path(), source()});
    case AppErrorKind::Lock: return fill(msg::kErrLock, {text()});
    case AppErrorKind::McpValidation: return fill(msg::kErrMcpValidation, {text()});
    // Returned as it stands, without a template around it.
    case AppErrorKind::Message: return text();
    case AppErrorKind::HttpStatus: return fill(msg::kErrHttpStatus, {std::to_string(status()), body()});
    // The key is left out of the display text; it appears only in debug_string.
    case AppErrorKind::Localized: return fill(msg::kErrLocalized, {zh(), en()});
    case AppErrorKind::Database: return fill(msg::kErrDatabase, {text()});
    case AppErrorKind::OmoConfigNotFound: return std::string(msg::kErrOmoConfigNotFound);
    case AppErrorKind::AllProvidersCircuitOpen: return std::string(msg::kErrAllProvidersCircuitOpen);
    case AppErrorKind::NoProvidersConfigured: return std::string(msg::kErrNoProvidersConfigured);
  }
  return text();
}

namespace {

// Puts a backslash before quotes and backslashes, so a"b becomes "a\"b" and the end of the value
// stays recognisable. Other characters pass through unchanged.
std::string debug_quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

}  // namespace

// Kinds built on Text print as Name("..."), those with named fields as Name { field: ... }, and
// those without data as the bare name. The names are spelled out by hand, so a renamed kind or
// field must be changed here as well.
std::string AppError::debug_string() const {
  switch (kind_) {
    case AppErrorKind::Config: return "Config(" + debug_quoted(text()) + ")";
    case AppErrorKind::InvalidInput: return "InvalidInput(" + debug_quoted(text()) + ")";
    case AppErrorKind::Io: return "Io { path: " + debug_quoted(path()) + ", source: " + debug_quoted(source()) + " }";
    case AppErrorKind::IoContext:
      return "IoContext { context: " + debug_quoted(context()) + ", source: " + debug_quoted(source()) + " }";
    case AppErrorKind::Json:
      return "Json { path: " + debug_quoted(path()) + ", source: " + debug_quoted(source()) + " }";
    case AppErrorKind::JsonSerialize: return "JsonSerialize { source: " + debug_quoted(source()) + " }";
    case AppErrorKind::Toml:
      return "Toml { path: " + debug_quoted(path()) + ", source: " + debug_quoted(source()) + " }";
    case AppErrorKind::Lock: return "Lock(" + debug_quoted(text()) + ")";
    case AppErrorKind::McpValidation: return "McpValidation(" + debug_quoted(text()) + ")";
    case AppErrorKind::Message: return "Message(" + debug_quoted(text()) + ")";
    case AppErrorKind::HttpStatus:
      return "HttpStatus { status: " + std::to_string(status()) + ", body: " + debug_quoted(body()) + " }";
    case AppErrorKind::Localized:
      return "Localized { key: " + debug_quoted(key()) + ", zh: " + debug_quoted(zh()) + ", en: " + debug_quoted(en()) +
             " }";
    case AppErrorKind::Database: return "Database(" + debug_quoted(text()) + ")";
    case AppErrorKind::OmoConfigNotFound: return "OmoConfigNotFound";
    case AppErrorKind::AllProvidersCircuitOpen: return "AllProvidersCircuitOpen";
    case AppErrorKind::NoProvidersConfigured: return "NoProvidersConfigured";
  }
  return {};
}

}  // namespace velmora::base
