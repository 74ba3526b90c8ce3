/*
 * Starts a child process with posix_spawnp, captures its two output streams through pipes and
 * reaps it, under one deadline for the whole run. The read loop comes first and lasts until both
 * pipes end or the time is up; then the wait loop polls for the exit status with whatever time
 * remains. Either loop can set timed_out, which leads to the kill and a final blocking wait. Only
 * after that is the status decoded into the result.
 */
#include "platform/run_program.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace velmora::platform {

namespace {

std::error_code errno_code(int e) { return {e, std::system_category()}; }

// Owns both descriptors, so each early return of run_program closes whatever is still open; -1
// marks an end that is not held.
struct Pipe {
  int fds[2] = {-1, -1};
  ~Pipe() {
    for (int fd : fds)
      if (fd >= 0) ::close(fd);
  }
  // Close-on-exec keeps the original descriptors out of the new program; only the copies that dup2
  // makes on 1 and 2 survive there.
  bool open() { return ::pipe2(fds, O_CLOEXEC) == 0; }
  // Resetting to -1 keeps the destructor from closing the same number again, which could by then
  // belong to another file.
  void close_end(int i) {
    if (fds[i] >= 0) ::close(fds[i]);
    fds[i] = -1;
  }
};

// Reads what is available into `into`, keeping at most `limit` bytes.
// False at the end of the stream.
bool drain(int fd, std::string& into, std::size_t limit, bool& truncated) {
  char buffer[65536];
  ssize_t n = ::read(fd, buffer, sizeof buffer);
  // An interrupted or not-ready read counts as still open, so the caller polls again; other errors
  // end the stream.
  if (n < 0) return errno == EINTR || errno == EAGAIN;
  if (n == 0) return false;
  // With a limit of 100 and 90 bytes held, a read of 30 gives room 10: 10 bytes are kept, 20
  // dropped and truncated is set.
  std::size_t room = into.size() < limit ? limit - into.size() : 0;
  std::size_t keep = std::min<std::size_t>(room, static_cast<std::size_t>(n));
  into.append(buffer, keep);
  if (keep < static_cast<std::size_t>(n)) truncated = true;
  return true;
}

}  // namespace

std::expected<ProgramResult, std::error_code> run_program(const ProgramRun& run) {
  if (run.argv.empty()) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  Pipe out, err;
  if (!out.open() || !err.open()) return std::unexpected(errno_code(errno));

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out.fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err.fds[1], 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A group of its own, so that a time-out ends its children too.
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t defaults;
  sigemptyset(&defaults);
  // An ignored signal stays ignored across exec, so SIGPIPE is put back to its default for the
  // child.
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);

  // The pointers borrow from run.argv, and the list must end with a null pointer.
  std::vector<char*> argv;
  for (const auto& arg : run.argv) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  int spawned = ::posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawnp returns its error number instead of setting errno.
  if (spawned != 0) return std::unexpected(errno_code(spawned));
  // While the parent holds a write end, the read end never reports end of stream, so both must
  // close before the loop.
  out.close_end(1);
  err.close_end(1);

  ProgramResult result;
  auto deadline = std::chrono::steady_clock::now() + run.timeout;
  bool out_open = true, err_open = true;
  while (out_open || err_open) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timed_out = true;
      break;
    }
    // poll skips a negative descriptor and leaves its revents at 0, which is how a finished stream
    // drops out.
    pollfd fds[2] = {{out_open ? out.fds[0] : -1, POLLIN, 0}, {err_open ? err.fds[0] : -1, POLLIN, 0}};
    int ready = ::poll(fds, 2, static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    // A closed pipe may report only POLLHUP; the read that follows then returns 0 and marks the
    // stream as ended.
    if (out_open && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)))
      out_open = drain(out.fds[0], result.out, run.output_limit, result.output_truncated);
    if (err_open && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)))
      err_open = drain(err.fds[0], result.err, run.output_limit, result.output_truncated);
  }
  // Both outputs closed: the program may still run; it gets what is left of
  // its time.
  int status = -1;
  while (!result.timed_out) {
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) break;
    if (std::chrono::steady_clock::now() >= deadline) result.timed_out = true;
    else ::usleep(10'000);
  }
  if (result.timed_out) {
    ::kill(-pid, SIGKILL);
    // SIGKILL has been sent to the group, so this wait may block; it reaps the child and leaves no
    // zombie.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  // A child ended by a signal fails this test and keeps exited false and exit_code -1.
  if (WIFEXITED(status)) {
    result.exited = true;
    result.exit_code = WEXITSTATUS(status);
  }
  return result;
}

}  // namespace velmora::platform
