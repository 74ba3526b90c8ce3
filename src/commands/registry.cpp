/*
 * Keeps one handler for each row of the command table and controls how a slot may be replaced. The
 * constructor fills the slots with handlers that reject with a "not built" text, and a binding
 * then replaces a slot at most once, after slot_for has found the row and seen it unbound.
 * Rejecting handlers check the call's parameters first, so a wrong argument is reported ahead of
 * the command's own text.
 */
#include "commands/registry.hpp"

#include <fmt/core.h>

namespace velmora::commands {

namespace {

using RejectionText = std::function<std::string(const Call&)>;

void reject_after_reading(const Call& call, const RejectionText& text) {
  if (auto read = check_parameters(call); !read) {
    call.reply().reject(read.error());
    return;
  }
  call.reply().reject(text(call));
}

// Both arguments are taken by value because the coroutine body runs after the handler that created
// it has returned.
boost::asio::awaitable<void> reject_in_task(std::shared_ptr<Call> call, RejectionText text) {
  reject_after_reading(*call, text);
  co_return;
}

// Sets both forms, as the row's kind is not looked at here; the slot then works for a sync and an
// async command alike.
CommandRegistry::Handler rejecting_handler(RejectionText text) {
  CommandRegistry::Handler h;
  h.sync = [text](Call& call) { reject_after_reading(call, text); };
  h.async = [text](std::shared_ptr<Call> call) { return reject_in_task(std::move(call), text); };
  return h;
}

RejectionText fixed_text(std::string text) {
  return [text = std::move(text)](const Call&) { return text; };
}

}  // namespace

// The handlers are pushed in table order, since other methods find a slot by command_index().
CommandRegistry::CommandRegistry() {
  handlers_.reserve(all_commands().size());
  for (const auto& spec : all_commands())
    handlers_.push_back(rejecting_handler(fixed_text(not_built_text(spec.name))));
}

// The returned pointer leads into `handlers_`, which is not resized after construction. `spec` is
// an output and is null for an unknown name.
base::Result<CommandRegistry::Handler*> CommandRegistry::slot_for(std::string_view name, const CommandSpec*& spec) {
  spec = find_command(name);
  if (!spec) return std::unexpected(base::AppError::message(fmt::format("no command is named {}", name)));
  Handler& h = handlers_[command_index(*spec)];
  if (h.bound) return std::unexpected(base::AppError::message(fmt::format("command {} is bound twice", name)));
  return &h;
}

base::Result<void> CommandRegistry::mismatch(const CommandSpec& spec, std::string_view what) {
  return std::unexpected(
      base::AppError::message(fmt::format("command {} does not match its table row: {}", spec.name, what)));
}

base::Result<void> CommandRegistry::bind_rejection(std::string_view name, std::string text) {
  return bind_rejection(name, fixed_text(std::move(text)));
}

// The new handler arrives with `bound` false, so the flag has to be set after the assignment, not
// before it.
base::Result<void> CommandRegistry::bind_rejection(std::string_view name, std::function<std::string(const Call&)> text) {
  const CommandSpec* spec = nullptr;
  auto slot = slot_for(name, spec);
  if (!slot) return std::unexpected(slot.error());
  **slot = rejecting_handler(std::move(text));
  (*slot)->bound = true;
  return {};
}

bool CommandRegistry::is_bound(std::string_view name) const {
  const CommandSpec* spec = find_command(name);
  return spec && handlers_[command_index(*spec)].bound;
}

std::size_t CommandRegistry::bound_count() const {
  std::size_t n = 0;
  for (const auto& h : handlers_) n += h.bound;
  return n;
}

}  // namespace velmora::commands
