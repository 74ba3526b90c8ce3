#pragma once
// Reading the parameters of a call: the JSON arguments by key and kind,
// the injected states, and every failure text the page can receive.

#include <boost/json/value.hpp>

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "commands/call.hpp"
#include "json/writer.hpp"
#include "records/io.hpp"

namespace velmora::commands {

// ---- texts

// The shell's answer to a name that no command has.
std::string command_not_found_text(std::string_view name);
// "invalid args `{key}` for command `{command}`: {message}"
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view message);
std::string missing_key_message(std::string_view command, std::string_view key);
std::string bytes_payload_message(std::string_view command, std::string_view key);
std::string state_not_managed_text(std::string_view key, std::string_view command);
// A command whose feature this build does not have yet.
std::string not_built_text(std::string_view command);
// A command that ended by an unexpected failure instead of an answer.
std::string abnormal_end_text(std::string_view command);
// A call whose reply was dropped unanswered (the program was stopping).
std::string dropped_reply_text(std::string_view command);

// ---- JSON arguments

// Steps common to every kind: a byte payload, an absent key, a null for an
// optional kind. Gives the member to read, or nullptr when the optional
// value is not given, or the failure text (already "invalid args ...").
std::expected<const boost::json::value*, std::string> locate_argument(const Call& call, const ParamSpec& param);

// The failure text of a value its reader refused.
inline std::string reader_failure(const Call& call, const ParamSpec& param, std::string_view message) {
  return invalid_args_text(param.key, call.command(), message);
}

// A record argument sent in positional form where only the object form is
// read.
std::optional<std::string> refuse_positional(const ParamSpec& param, const boost::json::value& member);

template <class T>
struct IsStdOptional : std::false_type {};
template <class T>
struct IsStdOptional<std::optional<T>> : std::true_type {
  using inner = T;
};

// Reads the JSON argument `param` as the C++ type T (std::optional<U> for
// the optional kinds) through the record engine's readers.
template <class T>
std::expected<T, std::string> read_argument(const Call& call, const ParamSpec& param) {
  auto located = locate_argument(call, param);
  if (!located) return std::unexpected(std::move(located.error()));
  const boost::json::value* member = *located;
  if constexpr (IsStdOptional<T>::value) {
    if (!member) return T{};
    using U = typename IsStdOptional<T>::inner;
    if (auto refused = refuse_positional(param, *member)) return std::unexpected(reader_failure(call, param, *refused));
    auto value = records::from_value<U>(*member);
    if (!value) return std::unexpected(reader_failure(call, param, value.error().message));
    return T(std::move(*value));
  } else if constexpr (std::is_same_v<T, boost::json::value>) {
    return *member;
  } else {
    if (auto refused = refuse_positional(param, *member)) return std::unexpected(reader_failure(call, param, *refused));
    auto value = records::from_value<T>(*member);
    if (!value) return std::unexpected(reader_failure(call, param, value.error().message));
    return std::move(*value);
  }
}

// How a command that is not bound reads a record argument: the record's
// own reader, chosen by the name the command table gives it. Nothing for a
// name the table does not use. The failure is the reader's message.
using RecordCheck = std::optional<std::string> (*)(const boost::json::value& value);
RecordCheck record_argument_check(std::string_view record);

// Reads a parameter by its kind alone, for commands whose function is not
// bound: plain values and records through their readers, states by
// registration. Gives the failure text of the first problem.
std::expected<void, std::string> check_parameter(const Call& call, const ParamSpec& param);

// Reads all parameters in order; the first failure is returned.
std::expected<void, std::string> check_parameters(const Call& call);

// ---- answers

template <class T>
std::string result_json(const T& value) {
  if constexpr (std::is_same_v<T, boost::json::value>) return json::write_compact(value);
  else return records::to_compact(value);
}

template <class E>
std::string error_text(const E& error) {
  if constexpr (std::is_same_v<E, base::AppError>) return error.to_string();
  else return std::string(error);
}

template <class T>
struct IsExpected : std::false_type {};
template <class T, class E>
struct IsExpected<std::expected<T, E>> : std::true_type {};

// Answers a call with what its function returned: a std::expected whose
// error is an AppError (its display text) or a text, or a plain value.
template <class R>
void answer(const Reply& reply, R&& result) {
  using D = std::remove_cvref_t<R>;
  if constexpr (IsExpected<D>::value) {
    if (!result) {
      reply.reject(error_text(result.error()));
    } else if constexpr (std::is_void_v<typename D::value_type>) {
      reply.resolve_json("null");
    } else {
      reply.resolve_json(result_json(*result));
    }
  } else {
    reply.resolve_json(result_json(result));
  }
}

}  // namespace velmora::commands
