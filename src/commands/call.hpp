#pragma once
// One call of a UI command as the shell delivers it: the name, the
// arguments, where it came from, and the one-shot reply. Also the shared
// states that commands receive, and the application handle.

#include <boost/json/value.hpp>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <variant>

#include "base/app_error.hpp"
#include "commands/command_table.hpp"

namespace velmora::commands {

// The arguments of a call: a JSON value (normally an object) or raw bytes.
class Payload {
 public:
  Payload() = default;
  static Payload json(boost::json::value value) {
    Payload p;
    p.data_ = std::move(value);
    return p;
  }
  static Payload bytes(std::string raw) {
    Payload p;
    p.data_ = std::move(raw);
    return p;
  }
  bool is_bytes() const noexcept { return std::holds_alternative<std::string>(data_); }
  // The JSON value; null for a byte payload.
  const boost::json::value& value() const noexcept {
    static const boost::json::value null;
    const auto* v = std::get_if<boost::json::value>(&data_);
    return v ? *v : null;
  }
  const std::string* raw_bytes() const noexcept { return std::get_if<std::string>(&data_); }

 private:
  std::variant<boost::json::value, std::string> data_;
};

// Answers a call exactly once, from any thread: with the success value as
// JSON text, or with a rejection, which is always a JSON string. A reply
// that is dropped without an answer answers with a fixed text, so that no
// call waits forever.
class Reply {
 public:
  // ok: `json` is the success value; !ok: `json` is the rejection value.
  using Sink = std::function<void(bool ok, std::string json)>;

  Reply() = default;
  Reply(std::string command, Sink sink) : state_(std::make_shared<State>(std::move(command), std::move(sink))) {}

  void resolve_json(std::string json_text) const;
  void reject(std::string_view text) const;
  bool answered() const noexcept { return !state_ || state_->answered.load(); }

 private:
  struct State {
    State(std::string c, Sink s) : command(std::move(c)), sink(std::move(s)) {}
    ~State();
    bool claim() { return !answered.exchange(true); }
    std::string command;
    Sink sink;
    std::atomic<bool> answered{false};
  };
  std::shared_ptr<State> state_;
};

// Which kind of shared state a C++ type is; specialised by the layer that
// defines the state, next to its definition:
//   template <> struct ManagedKind<core::AppState> {
//     static constexpr StateKind kind = StateKind::AppState; };
template <class T>
struct ManagedKind;

template <class T>
concept Managed = requires { ManagedKind<T>::kind; };

// The shared states registered with the shell; a command receives the
// registered instance, shared and unchanged.
class ManagedStates {
 public:
  // Registers a state; a second registration of the same kind is ignored.
  template <Managed T>
  bool manage(std::shared_ptr<T> state) {
    return put(ManagedKind<T>::kind, std::static_pointer_cast<void>(std::move(state)), typeid(T));
  }
  bool has(StateKind kind) const {
    std::shared_lock lock(mutex_);
    return slots_[static_cast<std::size_t>(kind)].ptr != nullptr;
  }
  template <Managed T>
  std::shared_ptr<T> get() const {
    std::shared_lock lock(mutex_);
    const auto& slot = slots_[static_cast<std::size_t>(ManagedKind<T>::kind)];
    if (!slot.ptr || *slot.type != typeid(T)) return nullptr;
    return std::static_pointer_cast<T>(slot.ptr);
  }

 private:
  bool put(StateKind kind, std::shared_ptr<void> ptr, const std::type_info& type) {
    std::unique_lock lock(mutex_);
    auto& slot = slots_[static_cast<std::size_t>(kind)];
    if (slot.ptr) return false;
    slot.ptr = std::move(ptr);
    slot.type = &type;
    return true;
  }
  struct Slot {
    std::shared_ptr<void> ptr;
    const std::type_info* type = nullptr;
  };
  mutable std::shared_mutex mutex_;
  std::array<Slot, kStateKindCount> slots_;
};

// The application handle that commands receive: events to the page, exit
// requests, and the registered states. The shell implements it.
class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // Sends an event with a JSON payload to every listening page.
  virtual base::Result<void> emit(std::string_view event, const boost::json::value& payload) = 0;
  // Asks the shell to exit with this code; explicit quits go through the
  // shell's quit path, which may ask first.
  virtual void request_exit(int code) = 0;
  virtual ManagedStates& states() = 0;
};

// The window a call came from.
struct CallingWindow {
  std::string label = "main";
};

// A call as the shell hands it to the dispatcher.
struct Invocation {
  std::string command;
  Payload payload;
  std::shared_ptr<AppHandle> app;
  CallingWindow window;
  Reply reply;
};

// A recognised call while its parameters are read and its function runs.
struct Call {
  const CommandSpec& spec;
  Invocation invocation;
  ManagedStates& states;

  std::string_view command() const noexcept { return spec.name; }
  const Payload& payload() const noexcept { return invocation.payload; }
  const Reply& reply() const noexcept { return invocation.reply; }
};

}  // namespace velmora::commands
