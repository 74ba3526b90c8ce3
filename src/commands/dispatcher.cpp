/*
 * Looks up the command that an invocation names, then either runs its handler before returning or
 * spawns it as a coroutine on the task executor. Both routes share one Call, and an exception from
 * either ends in the same function, which tells the observer and rejects the reply. Spawned tasks
 * refer to this dispatcher and to the registry's handler, so both objects must outlive them.
 */
#include "commands/dispatcher.hpp"

#include "base/exception_text.hpp"

#include <boost/asio/co_spawn.hpp>

#include <exception>
#include <memory>

namespace velmora::commands {

namespace {

std::string describe(std::exception_ptr error) {
  return base::exception_message(error).value_or("an exception that is not a std::exception");
}

boost::asio::awaitable<void> run_task(const CommandRegistry::AsyncRun& run, std::shared_ptr<Call> call) {
  co_await run(std::move(call));
}

}  // namespace

bool Dispatcher::invoke(Invocation&& invocation) {
  const CommandSpec* spec = find_command(invocation.command);
  if (!spec) return false;
  const auto& handler = registry_.handler(*spec);
  auto call = std::make_shared<Call>(Call{*spec, std::move(invocation), states_});

  if (spec->kind == CommandKind::Sync) {
    try {
      handler.sync(*call);
    } catch (...) {
      ended_abnormally(*call, describe(std::current_exception()));
    }
    return true;
  }

  // The completion handler holds its own share of the call, so there is still a reply to reject
  // once the coroutine has ended.
  boost::asio::co_spawn(tasks_, run_task(handler.async, call), [this, call](std::exception_ptr error) {
    if (error) ended_abnormally(*call, describe(error));
  });
  return true;
}

void Dispatcher::ended_abnormally(const Call& call, std::string_view reason) const {
  if (observer_) {
    // An exception from the observer is swallowed so that the reject below still runs.
    try {
      observer_(call.command(), reason);
    } catch (...) {
    }
  }
  call.reply().reject(abnormal_end_text(call.command()));
}

}  // namespace velmora::commands
