/*
 * Lets a test call a command by name and receive its answer synchronously. Harness::call wraps the
 * name, payload and fake application in an Invocation, hands it to the dispatcher and runs the
 * io_context on the calling thread, while the reply callback fills the returned answer. The fake
 * application keeps what commands emit or request, so a test can inspect it afterwards.
 */
#pragma once
// A dispatcher with fake states and a fake application handle, driven
// call by call.

#include <boost/asio/io_context.hpp>
#include <boost/json/value.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands/dispatcher.hpp"
#include "json/reader.hpp"

namespace velmora::commands::testing {

struct FakeAppState {
  int id = 1;
};
struct FakeCopilotState {};
struct FakeCodexState {};
struct FakeSkillService {};

}  // namespace velmora::commands::testing

// An explicit specialization must sit in a namespace enclosing its template, so the testing
// namespace is closed here and reopened below.
template <>
struct velmora::commands::ManagedKind<velmora::commands::testing::FakeAppState> {
  static constexpr StateKind kind = StateKind::AppState;
};
template <>
struct velmora::commands::ManagedKind<velmora::commands::testing::FakeCopilotState> {
  static constexpr StateKind kind = StateKind::CopilotAuthState;
};
template <>
struct velmora::commands::ManagedKind<velmora::commands::testing::FakeCodexState> {
  static constexpr StateKind kind = StateKind::CodexOAuthState;
};
template <>
struct velmora::commands::ManagedKind<velmora::commands::testing::FakeSkillService> {
  static constexpr StateKind kind = StateKind::SkillService;
};

namespace velmora::commands::testing {

class FakeApp : public AppHandle {
 public:
  explicit FakeApp(ManagedStates& states) : states_(states) {}
  base::Result<void> emit(std::string_view event, const boost::json::value& payload) override {
    events.emplace_back(event);
    payloads.push_back(payload);
    return {};
  }
  void request_exit(int code) override { exit_codes.push_back(code); }
  ManagedStates& states() override { return states_; }

  // Filled together with payloads, so events[i] and payloads[i] belong to the same emit.
  std::vector<std::string> events;
  std::vector<boost::json::value> payloads;
  std::vector<int> exit_codes;

 private:
  ManagedStates& states_;
};

struct Answer {
  bool ok = false;
  std::string json;  // the success value, or the rejection as a JSON string
  // The rejection text (the JSON string's content).
  std::string text() const {
    auto v = json::parse(json);
    return v && v->is_string() ? std::string(v->get_string()) : json;
  }
};

class Harness {
 public:
  // Pass false when the test manages its own states, such as a real core::AppState.
  explicit Harness(bool manage_states = true) : app_(std::make_shared<FakeApp>(states)) {
    if (manage_states) {
      states.manage(std::make_shared<FakeAppState>());
      states.manage(std::make_shared<FakeCopilotState>());
      states.manage(std::make_shared<FakeCodexState>());
      states.manage(std::make_shared<FakeSkillService>());
    }
  }

  // Invokes and runs the tasks until the call is answered. Nothing when
  // the name is unknown.
  std::optional<Answer> call(std::string name, Payload payload) {
    // Shared with the reply callback, so the slot lives as long as either side needs it.
    auto answer = std::make_shared<std::optional<Answer>>();
    Invocation inv;
    inv.command = name;
    inv.payload = std::move(payload);
    inv.app = app_;
    inv.reply = Reply(name, [answer](bool ok, std::string json) { *answer = Answer{ok, std::move(json)}; });
    if (!dispatcher.invoke(std::move(inv))) return std::nullopt;
    // run() leaves the io_context stopped once work runs out; without the restart a second call
    // would return before its tasks ran.
    io.restart();
    io.run();
    return answer->value_or(Answer{false, "\"<unanswered>\""});
  }
  std::optional<Answer> call_json(std::string name, std::string_view payload) {
    return call(std::move(name), Payload::json(*json::parse(payload)));
  }

  boost::asio::io_context io;
  CommandRegistry registry;
  ManagedStates states;
  // Declared after the registry, states and io_context because its initializer uses all three.
  Dispatcher dispatcher{registry, states, io.get_executor()};
  std::shared_ptr<FakeApp> app_;
};

}  // namespace velmora::commands::testing
