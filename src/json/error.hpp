#pragma once
// The error of one failed JSON read: its text and, for readers over JSON
// text, the position where reading stopped.

#include <cstddef>
#include <string>
#include <string_view>

namespace velmora::json {

// Syntax errors of the text reader; `error_text` gives their fixed texts.
enum class ErrorCode {
  EofWhileParsingList,
  EofWhileParsingObject,
  EofWhileParsingString,
  EofWhileParsingValue,
  ExpectedColon,
  ExpectedListCommaOrEnd,
  ExpectedObjectCommaOrEnd,
  ExpectedSomeIdent,
  ExpectedSomeValue,
  ExpectedDoubleQuote,
  InvalidEscape,
  InvalidNumber,
  NumberOutOfRange,
  InvalidUnicodeCodePoint,
  ControlCharacterWhileParsingString,
  KeyMustBeAString,
  LoneLeadingSurrogateInHexEscape,
  TrailingComma,
  TrailingCharacters,
  UnexpectedEndOfHexEscape,
  RecursionLimitExceeded,
};

std::string_view error_text(ErrorCode code) noexcept;

struct JsonError {
  std::string message;     // the text without its position
  std::size_t line = 0;    // from 1; 0 when the error has no position
  std::size_t column = 0;  // bytes of the line consumed

  bool has_position() const noexcept { return line != 0; }
  // "{message} at line {line} column {column}", or the message alone.
  std::string to_string() const;
};

}  // namespace velmora::json
