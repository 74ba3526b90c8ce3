#pragma once
// The main window as a model: whether it exists and how it is shown. A
// desktop front end, when present, follows it; headless, it only records.

#include <mutex>
#include <string>

namespace velmora::shell {

class WindowModel {
 public:
  struct State {
    bool exists = true;  // created hidden at start
    bool visible = false;
    bool minimized = false;
    bool focused = false;
    bool skip_taskbar = false;
  };

  bool exists() const {
    std::lock_guard lock(mutex_);
    return state_.exists;
  }
  State state() const {
    std::lock_guard lock(mutex_);
    return state_;
  }
  void show() { update([](State& s) { s.visible = true; }); }
  void hide() {
    update([](State& s) {
      s.visible = false;
      s.focused = false;
    });
  }
  void unminimize() { update([](State& s) { s.minimized = false; }); }
  void set_focus() { update([](State& s) { s.focused = s.visible; }); }
  void set_skip_taskbar(bool skip) { update([&](State& s) { s.skip_taskbar = skip; }); }
  void destroy() { update([](State& s) { s = State{false}; }); }
  void create() { update([](State& s) { s = State{}; }); }

 private:
  template <class F>
  void update(F&& f) {
    std::lock_guard lock(mutex_);
    f(state_);
  }
  mutable std::mutex mutex_;
  State state_;
};

}  // namespace velmora::shell
