#pragma once
// The embedded JavaScript engine that runs usage scripts, behind the two
// operations the scripts need. Nothing of the engine's own API leaves
// js_engine.cpp.
//
// Each session is one fresh runtime and one context holding the standard
// built-in objects and nothing else: no console, timers, network or file
// access. Its runtime lives on a thread of its own for the session's life;
// the calls wait for it, so call them from the blocking pool, never from
// an I/O thread.
// Every evaluation runs under a wall-clock deadline and a heap limit, both
// enforced inside the engine: a script that loops or allocates without
// bound ends with a failure of its step, and the process goes on.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace velmora::services::usage_script {

inline constexpr std::size_t kDefaultScriptHeapBytes = 64u * 1024u * 1024u;

struct JsLimits {
  // Wall-clock time of one evaluation (the script, and the call of its
  // extractor).
  std::chrono::milliseconds deadline{std::chrono::seconds(10)};
  // The engine's heap for the whole session.
  std::size_t heap_bytes = kDefaultScriptHeapBytes;
};

// Where a session's operation stopped. The message is the engine's own
// description (an exception's name and message with its line, or the limit
// that was hit).
enum class JsStep : std::uint8_t {
  RuntimeCreate,
  ContextCreate,
  Evaluate,          // the script did not run, or its completion value is not an object
  MemberMissing,     // `request` is not an object / `extractor` is not a function
  ParseResponse,     // the response body is not JSON
  Call,              // the extractor threw
  Serialize,         // JSON serialisation threw
  SerializeNone,     // JSON serialisation gave no text (undefined, a function)
  GetString,         // the text could not be taken out of the engine
};

struct JsFailure {
  JsStep step = JsStep::Evaluate;
  std::string message;
};

class JsSession {
 public:
  // A fresh runtime and context; fails at RuntimeCreate or ContextCreate.
  static std::expected<std::unique_ptr<JsSession>, JsFailure> create(const JsLimits& limits);
  ~JsSession();
  JsSession(const JsSession&) = delete;
  JsSession& operator=(const JsSession&) = delete;

  // Evaluates `code` as a strict global script named "eval_script"; its
  // completion value must be an object. Returns the JSON text of that
  // object's member `request`, which must be an object.
  std::expected<std::string, JsFailure> request_json(std::string_view code);

  // Evaluates `code` the same way, parses `body` with the engine's JSON
  // parser, calls the completion value's `extractor` with it and returns the
  // JSON text of what it returned.
  std::expected<std::string, JsFailure> extract_json(std::string_view code, std::string_view body);

 private:
  struct Impl;
  struct Owner;
  explicit JsSession(std::unique_ptr<Owner> owner);
  std::unique_ptr<Owner> owner_;
};

}  // namespace velmora::services::usage_script
