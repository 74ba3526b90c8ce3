#include "commands/call.hpp"

#include "commands/arguments.hpp"
#include "json/writer.hpp"

namespace velmora::commands {

namespace {

std::string string_literal(std::string_view text) {
  std::string out;
  json::append_string_literal(out, text);
  return out;
}

}  // namespace

void Reply::resolve_json(std::string json_text) const {
  if (!state_ || !state_->claim()) return;
  if (state_->sink) state_->sink(true, std::move(json_text));
}

void Reply::reject(std::string_view text) const {
  if (!state_ || !state_->claim()) return;
  if (state_->sink) state_->sink(false, string_literal(text));
}

Reply::State::~State() {
  if (!claim() || !sink) return;
  try {
    sink(false, string_literal(dropped_reply_text(command)));
  } catch (...) {
    // A sink that fails while the program stops has nobody left to tell.
  }
}

}  // namespace velmora::commands
