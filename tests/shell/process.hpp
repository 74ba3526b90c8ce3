/*
 * Child forks in its constructor with standard output and error joined to two pipes; wait()
 * empties both until end of file and then reaps the process. A child that was not waited for is
 * killed and reaped by the destructor, so a test that returns early does not leave it running.
 * run() joins these steps in one call, while eventually() polls a condition until it holds or the
 * time is up.
 */
#pragma once
// Runs the program (or a test helper) as a child process with its own
// environment, capturing its output.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/test_support.hpp"

namespace velmora::testing {

struct ProcessResult {
  int exit_code = -1;  // -1 when ended by a signal
  int signal = 0;
  std::string out;
  std::string err;
};

class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
    int out[2], err[2];
    // Close-on-exec keeps these ends out of programs started later; the copies dup2 makes as 1 and
    // 2 lack the flag and survive execv.
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) std::abort();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::dup2(err[1], 2);
      // Added to the inherited environment, replacing variables of the same name.
      for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
      std::vector<char*> args;
      for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }
  ~Child() {
    if (pid_ > 0 && !done_) {
      ::kill(pid_, SIGKILL);
      wait();
    }
    if (out_ >= 0) ::close(out_);
    if (err_ >= 0) ::close(err_);
  }
  pid_t pid() const { return pid_; }
  void signal(int sig) { ::kill(pid_, sig); }

  // Waits for the end, reading its output; SIGKILL after the timeout.
  ProcessResult wait(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    ProcessResult r;
    // Reading to the end before waitpid keeps a child with much output from blocking on a full
    // pipe.
    while (out_ >= 0 || err_ >= 0) {
      pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
      int left = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
      // Past the deadline the child is killed, and poll gets up to a second per round to see its
      // pipes close.
      if (left <= 0) {
        ::kill(pid_, SIGKILL);
        left = 1000;
      }
      ::poll(fds, 2, left);
      drain(out_, r.out, fds[0].revents);
      drain(err_, r.err, fds[1].revents);
    }
    int status = 0;
    ::waitpid(pid_, &status, 0);
    done_ = true;
    if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
    return r;
  }

 private:
  static void drain(int& fd, std::string& into, short revents) {
    if (fd < 0 || !(revents & (POLLIN | POLLHUP | POLLERR))) return;
    char buf[4096];
    ssize_t n = ::read(fd, buf, sizeof buf);
    // End of file or an error closes the pipe and sets fd to -1, which poll skips and the loop in
    // wait() ends on.
    if (n > 0) into.append(buf, static_cast<std::size_t>(n));
    else {
      ::close(fd);
      fd = -1;
    }
  }
  pid_t pid_ = -1;
  int out_ = -1, err_ = -1;
  bool done_ = false;
};

inline ProcessResult run(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {},
                         std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  Child c(argv, env);
  return c.wait(timeout);
}

template <class F>
bool eventually(F&& f, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // One last try covers a condition that came true during the final sleep.
  return f();
}

}  // namespace velmora::testing
