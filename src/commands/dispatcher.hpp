#pragma once
// The one road from the page into the application: matches the command
// name, reads the parameters, runs sync commands at once on the calling
// (event-loop) thread and async commands as tasks, and answers each call
// exactly once.

#include <boost/asio/any_io_executor.hpp>

#include <functional>
#include <string_view>

#include "commands/call.hpp"
#include "commands/registry.hpp"

namespace velmora::commands {

class Dispatcher {
 public:
  // Told of a command that ended by an unexpected failure (the crash log
  // records it); the call is still answered.
  using AbnormalEndObserver = std::function<void(std::string_view command, std::string_view reason)>;

  Dispatcher(const CommandRegistry& registry, ManagedStates& states, boost::asio::any_io_executor tasks)
      : registry_(registry), states_(states), tasks_(std::move(tasks)) {}

  // Call on the event-loop thread, in arrival order. Takes the call over
  // when a command has its name; otherwise returns false and leaves the
  // call (and its reply) untouched, for the shell to answer.
  bool invoke(Invocation&& call);

  void set_abnormal_end_observer(AbnormalEndObserver observer) { observer_ = std::move(observer); }

 private:
  void ended_abnormally(const Call& call, std::string_view reason) const;

  const CommandRegistry& registry_;
  ManagedStates& states_;
  boost::asio::any_io_executor tasks_;
  AbnormalEndObserver observer_;
};

}  // namespace velmora::commands
